#!/usr/bin/python3
"""Python threads: the same mixed collection of small files as collection.py
(20,000 by default) listed from Python, every result kept, in one
interleaved run:

- basefmt.list(path) for every file on one thread, and on 4 threads
  (ThreadPoolExecutor, each thread a quarter of the files);
- basefmt.list_many(paths, threads=N) for N = 1 and 4 (the files listed on
  the host's threads, the dicts made on the calling thread).

Target: 4 threads at least 2x faster than one thread calling list(). Writes
bench/results/threads.md.

    /usr/bin/python3 bench/threads.py [--python-path build/python] [--files 20000] [--runs 5]
"""
import argparse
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
    sys.path.insert(0, os.path.abspath(args.python_path))
    import basefmt

    out = os.path.abspath(args.out)
    root = os.path.join(out, "collection-%d" % args.files)
    os.makedirs(out, exist_ok=True)
    make_collection(root, args.files)
    files, _ = basefmt.walk([root])

    def list_on(threads):
        if threads == 1:
            return [basefmt.list(f) for f in files]
        parts = [files[len(files) * k // threads:len(files) * (k + 1) // threads]
                 for k in range(threads)]
        with ThreadPoolExecutor(threads) as pool:
            done = list(pool.map(lambda part: [basefmt.list(f) for f in part], parts))
        return [a for part in done for a in part]

    peers = [
        ("basefmt.list, one thread", 1, lambda: list_on(1)),
        ("basefmt.list, 4 threads", 4, lambda: list_on(4)),
        ("basefmt.list_many(threads=1)", 1, lambda: basefmt.list_many(files, threads=1)),
        ("basefmt.list_many(threads=4)", 4, lambda: basefmt.list_many(files, threads=4)),
    ]
    expected = peers[0][2]()  # warms the cache; every peer must give the same
    times = {label: [] for label, _, _ in peers}
    for _ in range(args.runs):
        for label, _, run in peers:
            t0 = time.perf_counter()
            got = run()
            times[label].append(time.perf_counter() - t0)
            assert got == expected, label
            del got
    one = statistics.median(times[peers[0][0]])
    md = ["Machine: %d cores, load average %.1f at the end; %d files; median of %d "
          "interleaved runs; every result kept; hot cache." % (
              os.cpu_count() or 1, os.getloadavg()[0], len(files), args.runs), "",
          "| call | threads | seconds | files/s | speed-up vs list() on one thread | target | met |",
          "|---|---:|---:|---:|---:|---|---|"]
    for label, n, _ in peers:
        dt = statistics.median(times[label])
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
