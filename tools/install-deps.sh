#!/usr/bin/env bash
# Installs the Debian packages of tools/deps/*.txt. The lists the build and
# the tests need go first, in one apt-get call, and their failure stops
# this script; the lists marked "# optional" on their first line
# (benchmarks) go after, and a package among them that cannot be installed
# is named and left out. Idempotent: does nothing when all are present;
# runs apt-get update only when something must be installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

required=(); optional=()
for list in "$here"/deps/*.txt; do
  kind=required
  head -1 "$list" | grep -qi '^# *optional' && kind=optional
  while read -r pkg _; do
    [ -z "$pkg" ] || [ "${pkg#\#}" != "$pkg" ] && continue
    if [ "$kind" = required ]; then required+=("$pkg"); else optional+=("$pkg"); fi
  done < "$list"
done

# The packages of a list that are not installed yet (a required one is not
# tried again among the optional ones).
missing_of() {
  local pkg status
  for pkg in "$@"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || printf '%s\n' "$pkg"
  done
}
mapfile -t need < <(missing_of "${required[@]}")
mapfile -t want < <(missing_of "${optional[@]}" | grep -vxF -f <(printf '%s\n' "${required[@]}") || true)
[ "${#need[@]}" -eq 0 ] && [ "${#want[@]}" -eq 0 ] && exit 0

for pkg in "${need[@]}" "${want[@]}"; do
  case "$pkg" in
    *:i386)
      dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
  esac
done
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
install() { $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }

if [ "${#need[@]}" -gt 0 ]; then
  echo "install-deps: installing ${need[*]}" >&2
  install "${need[@]}" || { echo "install-deps: the build and test packages could not be installed" >&2; exit 1; }
fi
if [ "${#want[@]}" -gt 0 ]; then
  echo "install-deps: installing the optional ${want[*]}" >&2
  if ! install "${want[@]}" 2>/dev/null; then
    failed=()
    for pkg in "${want[@]}"; do install "$pkg" 2>/dev/null || failed+=("$pkg"); done
    [ "${#failed[@]}" -eq 0 ] ||
      echo "install-deps: could not install the optional ${failed[*]}; the build and tests do without them" >&2
  fi
fi
exit 0
