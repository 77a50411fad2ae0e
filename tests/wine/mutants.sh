#!/usr/bin/env bash
# Cut and changed copies of every corpus archive, listed through base.fmt
# under Wine (the Windows test host) and through the native basefmt: the
# JSON of each must be the same. Per archive: every prefix of 1 to 64 bytes
# and 16 cuts spread over the rest, and each of the first 64 bytes and 16
# spread ones inverted. The suite lists a bounded sample (SAMPLE mutants
# per archive, picked by a fixed seed); `all` lists every one.
#   tests/wine/mutants.sh BUILD WIN SRC [SAMPLE|all]
set -euo pipefail
build="$1"; win="$2"; src="$3"; sample="${4:-12}"
corpus="${BASEFMT_CORPUS:-$src/../shared/corpus}"
[ -d "$corpus" ] || { echo "mutants: no corpus folder; nothing to compare"; exit 0; }
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
work="$(mktemp -d "$build/wine-mutants.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The mutants are written and compared in chunks, so the disk holds few.
python3 - "$corpus" "$work" "$sample" "$build/basefmt" "$win" <<'PY'
import json, os, random, subprocess, sys

corpus, work, sample, native, win = sys.argv[1:6]
archives = sorted(
    os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs
    if not f.endswith((".txt", ".tsv", ".md")))
rng = random.Random(19)


def mutants(data):
    n = len(data)
    spread = lambda lo: sorted({lo + (n - lo) * k // 17 for k in range(1, 17)} - {n})
    for cut in list(range(1, min(64, n - 1) + 1)) + (spread(65) if n > 65 else []):
        yield f"cut{cut}", data[:cut]
    for at in list(range(min(64, n))) + (spread(64) if n > 64 else []):
        b = bytearray(data)
        b[at] ^= 0xFF
        yield f"flip{at}", bytes(b)


def compare(batch):
    listfile = os.path.join(work, "batch")
    with open(listfile, "w") as f:
        f.write("".join(p + "\n" for p, _ in batch))
    wine = subprocess.run(["wine", "winhost.exe", "batch", listfile], cwd=win,
                          capture_output=True, check=False)
    if wine.returncode != 0:
        sys.exit(f"mutants: winhost batch failed ({wine.returncode}): {wine.stderr[-500:]!r}")
    docs = wine.stdout.decode("utf-8", "surrogateescape").splitlines()
    got = subprocess.run([native, "list", "--json", "--no-sfx", "-q", "-j", "4", "--",
                          *(p for p, _ in batch)], capture_output=True, check=False)
    mine = json.loads(got.stdout)["archives"]
    if len(docs) != len(batch) or len(mine) != len(batch):
        sys.exit(f"mutants: {len(docs)} Wine and {len(mine)} native listings of {len(batch)}")
    bad = 0
    for (path, label), doc, ours in zip(batch, docs, mine):
        theirs = json.loads(doc)["archives"][0]
        if theirs != ours:
            bad += 1
            if bad <= 5:
                print(f"mutants: {label} differs\n  wine:   {json.dumps(theirs)[:300]}\n"
                      f"  native: {json.dumps(ours)[:300]}")
    return bad


total = bad = 0
batch = []
chunk_bytes = 0
for a in archives:
    data = open(a, "rb").read()
    every = list(mutants(data))
    chosen = every if sample == "all" else rng.sample(every, min(int(sample), len(every)))
    for name, m in chosen:
        p = os.path.join(work, f"m{total:06d}.bin")
        with open(p, "wb") as f:
            f.write(m)
        batch.append((p, f"{os.path.relpath(a, corpus)} {name}"))
        total += 1
        chunk_bytes += len(m)
        if len(batch) >= 4000 or chunk_bytes > 256 << 20:
            bad += compare(batch)
            for p, _ in batch:
                os.remove(p)
            batch, chunk_bytes = [], 0
if batch:
    bad += compare(batch)
print(f"mutants: {total} cut and changed copies of {len(archives)} archives, "
      f"{total - bad} listed alike through base.fmt under Wine and natively")
sys.exit(1 if bad else 0)
PY
