#!/usr/bin/env bash
# Writes every table fixture of the test binary into DIR (bytes, listing
# text, `basefmt list` arguments), for the fuzzers' seeds and the Wine
# parity test. Only the table tests run, which lay the fixtures; whether
# they pass is the suite's verdict, not this one's: a failing test costs at
# most its own fixtures, and only a dump without a single fixture fails.
#   tests/dump-fixtures.sh TEST_BINARY DIR
set -uo pipefail
bin="$1"; dir="$2"
mkdir -p "$dir"
log="$(mktemp)"; trap 'rm -f "$log"' EXIT
BASEFMT_FIXTURE_DIR="$dir" "$bin" --gtest_brief=1 \
  --gtest_filter='-*Corpus*:Cli*.*:*Archiver*.*:*Death*' >"$log" 2>&1
rc=$?
n="$(find "$dir" -name '*.bin' | wc -l)"
echo "dump-fixtures: $n fixtures in $dir"
if [ "$rc" -ne 0 ]; then
  echo "dump-fixtures: the test binary exited $rc; the suite reports these:"
  grep -E '^\[  FAILED  \]' "$log" | sort -u | head -20
fi
[ "$n" -gt 0 ] || { tail -30 "$log"; echo "dump-fixtures: no fixture written" >&2; exit 1; }
