#!/usr/bin/python3
"""Runs the reader benchmarks and tabulates ns per item: the reader alone
(Detect, GetItem, Close over the in-memory host), the same walk through the
host's driver, a plain pass over the same header bytes, and reader ÷ plain
(the target is at most 2). Also the cost of probing a 64 KiB text with every
recogniser. Writes readers.md to the results folder.

    /usr/bin/python3 bench/ratios.py [--bench build/bench/basefmt_bench]
                                     [--out bench/results] [--min-time 0.5]
"""
import argparse
import json
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/bench/basefmt_bench")
    ap.add_argument("--out", default="bench/results")
    ap.add_argument("--min-time", default="0.5")
    ap.add_argument("--filter", default=".")
    ap.add_argument("--repetitions", type=int, default=1,
                    help="runs of each benchmark; the table shows their medians")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    raw = os.path.join(args.out, "readers.json")
    subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_out=" + raw,
                    "--benchmark_out_format=json", "--benchmark_filter=" + args.filter,
                    "--benchmark_min_time=" + args.min_time,
                    "--benchmark_repetitions=%d" % args.repetitions,
                    "--benchmark_report_aggregates_only=%s" % (
                        "true" if args.repetitions > 1 else "false")],
                   stdout=subprocess.DEVNULL, check=True)
    with open(raw) as f:
        doc = json.load(f)

    rows = {}  # tag -> kind -> benchmark entry
    probes = []
    order = []
    for b in doc["benchmarks"]:
        if args.repetitions > 1 and b.get("aggregate_name") != "median":
            continue
        kind, _, tag = b.get("run_name", b["name"]).partition("/")
        if kind == "Probe":
            probes.append(b)
            continue
        if tag not in rows:
            rows[tag] = {}
            order.append(tag)
        rows[tag][kind] = b

    def ns(b):
        if not b or b.get("error_occurred"):
            return None
        return b["ns_per_item"]

    ctx = doc["context"]
    md = ["Machine: %s, %d CPUs at %s MHz, load %s (Google Benchmark library built as %s)%s."
          % (ctx.get("host_name", "?"), ctx.get("num_cpus", 0), ctx.get("mhz_per_cpu", "?"),
             " ".join("%.1f" % x for x in ctx.get("load_avg", [])) or "?",
             ctx.get("library_build_type", "?"),
             "; medians of %d runs" % args.repetitions if args.repetitions > 1 else ""),
          "",
          "| format | items | header B/item | reads/item | calls/item | reader ns/item "
          "| driver ns/item | --json ns/item | plain ns/item | reader ÷ plain | ≤ 2× |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:-:|"]
    skipped = []
    floor = None
    for tag in order:
        r = rows[tag]
        if tag == "floor":
            floor = ns(r.get("Reader"))
            continue
        reader, driver, plain = ns(r.get("Reader")), ns(r.get("Driver")), ns(r.get("Plain"))
        if reader is None or plain is None:
            why = next((b.get("error_message", "") for b in r.values()
                        if b.get("error_occurred")), "")
            skipped.append("%s: %s" % (tag, why))
            continue
        b = r["Reader"]
        ratio = reader / plain
        json_ns = ns(r.get("Json"))
        md.append("| %s | %d | %.1f | %.2f | %.2f | %.1f | %s | %s | %.1f | %.2f | %s |" % (
            tag, b["items"], b["bytes_per_item"], b.get("reads_per_item", 0),
            b.get("calls_per_item", 0), reader,
            "%.1f" % driver if driver is not None else "-",
            "%.0f" % json_ns if json_ns is not None else "-", plain, ratio,
            "yes" if ratio <= 2 else "no"))
    if floor is not None:
        md += ["", "Interface floor (one 30-byte header read, its status, the position, a "
               "seek, one name text allocated and released): %.1f ns/item." % floor]
    if skipped:
        md += ["", "Not measured:", ""] + ["- " + s for s in skipped]
    md += ["", "| probe of a 64 KiB text | ns |", "|---|---:|"]
    for b in probes:
        md.append("| %s | %.1f |" % (b.get("run_name", b["name"]), b["real_time"] * {
            "ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]))
    text = "\n".join(md) + "\n"
    with open(os.path.join(args.out, "readers.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    sys.exit(main())
