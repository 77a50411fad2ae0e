#!/usr/bin/env bash
# Builds the .deb and tests it without touching the system: checks its
# metadata (dpkg-deb -I) and contents, unpacks it into a scratch root
# (dpkg-deb -x) and runs the unpacked basefmt (--version, listings), reads
# its man page and completions there and imports its Python package from
# there. Nothing is installed, so two checkouts can run it at once and an
# installed basefmt stays as it is (checked at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
build="$src/build"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "test-deb: $*" >&2
  exit 1
}
# What the system holds of basefmt: the package's state and the program.
system_state() {
  dpkg-query -W -f='${Status} ${Version}\n' basefmt 2>/dev/null || echo "not installed"
  for f in /usr/bin/basefmt /usr/share/man/man1/basefmt.1.gz; do
    [ -e "$f" ] && stat -c '%n %s %Y' "$f" || echo "$f absent"
  done
}
before="$(system_state)"

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
rm -f "$build"/basefmt_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$build"/basefmt_*.deb)"
echo "test-deb: built $(basename "$deb")"

# Metadata.
dpkg-deb -I "$deb" >"$work/info"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = basefmt ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
version_field="$(field Version)"
case "$(basename "$deb")" in
  "basefmt_${version_field}_amd64.deb") ;;
  *) fail "file name $(basename "$deb") does not carry Version $version_field" ;;
esac
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libc6' || fail "Depends without libc6: $(field Depends)"
# Loaded at run time, not linked: named by the package itself.
for lib in libarchive libsqlite3; do
  field Depends | grep -q "$lib" || fail "Depends without $lib: $(field Depends)"
done
echo "test-deb: metadata: basefmt $version_field amd64, Depends: $(field Depends)"

# Contents, unpacked into a root of our own.
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin/basefmt"
[ -x "$bin" ] || fail "no usr/bin/basefmt"
version="$("$bin" --version)"
case "$version" in
  "basefmt "*" (Quendel fmt by Ovrin)") echo "test-deb: $version" ;;
  *) fail "unexpected --version: $version" ;;
esac
man="$root/usr/share/man/man1/basefmt.1.gz"
[ -f "$man" ] || fail "no man page"
zcat "$man" | grep -q '^\.TH BASEFMT 1' || fail "man page without .TH"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q 'basefmt' || fail "man -l does not render the page"
fi
[ -f "$root/usr/share/bash-completion/completions/basefmt" ] || fail "no bash completion"
[ -f "$root/usr/share/zsh/vendor-completions/_basefmt" ] || fail "no zsh completion"
# Debian policy: the copyright file and the changelog in the package's doc folder.
[ -f "$root/usr/share/doc/basefmt/copyright" ] || fail "no /usr/share/doc/basefmt/copyright"
zcat "$root/usr/share/doc/basefmt/changelog.gz" | head -1 | grep -q '^basefmt (' || fail "no changelog.gz"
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
echo "test-deb: listed a Quark archive with the unpacked basefmt"

# The Python package, when the build made one: imported from the root.
pkg="$(find "$root/usr/lib" -path '*/dist-packages/basefmt/__init__.py' 2>/dev/null | head -1)"
if [ -n "$pkg" ]; then
  site="$(dirname "$(dirname "$pkg")")"
  field Depends | grep -q 'python3' || fail "a Python package, but Depends without python3"
  got="$(cd "$work" && env -u PYTHONPATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
    'import basefmt, sys; a = basefmt.list(sys.argv[1]); print(basefmt.__file__); print(a["format"], a["items"][0]["name"])' \
    "$work/a.qrk")" || fail "the unpacked Python package does not list a.qrk"
  [ "$got" = "$pkg"$'\n'"QRK A.TXT" ] || fail "Python package: $got"
  echo "test-deb: listed a.qrk with the unpacked Python package"
fi

[ "$(system_state)" = "$before" ] || fail "the system's basefmt changed during the test"
echo "test-deb: ok"
