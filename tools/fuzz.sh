#!/usr/bin/env bash
# Long local fuzzing: runs every fuzz target (or the ones named) for SECONDS
# (default 600), JOBS at once (default: the number of cores), seeded from
# the table fixtures and the corpus ($BASEFMT_CORPUS, else ../shared/corpus).
# Each target keeps its grown corpus, log and findings (crash-, leak-,
# timeout-, oom- files) under build-asan/fuzz-runs/<target> (worth keeping
# under fuzz/fixtures/<target>, which seeds the next runs); the summary
# gives per target the executions, seconds, and the findings.
#   tools/fuzz.sh [SECONDS] [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
secs="${1:-600}"; jobs="${2:-$(nproc)}"; shift $(( $# > 2 ? 2 : $# )) || true
build="$root/build-asan"; out="$build/fuzz-runs"; mkdir -p "$out"
if ! { cmake --preset asan && cmake --build --preset asan; } >"$out/build.log" 2>&1; then
  tail -30 "$out/build.log"; exit 1
fi
ctest --preset asan -R '^fuzz_seeds_dump$' >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(cd "$build/fuzz" && ls fuzz_* | grep -v '\.')
run() {
  local t="$1" tag dir start end
  tag="$(tr a-z A-Z <<<"${t#fuzz_}")"
  case "$t" in fuzz_driver | fuzz_scan | fuzz_search) tag="" ;; esac  # seeded with every fixture
  dir="$out/$t"; rm -rf "$dir/seeds"; mkdir -p "$dir/corpus" "$dir/earlier"
  # Findings of an earlier run move aside: the summary names this run's.
  find "$dir" -maxdepth 1 -type f -regex '.*/\(crash\|leak\|timeout\|oom\|slow-unit\)-.*' \
    -exec mv -t "$dir/earlier" {} +
  case "$t" in
    fuzz_into | fuzz_fat | fuzz_jsonl | fuzz_csv | fuzz_report)  # no archive of ours: seeds made here
      "$root/fuzz/seeds_named.sh" "${t#fuzz_}" "$dir/seeds" >/dev/null ;;
    *) "$root/fuzz/seeds.sh" "$tag" "$build/fuzz-seeds/fixtures" "$dir/seeds" >/dev/null ;;
  esac
  # libarchive takes a cpio header's name size (up to 4 GiB) for one
  # allocation, never touched: not a finding of ours.
  local extra=""
  [ "$t" = fuzz_into ] && extra="-malloc_limit_mb=4200"
  start=$(date +%s)
  (cd "$dir" && "$build/fuzz/$t" -max_total_time="$secs" -max_len=65536 -timeout=10 $extra \
     -rss_limit_mb=2048 -dict="$root/fuzz/signatures.dict" -print_final_stats=1 \
     corpus seeds > log.txt 2>&1) || true
  end=$(date +%s)
  local runs finds why
  runs="$(awk '/^stat::number_of_executed_units/ {print $2}' "$dir/log.txt")"
  finds="$(cd "$dir" && ls | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | tr '\n' ' ' || true)"
  why="$(grep -m1 -E 'walk did not end|blocks left allocated|ERROR:|runtime error' "$dir/log.txt" || true)"
  printf '%-12s %12s runs %6ss  %s %s\n' "$t" "${runs:-?}" "$((end - start))" \
    "${finds:-no findings}" "$why"
}
export -f run; export secs build out root
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}' | tee "$out/summary.txt"
