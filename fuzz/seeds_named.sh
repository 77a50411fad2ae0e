#!/usr/bin/env bash
# Seeds of the targets that read no archive of ours: the container walk
# (images and compressed files made here with the archivers), the
# catalogue's JSONL lines, and the names of the CSV and report writers.
# The findings kept under fuzz/fixtures/<target> are seeds too.
#   fuzz/seeds_named.sh TARGET OUT      (TARGET: into, fat, jsonl, csv, report)
set -euo pipefail
what="$1"; out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
sep=$'\xff'
case "$what" in
  into)
    cd "$work"
    mkdir -p t/SUB
    printf 'hello\n' > t/A.TXT; head -c 3000 /dev/zero | tr '\0' z > t/SUB/B.BIN
    tar -cf "$out/t.tar" t
    gzip -9 -c "$out/t.tar" > "$out/t.tgz"
    bzip2 -c "$out/t.tar" > "$out/t.tbz"
    xz -c "$out/t.tar" > "$out/t.txz"
    command -v zstd > /dev/null && zstd -q -c "$out/t.tar" > "$out/t.tzst"
    gzip -c t/A.TXT > "$out/a.gz"
    (cd t && find . | cpio -o -H newc 2> /dev/null) > "$out/t.cpio"
    (cd t && zip -q -r "$out/t.zip" .)
    cp "$out/t.zip" t/IN.ZIP && tar -cf "$out/nested.tar" t && rm t/IN.ZIP
    genisoimage -quiet -o "$out/t.iso" t 2> /dev/null || true
    if command -v mkfs.fat > /dev/null && command -v mcopy > /dev/null; then
      mkfs.fat -C -F 12 "$out/t.img" 64 > /dev/null && mcopy -i "$out/t.img" t/A.TXT ::/
    fi
    ;;
  fat)  # as fuzz/smoke_fat.sh makes them: a subdirectory, a long name, a fragmented file
    cd "$work"
    head -c 3000 /dev/zero | tr '\0' a > A; head -c 3000 /dev/zero | tr '\0' b > B
    head -c 9000 /dev/zero | tr '\0' c > C
    mkfs.fat -C -F 12 "$out/one.img" 64 > /dev/null
    mmd -i "$out/one.img" ::/SUB
    mcopy -i "$out/one.img" A B ::/ && mdel -i "$out/one.img" ::/A
    mcopy -i "$out/one.img" C "::/SUB/a long name.txt"
    ;;
  jsonl)
    printf '%s\n' \
      '{"file":"a.zip","format":"ZIP","offset":0,"result":"NoMoreItems","charset":"CP437","items":[{"name":"A.TXT","path":"A.TXT","name_hex":"412e545854","size":5,"packed":5,"dos_datetime":707198976,"datetime":"2001-01-01T00:00:00","attr":32}]}' \
      > "$out/one"
    printf '%s\n' '{"file":"b.arj","error":"b.arj: Permission denied"}' '{"summary":{"files":2}}' \
      '{"skipped":"d","reason":"another file system"}' '{"file":"c","member":"X/Y.ZIP","format":"ARJ","result":"Endless","items":[{"name":null,"name_hex":"","attr":16,"encrypted":true}]}' \
      '{"file":"d.iso","member":["GAMES/A.ZIP","B\ufffd.ARJ"],"member_hex":["47414d45532f412e5a4950","42ff2e41524a"],"format":"ARJ","result":"NoMoreItems","items":[]}' \
      > "$out/mixed"
    ;;
  csv | report)
    printf 'DIR/FILE.ZIP%sZIP%sA.TXT%sA.TXT' "$sep" "$sep" "$sep" > "$out/plain"
    printf '<b>"x",y</b>%sZ&<%s\r\n\x1b[31m%s&amp;%s\xc2\x85%s</script>' "$sep" "$sep" "$sep" "$sep" "$sep" > "$out/markup"
    printf '\xe4\xf6\xfc%s%s"%s\xff' "$sep" "$sep" "$sep" > "$out/bytes"
    ;;
  *) echo "seeds_named.sh: unknown target $what" >&2; exit 64 ;;
esac
if [ -d "$here/fixtures/fuzz_$what" ]; then cp "$here/fixtures/fuzz_$what"/* "$out/" 2> /dev/null || true; fi
ls "$out" | wc -l
