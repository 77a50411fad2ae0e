#!/usr/bin/python3
"""Python threads: the same mixed collection of small files as collection.py
(20,000 by default) listed from Python, every result kept, in one
interleaved run:

- basefmt.list(path) for every file on one thread, and on 4 threads
  (ThreadPoolExecutor, each thread a quarter of the files); the same for
  basefmt.detect(path) and basefmt.scan(path);
- basefmt.list_many(paths, threads=N) for N = 1 and 4 (the files listed on
  the host's threads, the dicts made on the calling thread).

Target: 4 threads at least 2x faster than one thread making the same calls.
The same files, hot cache, TZ=UTC; every result is kept until the run ends.
Writes bench/results/threads.md.

    /usr/bin/python3 bench/threads.py [--python-path build/python] [--files 20000] [--runs 5]
"""
import argparse
import gc
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cluster import make_collection  # noqa: E402  the same mixed collection


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python-path", default="build/python",
                    help="where the basefmt package is (the build tree's by default)")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", default="bench/results")
    args = ap.parse_args()
    os.environ["TZ"] = "UTC"
    time.tzset()
    sys.path.insert(0, os.path.abspath(args.python_path))
    import basefmt

    out = os.path.abspath(args.out)
    root = os.path.join(out, "collection-%d" % args.files)
    os.makedirs(out, exist_ok=True)
    make_collection(root, args.files)
    files, _ = basefmt.walk([root])

    def on(fn, threads):
        if threads == 1:
            return [fn(f) for f in files]
        parts = [files[len(files) * k // threads:len(files) * (k + 1) // threads]
                 for k in range(threads)]
        with ThreadPoolExecutor(threads) as pool:
            done = list(pool.map(lambda part: [fn(f) for f in part], parts))
        return [a for part in done for a in part]

    # (label, threads, run, the one-thread label it is measured against)
    peers = []
    for name in ("list", "detect", "scan"):
        fn = getattr(basefmt, name)
        one = "basefmt.%s, one thread" % name
        peers.append((one, 1, lambda fn=fn: on(fn, 1), one))
        peers.append(("basefmt.%s, 4 threads" % name, 4, lambda fn=fn: on(fn, 4), one))
    one = peers[0][0]
    peers += [
        ("basefmt.list_many(threads=1)", 1, lambda: basefmt.list_many(files, threads=1), one),
        ("basefmt.list_many(threads=4)", 4, lambda: basefmt.list_many(files, threads=4), one),
    ]
    expected = {label: run() for label, _, run, base in peers if label == base}  # warms the cache
    times = {label: [] for label, _, _, _ in peers}
    kept = []
    for _ in range(args.runs):
        for label, _, run, base in peers:
            # The collector's debt from the run before (objects it has not
            # yet looked at) is settled first, so no call pays for another's.
            gc.collect()
            t0 = time.perf_counter()
            got = run()
            times[label].append(time.perf_counter() - t0)
            assert got == expected[base], label
            kept.append(got)
        kept.clear()
    md = ["Machine: %d cores, load average %.1f at the end; %d files; median of %d "
          "interleaved runs; every result kept; hot cache." % (
              os.cpu_count() or 1, os.getloadavg()[0], len(files), args.runs), "",
          "| call | threads | seconds | files/s | speed-up vs the same call on one thread | "
          "target | met |",
          "|---|---:|---:|---:|---:|---|---|"]
    for label, n, _, base in peers:
        dt = statistics.median(times[label])
        one = statistics.median(times[base])
        target = met = ""
        if n == 4:
            target, met = "≥ 2×", "yes" if one / dt >= 2 else "no"
        md.append("| %s | %d | %.3f | %.0f | %.2f | %s | %s |" % (
            label, n, dt, len(files) / dt, one / dt, target, met))
    text = "\n".join(md) + "\n"
    with open(os.path.join(out, "threads.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
