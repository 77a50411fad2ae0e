#!/usr/bin/env bash
# The FAT reader's fuzz smoke run: seeds are small FAT12 images made here
# with mkfs.fat and mcopy (a subdirectory, a long name, a fragmented file)
# and, where genisoimage is installed, a small CD image with Joliet names,
# then a fixed number of mutated inputs from a fixed random seed.
#   fuzz/smoke_fat.sh BINARY RUNS [RANDOM_SEED]
set -euo pipefail
bin="$1"; runs="$2"; seed="${3:-1}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/new"
cd "$work"
head -c 3000 /dev/zero | tr '\0' a > A; head -c 3000 /dev/zero | tr '\0' b > B
head -c 9000 /dev/zero | tr '\0' c > C
mkfs.fat -C -F 12 seeds/one.img 64 > /dev/null
mmd -i seeds/one.img ::/SUB
mcopy -i seeds/one.img A B ::/ && mdel -i seeds/one.img ::/A
mcopy -i seeds/one.img C "::/SUB/a long name.txt"
if command -v genisoimage > /dev/null; then
  mkdir -p cd/SUB && cp A cd/ && cp C "cd/SUB/a long name.txt"
  genisoimage -quiet -J -R -o seeds/cd.iso cd
fi
rc=0
"$bin" -seed="$seed" -runs="$runs" -max_len=524288 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/new" "$work/seeds" > "$work/log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  sed -n "$(grep -n -m1 -E 'ERROR:|runtime error|Sanitizer' "$work/log" | cut -d: -f1),\$p" \
    "$work/log" | head -60
  exit "$rc"
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/log"
