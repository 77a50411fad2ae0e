#!/usr/bin/env bash
# A short, bounded fuzz run: every seed of the target's format (or all, for
# the driver), then a fixed number of mutated inputs, drawn from a fixed
# random seed so that a failing run replays as it ran. On a failure the
# input is kept under SEEDS/../fuzz-artifacts and the report is printed.
#   fuzz/smoke.sh BINARY TAG SEEDS RUNS DICT [RANDOM_SEED]
set -euo pipefail
bin="$1"; tag="$2"; seeds="$3"; runs="$4"; dict="$5"; seed="${6:-1}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
artifacts="$seeds/../fuzz-artifacts"; mkdir -p "$work/new" "$artifacts"
n="$("$(dirname "$0")/seeds.sh" "$tag" "$seeds/fixtures" "$work/seeds")"
echo "$(basename "$bin"): $n seeds"
[ "$n" -gt 0 ] || { echo "no seeds: run the fuzz_seeds_dump test first" >&2; exit 1; }
rc=0
"$bin" -seed="$seed" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -dict="$dict" \
  -artifact_prefix="$artifacts/$(basename "$bin")-" -print_final_stats=1 \
  "$work/new" "$work/seeds" > "$work/log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  # The report: from the first line that says what failed.
  start="$(grep -n -m1 -E 'walk did not end|blocks left allocated|ERROR:|runtime error|Sanitizer' \
    "$work/log" | cut -d: -f1)"
  sed -n "${start:-1},\$p" "$work/log" | head -60
  echo "replay: fuzz/smoke.sh $bin '$tag' $seeds $runs $dict $seed (libFuzzer -seed=$seed)"
  exit "$rc"
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/log"
