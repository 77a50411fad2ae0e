#!/usr/bin/env bash
# Long local fuzzing: runs every fuzz target for SECONDS (default 600), as
# many at once as JOBS (default: the number of cores), seeded from the table
# fixtures and the corpus. New inputs and crashes go to build-asan/fuzz-runs.
#   tools/fuzz.sh [SECONDS] [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-600}"; jobs="${2:-$(nproc)}"; shift $(( $# > 2 ? 2 : $# )) || true
cmake --preset asan >/dev/null && cmake --build --preset asan >/dev/null
ctest --preset asan -R fuzz_seeds_dump >/dev/null
build=build-asan; out="$build/fuzz-runs"; mkdir -p "$out"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(cd "$build/fuzz" && ls fuzz_* | grep -v '\.' )
run() {
  local t="$1" tag dir
  tag="$(tr a-z A-Z <<<"${t#fuzz_}")"; [ "$t" = fuzz_driver ] && tag=""
  dir="$out/$t"; mkdir -p "$dir/corpus" "$dir/seeds"
  for f in "$build"/fuzz-seeds/fixtures/"${tag}"*.bin; do [ -e "$f" ] && cp "$f" "$dir/seeds/"; done
  [ -d ../shared/corpus/"$tag" ] && [ -n "$tag" ] && find ../shared/corpus/"$tag" -type f ! -name '*.txt' -size -512k -exec cp {} "$dir/seeds/" \;
  (cd "$dir" && "../../fuzz/$t" -max_total_time="$secs" -max_len=65536 -timeout=10 \
     -dict=../../../fuzz/signatures.dict -print_final_stats=1 corpus seeds > log.txt 2>&1) || true
  printf '%-14s %s\n' "$t" "$(grep -E '^stat::number_of_executed_units' "$dir/log.txt" | awk '{print $2}') runs; $(ls "$dir" | grep -cE '^(crash|leak|timeout|oom)-' || true) findings"
}
export -f run; export secs build out
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'
