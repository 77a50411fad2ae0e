#!/usr/bin/env bash
# Builds the .deb, installs it with dpkg on this machine, runs the installed
# basefmt (--version, a listing, the man page and completions in place) and
# removes the package again, whatever happened. Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
build="$src/build"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if dpkg-query -W -f='${Status}' basefmt 2>/dev/null | grep -q 'ok installed'; then
  # Most likely left by a run of this script that was stopped.
  echo "test-deb: a basefmt package is installed already; it is replaced, then removed" >&2
fi

work="$(mktemp -d)"
installed=""
cleanup() {
  [ -z "$installed" ] || $sudo dpkg -r basefmt >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-deb: $*" >&2
  exit 1
}

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
rm -f "$build"/basefmt_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$build"/basefmt_*.deb)"
echo "test-deb: built $(basename "$deb")"

installed=yes
$sudo dpkg -i "$deb" >/dev/null
bin=/usr/bin/basefmt
version="$("$bin" --version)"
case "$version" in
  "basefmt "*" (Quendel fmt by Ovrin)") echo "test-deb: $version" ;;
  *) fail "unexpected --version: $version" ;;
esac
[ -f /usr/share/man/man1/basefmt.1.gz ] || fail "no man page"
zcat /usr/share/man/man1/basefmt.1.gz | grep -q '^\.TH BASEFMT 1' || fail "man page without .TH"
[ -f /usr/share/bash-completion/completions/basefmt ] || fail "no bash completion"
[ -f /usr/share/zsh/vendor-completions/_basefmt ] || fail "no zsh completion"
# Debian policy: the copyright file and the changelog in the package's doc folder.
[ -f /usr/share/doc/basefmt/copyright ] || fail "no /usr/share/doc/basefmt/copyright"
zcat /usr/share/doc/basefmt/changelog.gz | head -1 | grep -q '^basefmt (' || fail "no changelog.gz"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; }
  echo "test-deb: lintian clean"
fi

# The repository's sample ZIP, once the ZIP reader is in the build.
if "$bin" detect tests/data/hello.zip | grep -q ': ZIP$'; then
  "$bin" list tests/data/hello.zip >"$work/zip.txt" || fail "listing hello.zip failed"
  grep -q 'readme/HELLO.TXT' "$work/zip.txt" || fail "hello.zip listed without HELLO.TXT"
  echo "test-deb: listed tests/data/hello.zip"
else
  echo "test-deb: this build does not recognise ZIP yet; hello.zip not listed"
fi
# A Quark archive laid here byte by byte: the header, one entry "A.TXT" of 2 bytes.
printf '7\004\020\000\000\000\000\000\000\000\000\005A.TXT\040\000\000\140\217\034\002\000\000\000\002\000\000\000\000\000\000hi' \
  >"$work/a.qrk"
"$bin" list --json "$work/a.qrk" >"$work/qrk.json" || fail "listing a.qrk failed"
grep -q '"name":"A.TXT"' "$work/qrk.json" || fail "a.qrk listed without A.TXT"
echo "test-deb: listed a Quark archive with the installed basefmt"
echo "test-deb: ok"
