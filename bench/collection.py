#!/usr/bin/python3
"""The collection benchmark: 20,000 mixed small files (archives of many
formats and non-archives), listed by `basefmt list -r -j N --jsonl` for
several N and the default, against the same job done with `file -b` and
with `7zz l` per file (run through xargs on all cores, so the peers get the
same machine) and against the floor program that only reads every file
(bench/floor.cpp). basefmt writes into a regular file, as a catalogue run
does. Targets: speed-up at least 0.6 x N up to N = 8, the default -j never
slower than -j 1, -j 1 within 3x of the floor. Writes
bench/results/collection.md and collection.png.

    /usr/bin/python3 bench/collection.py [--basefmt build/basefmt] [--files 20000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cluster import make_collection  # noqa: E402  the same mixed collection

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


def timed(cmd, runs, shell=False, out=None):
    times = []
    for _ in range(runs):
        if out:
            # The last run's output is let go before the clock starts: freeing
            # its pages is no part of this run.
            with open(out, "wb") as f:
                t0 = time.perf_counter()
                subprocess.run(cmd, env=ENV, shell=shell, stdout=f, stderr=subprocess.DEVNULL)
        else:
            t0 = time.perf_counter()
            subprocess.run(cmd, env=ENV, shell=shell, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--skip-per-file", action="store_true",
                    help="leave out the peers run once per file (minutes on 200,000 files)")
    ap.add_argument("--floor", default=None,
                    help="bench/floor.cpp's program (default: beside basefmt in bench/)")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default="bench/results")
    args = ap.parse_args()
    basefmt = os.path.abspath(args.basefmt)
    out = os.path.abspath(args.out)
    root = os.path.join(out, "collection-%d" % args.files)
    os.makedirs(out, exist_ok=True)
    make_collection(root, args.files)
    cores = os.cpu_count() or 1
    jobs = sorted({1, 2, 4, 8, cores})
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(basefmt), "bench",
                                                       "basefmt_floor"))
    listing = os.path.join(out, "collection-listing.jsonl")
    timed([basefmt, "list", "-r", "--jsonl", "--quiet", root], 1, out=listing)  # warm the cache
    # Every -j, the default and the floor in turn, round after round, so a
    # change in the machine's load falls on them alike.
    runs = [("basefmt list -r -j %d --jsonl" % n, n,
             [basefmt, "list", "-r", "-j", str(n), "--jsonl", "--quiet", root], listing)
            for n in jobs]
    runs.append(("basefmt list -r --jsonl (default -j)", cores,
                 [basefmt, "list", "-r", "--jsonl", "--quiet", root], listing))
    if os.path.exists(floor):
        runs.append(("floor: read every file once (bench/floor.cpp, 1 thread)", 1,
                     [floor, "read", root], None))
    times = {label: [] for label, _, _, _ in runs}
    for _ in range(args.runs):
        for label, _, cmd, into in runs:
            times[label].append(timed(cmd, 1, out=into))
    rows = [(label, n, statistics.median(times[label])) for label, n, _, _ in runs]
    os.remove(listing)
    floor_dt = rows[-1][2] if rows[-1][0].startswith("floor") else None
    find = "find '%s' -type f -print0 | xargs -0 -P %d " % (root, cores)
    if shutil.which("file") and not args.skip_per_file:
        rows.append(("file -b, one process per file (xargs -P %d)" % cores, cores,
                     timed(find + "-n 1 file -b", 1, shell=True)))
        rows.append(("file -b, 500 files per process (xargs -P %d)" % cores, cores,
                     timed(find + "-n 500 file -b", args.runs, shell=True)))
    if shutil.which("7zz") and not args.skip_per_file:
        rows.append(("7zz l, one process per file (xargs -P %d)" % cores, cores,
                     timed(find + "-n 1 7zz l", 1, shell=True)))
    base1 = rows[0][2]
    md = ["Machine: %d cores, load average %.1f at the end; %d files; median of %d "
          "interleaved runs (peers per file: 1 run); hot cache, TZ=UTC." % (
              cores, os.getloadavg()[0], args.files, args.runs), "",
          "| command | workers | seconds | files/s | speed-up vs -j 1 | target | met |",
          "|---|---:|---:|---:|---:|---|---|"]
    for label, n, dt in rows:
        target = met = ""
        if label.startswith("basefmt") and "default" in label:
            target, met = "not slower than -j 1", "yes" if dt <= base1 else "no"
        elif label.startswith("basefmt") and 1 < n <= 8:
            target, met = "≥ %.1f×" % (0.6 * n), "yes" if base1 / dt >= 0.6 * n else "no"
        elif label.startswith("basefmt") and n == 1 and floor_dt:
            target = "≤ 3× the floor (%.2f×)" % (dt / floor_dt)
            met = "yes" if dt <= 3 * floor_dt else "no"
        md.append("| %s | %d | %.2f | %.0f | %.2f | %s | %s |" % (
            label, n, dt, args.files / dt, base1 / dt, target, met))
    text = "\n".join(md) + "\n"
    with open(os.path.join(out, "collection.md"), "w") as f:
        f.write(text)
    print(text)
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(8, 0.5 * len(rows) + 1))
        ax.barh([r[0] for r in rows], [args.files / r[2] for r in rows],
                color=["#2a7" if r[0].startswith("basefmt") else "#888" for r in rows])
        ax.set_xlabel("files per second (higher is better)")
        ax.tick_params(labelsize=8)
        fig.tight_layout()
        fig.savefig(os.path.join(out, "collection.png"), dpi=110)
    except ImportError:
        pass


if __name__ == "__main__":
    main()
