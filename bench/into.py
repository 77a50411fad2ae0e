#!/usr/bin/python3
"""`basefmt list -r --into` on a CD image against extracting it first: a
650 MB ISO (genisoimage, Joliet and Rock Ridge) holding 2,000 archives made
by zip, arj and lha (stored, about 320 KB each, in 40 folders), listed

  - in one pass: `basefmt list -r --into --jsonl -q cd.iso`
  - the way without --into: `7zz x cd.iso` into a scratch folder, then
    `basefmt list -r --jsonl -q` over it (each step timed; their sum)

Wall time (median of --runs) and peak RSS (GNU time's %M, the larger of the
two steps) per way; the archives found must be the same 2,000. The image and
its archives are kept in --work between runs.

    TZ=UTC /usr/bin/python3 bench/into.py [--basefmt build/basefmt] [--runs 3] [--work DIR]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
ARCHIVES = 2000
EACH = 320 * 1024


def make(work):
    iso = os.path.join(work, "cd.iso")
    if os.path.exists(iso):
        return iso
    tree = os.path.join(work, "tree")
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    for k in range(ARCHIVES):
        folder = os.path.join(tree, f"DIR{k % 40:02d}")
        os.makedirs(folder, exist_ok=True)
        data = os.path.join(src, f"F{k:04d}.DAT")
        with open(data, "wb") as f:
            f.write(os.urandom(EACH))
        kind = ("zip", "arj", "lzh")[k % 3]
        out = os.path.join(folder, f"A{k:04d}.{kind.upper()}")
        cmd = {"zip": ["zip", "-q", "-0", "-j", out, data],
               "arj": ["arj", "a", "-m0", "-e", "-y", out, data],
               "lzh": ["lha", "a0q", out, data]}[kind]
        subprocess.run(cmd, check=True, env=ENV, cwd=src, stdout=subprocess.DEVNULL)
        os.remove(data)
    subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-o", iso, tree], check=True, env=ENV)
    shutil.rmtree(tree)
    return iso


def timed(cmd, stdout=subprocess.DEVNULL):
    """(seconds, peak RSS in KiB) of one run, by GNU time."""
    fd, report = tempfile.mkstemp()
    os.close(fd)
    try:
        subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report, *cmd], check=False,
                       env=ENV, stdout=stdout, stderr=subprocess.DEVNULL)
        secs, rss = open(report).read().split()[-2:]
        return float(secs), int(rss)
    finally:
        os.remove(report)


def archives_in(lines):
    return sum(1 for line in lines.splitlines() if json.loads(line).get("format"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "basefmt-bench-into"))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    iso = make(a.work)
    size = os.path.getsize(iso)

    into, extract, listing = [], [], []
    for _ in range(a.runs):
        out = os.path.join(a.work, "into.jsonl")
        with open(out, "wb") as f:
            into.append(timed([a.basefmt, "list", "-r", "--into", "--jsonl", "-q", iso], f))
        found_into = archives_in(open(out).read())
        x = os.path.join(a.work, "x")
        shutil.rmtree(x, ignore_errors=True)
        extract.append(timed(["7zz", "x", "-bd", "-y", f"-o{x}", iso]))
        out2 = os.path.join(a.work, "extracted.jsonl")
        with open(out2, "wb") as f:
            listing.append(timed([a.basefmt, "list", "-r", "--jsonl", "-q", x], f))
        found_x = archives_in(open(out2).read())
        shutil.rmtree(x, ignore_errors=True)
    assert found_into == found_x == ARCHIVES, (found_into, found_x)

    med = lambda runs: statistics.median(s for s, _ in runs)
    peak = lambda runs: max(r for _, r in runs)
    print(f"ISO of {size / 1e6:.0f} MB, {ARCHIVES} archives (zip, arj, lha), "
          f"median of {a.runs} runs, {os.cpu_count()} cores")
    print("| way | seconds | peak RSS |")
    print("|---|---|---|")
    print(f"| `basefmt list -r --into` | {med(into):.2f} | {peak(into) / 1024:.0f} MiB |")
    print(f"| `7zz x` | {med(extract):.2f} | {peak(extract) / 1024:.0f} MiB |")
    print(f"| then `basefmt list -r` | {med(listing):.2f} | {peak(listing) / 1024:.0f} MiB |")
    print(f"| `7zz x` + `basefmt list -r` | {med(extract) + med(listing):.2f} | "
          f"{max(peak(extract), peak(listing)) / 1024:.0f} MiB |")


if __name__ == "__main__":
    main()
