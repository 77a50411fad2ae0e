#!/usr/bin/env bash
# A short, bounded fuzz run: every seed of the target's format (or all, for
# the driver), then a fixed number of mutated inputs.
set -euo pipefail
bin="$1"; tag="$2"; seeds="$3"; runs="$4"; dict="$5"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new" "$work/seeds"
corpus="${BASEFMT_CORPUS:-$(dirname "$0")/../../shared/corpus}"
pick() {  # copies seed files whose name says they belong to this format
  for f in "$seeds"/fixtures/*.bin; do
    [ -e "$f" ] || continue
    if [ -n "$tag" ] && [[ "$(basename "$f")" != "$tag"-* ]]; then continue; fi
    if [ -f "${f%.bin}.txt" ]; then  # listing-text readers: length, archive, text
      python3 -c 'import sys; a=open(sys.argv[1],"rb").read(); t=open(sys.argv[2],"rb").read(); sys.stdout.buffer.write(len(a).to_bytes(2,"little")+a+t)' \
        "$f" "${f%.bin}.txt" > "$work/seeds/$(basename "$f")"
    else
      cp "$f" "$work/seeds/"
    fi
  done
  if [ -d "$corpus" ]; then
    local dir=""
    case "$tag" in ""|ACE|ARC|ARJ|CAB|LHA|RAR|ZIP|ZOO) dir="$corpus/$tag" ;; esac
    [ -n "$dir" ] && [ -d "$dir" ] && find "$dir" -type f ! -name '*.txt' ! -name '*.tsv' ! -name '*.md' \
      -size -512k -exec cp {} "$work/seeds/" \; || true
  fi
}
pick
"$bin" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -dict="$dict" \
  -print_final_stats=1 "$work/new" "$work/seeds" 2>&1 | tail -15
