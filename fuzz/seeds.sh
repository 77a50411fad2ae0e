#!/usr/bin/env bash
# Gathers the seeds of one fuzz target into OUT: the table fixtures of its
# format (all of them for the driver, TAG empty) and the corpus archives of
# that format (the whole corpus for the driver). A listing-text reader's
# fixture becomes the target's split input: two bytes of archive length
# (little-endian), the archive, then the listing text.
#   fuzz/seeds.sh TAG FIXTURES OUT
# The corpus is $BASEFMT_CORPUS, else ../shared/corpus beside the checkout.
set -euo pipefail
tag="$1"; fixtures="$2"; out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${BASEFMT_CORPUS:-$here/../../shared/corpus}"
mkdir -p "$out"
split_input() {  # archive text -> length, archive, text
  python3 - "$1" "$2" <<'PY'
import sys
a = open(sys.argv[1], "rb").read()[:0xFFFF]
t = open(sys.argv[2], "rb").read()
sys.stdout.buffer.write(len(a).to_bytes(2, "little") + a + t)
PY
}
for f in "$fixtures"/*.bin; do
  [ -e "$f" ] || continue
  base="$(basename "$f")"
  if [ -n "$tag" ] && [[ "$base" != "$tag"-* ]]; then continue; fi
  if [ -n "$tag" ] && [ -f "${f%.bin}.txt" ]; then
    split_input "$f" "${f%.bin}.txt" > "$out/$base" || echo "seeds: skipped $f" >&2
  else
    cp "$f" "$out/" || echo "seeds: skipped $f" >&2
  fi
done
dir="$corpus"; [ -n "$tag" ] && dir="$corpus/$tag"
if [ -d "$dir" ]; then
  # Listings and notes are not archives; large files add little but time.
  # Whatever else lies there is a seed; one that cannot be read is skipped.
  find "$dir" -type f ! -name '*.txt' ! -name '*.tsv' ! -name '*.md' -size -512k -print0 |
    while IFS= read -r -d '' f; do
      cp "$f" "$out/corpus-$(basename "$(dirname "$f")")-$(basename "$f")" 2>/dev/null ||
        echo "seeds: skipped $f" >&2
    done
fi
echo "$(find "$out" -type f | wc -l)"
