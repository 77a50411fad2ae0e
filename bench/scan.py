#!/usr/bin/python3
"""Shows that `basefmt scan` reads a file once: it times the scan of disk
images of 64 and 256 MiB (random bytes with real archives placed inside)
against single passes over the same bytes (`cat` to /dev/null and a `grep`
for a signature), and reports MiB/s and the archives found. A scan that
went over the bytes more than once would fall behind the single passes as
the image grows; its time per MiB stays flat instead.

    /usr/bin/python3 bench/scan.py [--basefmt build/basefmt] [--runs 3]
"""
import argparse
import glob
import json
import os
import random
import statistics
import subprocess
import time

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
HERE = os.path.dirname(os.path.abspath(__file__))


def archives():
    """Small real archives to hide in the image."""
    picks = [os.path.join(HERE, "..", "tests", "data", "hello.zip")]
    corpus = os.environ.get("BASEFMT_CORPUS", os.path.join(HERE, "..", "..", "shared", "corpus"))
    for pattern in ("ARJ/*.arj", "LHA/*.lzh", "CAB/*.cab", "ACE/*.ace", "RAR/*.rar"):
        picks += sorted(p for p in glob.glob(os.path.join(corpus, pattern))
                        if os.path.getsize(p) < 64 * 1024)[:3]
    return [open(p, "rb").read() for p in picks if os.path.exists(p)]


def make_image(path, mib, pieces, seed=7):
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    rng = random.Random(seed)
    size = mib << 20
    slot = size // (len(pieces) * 4 + 1)
    with open(path, "wb") as f:
        written = 0
        for k in range(len(pieces) * 4):
            gap = slot - len(pieces[k % len(pieces)])
            f.write(rng.randbytes(gap))
            f.write(pieces[k % len(pieces)])
            written += slot
        f.write(rng.randbytes(size - written))


def timed(cmd, runs, shell=False):
    ts = []
    out = b""
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, env=ENV, shell=shell, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        ts.append(time.perf_counter() - t0)
        out = r.stdout
    return statistics.median(ts), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default="bench/results")
    args = ap.parse_args()
    basefmt = os.path.abspath(args.basefmt)
    os.makedirs(args.out, exist_ok=True)
    pieces = archives()
    rows = []
    for mib in (64, 256):
        img = os.path.join(args.out, "image-%d.bin" % mib)
        make_image(img, mib, pieces)
        scan, out = timed([basefmt, "scan", "--jsonl", "--quiet", img], args.runs)
        found = [json.loads(l) for l in out.splitlines() if l.strip()]
        found = [a for a in found if a.get("format") and not a.get("summary")]
        cat, _ = timed("cat '%s' > /dev/null" % img, args.runs, shell=True)
        grep, _ = timed(["grep", "-c", "-a", "-F", "PK\x03\x04", img], args.runs)
        rows.append((mib, len(pieces) * 4, len(found), scan, cat, grep))
    md = ["| image MiB | archives placed | archives found | scan s | scan MiB/s | cat MiB/s | grep MiB/s |",
          "|---:|---:|---:|---:|---:|---:|---:|"]
    for mib, placed, found, scan, cat, grep in rows:
        md.append("| %d | %d | %d | %.3f | %.0f | %.0f | %.0f |" % (
            mib, placed, found, scan, mib / scan, mib / cat, mib / grep))
    (m1, _, _, s1, _, _), (m2, _, _, s2, _, _) = rows
    md.append("")
    md.append("Scan time per MiB: %.2f ms at %d MiB, %.2f ms at %d MiB (flat: one pass)." % (
        s1 / m1 * 1000, m1, s2 / m2 * 1000, m2))
    text = "\n".join(md) + "\n"
    with open(os.path.join(args.out, "scan.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
