#!/usr/bin/env bash
# The fuzz smoke run of a target seeded by seeds_named.sh: its seeds (and
# kept findings), then a fixed number of mutated inputs from a fixed seed.
#   fuzz/smoke_named.sh BINARY TARGET RUNS [RANDOM_SEED]
set -euo pipefail
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; what="$2"; runs="$3"; seed="${4:-1}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new"
echo "$(basename "$bin"): $("$(dirname "$0")/seeds_named.sh" "$what" "$work/seeds") seeds"
# libarchive takes a cpio header's name size (up to 4 GiB) for one
# allocation, never touched: not a finding of ours.
extra=""
[ "$what" = into ] && extra="-malloc_limit_mb=4200"
rc=0
(cd "$work" && "$bin" -seed="$seed" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 $extra \
  -print_final_stats=1 "$work/new" "$work/seeds" > "$work/log" 2>&1) || rc=$?
if [ "$rc" -ne 0 ]; then
  sed -n "$(grep -n -m1 -E 'ERROR:|runtime error|Sanitizer' "$work/log" | cut -d: -f1),\$p" \
    "$work/log" | head -60
  exit "$rc"
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/log"
