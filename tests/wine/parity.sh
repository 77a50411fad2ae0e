#!/usr/bin/env bash
# Lists every table fixture and every corpus archive through base.fmt under
# Wine (the Windows test host) and through the native basefmt, and requires
# byte-identical JSON; checks the descriptors, the second startup table, the
# fatal allocation paths and the binary's own headers.
set -euo pipefail
build="$1"; win="$2"; src="$3"
work="$build/wine-parity"; rm -rf "$work"; mkdir -p "$work/fixtures"
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
host() { (cd "$win" && wine winhost.exe "$@"); }
fail=0

# The binary: i386 DLL named dud_avuv.DLL, four exports, KERNEL32 only.
dump="$(i686-w64-mingw32-objdump -p "$win/base.fmt")"
grep -q 'file format pei-i386' <<<"$dump" || { echo "not a PE32 i386 file"; fail=1; }
python3 - "$win/base.fmt" <<'PY' || fail=1
import struct, sys
b = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', b, 0x3c)[0]
machine, = struct.unpack_from('<H', b, pe + 4)
chars, = struct.unpack_from('<H', b, pe + 22)
assert machine == 0x14c, 'machine %x is not i386' % machine
assert chars & 0x2000, 'not a DLL'
print('base.fmt: i386 DLL')
PY
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -Eo 'tAPI[A-Za-z]+' | sort | tr '\n' ' ')"
[ "$exports" = "tAPIGetFMTVersion tAPIGetSign tAPISetMemoryManager tAPISetStartupInfo " ] \
  || { echo "exports: $exports"; fail=1; }
grep -q 'Name .*dud_avuv.DLL' <<<"$dump" || { echo "export directory name is not dud_avuv.DLL"; fail=1; }
dlls="$(grep 'DLL Name:' <<<"$dump" | awk '{print $3}' | tr '\n' ' ')"
[ "$dlls" = "KERNEL32.dll " ] || { echo "imports from: $dlls"; fail=1; }
imports="$(sed -n '/DLL Name: KERNEL32.dll/,/^$/p' <<<"$dump" | awk 'NF==3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort | tr '\n' ' ')"
allowed="ExitProcess GetProcessHeap GetStdHandle HeapAlloc HeapFree HeapReAlloc WriteFile "
[ "$imports" = "$allowed" ] || { echo "KERNEL32 imports: $imports"; fail=1; }

# Descriptors read by byte offsets equal the native rows.
"$build/basefmt" formats --json > "$work/formats.native"
host formats > "$work/formats.wine"
cmp -s "$work/formats.native" "$work/formats.wine" || { echo "descriptors differ"; diff <(tr , '\n' < "$work/formats.native") <(tr , '\n' < "$work/formats.wine") | head; fail=1; }

# A second startup table: the first stays in force, all 26 register again,
# and the result is this call's (1 for the last format only).
[ "$(host reregister)" = '{"first":1,"again":26,"result":1}' ] || { echo "reregister: $(host reregister)"; fail=1; }

# Every table fixture and corpus archive, listed both ways.
"$src/tests/dump-fixtures.sh" "$build/tests/basefmt_tests" "$work/fixtures" >/dev/null || fail=1
: > "$work/batch"
for a in "$work"/fixtures/*.args; do
  [ -e "$a" ] || continue
  printf '%s\t%s\n' "$(head -1 "$a")" "${a%.args}.bin" >> "$work/batch"
done
corpus="${BASEFMT_CORPUS:-$src/../shared/corpus}"
if [ -d "$corpus" ]; then
  find "$corpus" -type f ! -name '*.txt' ! -name '*.tsv' ! -name '*.md' | sort >> "$work/batch"
fi
host batch "$work/batch" > "$work/wine.jsonl" || { echo "winhost batch failed ($?)"; fail=1; }
while IFS= read -r line; do
  IFS=$'\t' read -r -a args <<<"$line"
  "$build/basefmt" list --json --no-sfx "${args[@]}" 2>/dev/null || true
done < "$work/batch" > "$work/native.jsonl"
n="$(wc -l < "$work/batch")"
if cmp -s "$work/native.jsonl" "$work/wine.jsonl"; then
  echo "parity: $n listings identical"
else
  echo "parity: listings differ"; diff "$work/native.jsonl" "$work/wine.jsonl" | head -5; fail=1
fi

# A failed allocation ends the process with 203, a failed release with 204.
set +e
host failalloc "$src/tests/data/hello.zip" >/dev/null 2>&1; rc=$?
set -e
[ "$rc" = 203 ] || { echo "failed allocation exit code: $rc"; fail=1; }
freer="$(ls "$work"/fixtures/CAB-*.bin "$work"/fixtures/RAR-*.bin 2>/dev/null | head -1 || true)"
if [ -n "$freer" ]; then
  tag="$(basename "$freer" | cut -d- -f1)"
  set +e
  host failfree --format "$tag" "$freer" >/dev/null 2>&1; rc=$?
  set -e
  [ "$rc" = 204 ] || { echo "failed release exit code: $rc ($freer)"; fail=1; }
fi
exit $fail
