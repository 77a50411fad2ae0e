#!/usr/bin/python3
"""Files per second of a collection scan: basefmt.cluster on 1, 2, 4, 8 Dask
workers against the CLI on as many threads or processes.

Makes 20,000 mixed small files (archives made with Python's zipfile and the
real archivers lha and arj where installed, Quark, UFA and HAP archives laid
by hand, and files that are no archive), then times, hot cache, median of the
runs:
  - `python3 -m basefmt.cluster` (through basefmt.cluster.run on a LocalCluster
    of N single-threaded worker processes started beforehand; the walk, the
    tasks, the partitions written and the summary are all in the time),
  - `basefmt list -r -j N --jsonl ROOT` when the CLI has it; otherwise the
    same files split over N `basefmt list --json` processes, and the table
    says so.
Writes a markdown table and a PNG chart to the results folder.

    /usr/bin/python3 bench/cluster.py [--basefmt build/basefmt] [--files 20000]
                                      [--workers 1,2,4,8] [--runs 3] [--out bench/results]
"""
import argparse
import io
import json
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


DT = 0x2B9FBF7D


def qrk(names, rng):
    out = bytearray(b"7\x04\x10\x00" + b"\x33" * 4)
    for n in names:
        packed = rng.randrange(0, 300)
        out += b"\x77" * 3 + bytes([len(n)]) + n + u16(0x20) + u32(DT) + u32(packed * 2)
        out += u32(packed) + b"\x44" * 3 + rng.randbytes(packed)
    return bytes(out)


def ufa(names, rng):
    out = bytearray(b"UFA" + b"\x01" * 5)
    for n in names:
        packed = rng.randrange(0, 300)
        out += b"\x66" * 42 + u32(DT) + u32(packed) + u32(packed * 2) + u16(len(n)) + n
        out += rng.randbytes(packed)
    return bytes(out)


def hap(names, rng):
    out = bytearray(b"\x913HF" + b"\x00" * 10)
    for n in names:
        packed = rng.randrange(2, 300)
        out += b"\x00\x8ehJW" + u32(packed) + b"\x00" * 9 + b"\x20" + u32(DT) + u32(packed * 2)
        out += n + b"\x00\x01\x02\x15" + rng.randbytes(packed - 1)
    return bytes(out)


def zipped(names, rng):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for n in names:
            z.writestr(zipfile.ZipInfo(n.decode(), (1994, 6, 15, 12, 30, 0)),
                       rng.randbytes(rng.randrange(0, 400)))
    return buf.getvalue()


def archived(tool, names, rng):
    """An archive made by lha or arj over a few small files, or None."""
    with tempfile.TemporaryDirectory() as d:
        for n in names:
            with open(os.path.join(d, n.decode()), "wb") as f:
                f.write(rng.randbytes(rng.randrange(0, 400)))
        files = [n.decode() for n in names]
        cmd = {"lha": ["lha", "aq", "OUT.LZH"], "arj": ["arj", "a", "-y", "OUT.ARJ"]}[tool]
        r = subprocess.run(cmd + files, cwd=d, env=ENV, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        out = os.path.join(d, "OUT.LZH" if tool == "lha" else "OUT.ARJ")
        if r.returncode != 0 or not os.path.exists(out):
            return None
        with open(out, "rb") as f:
            return f.read()


def make_collection(root, n, seed=1):
    """n files in folders of 500: about 25% ZIP, 10% LHA, 10% ARJ, 20% Quark/
    UFA/HAP, 35% no archive (text, random bytes, near misses)."""
    stamp = root.rstrip("/") + ".made"
    if os.path.exists(stamp) and open(stamp).read() == str(n):
        return
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(seed)
    names = lambda: [b"F%03d.DAT" % rng.randrange(1000) for _ in range(rng.randrange(1, 12))]
    templates = {"lha": [], "arj": []}
    for tool in templates:
        if shutil.which(tool):
            for _ in range(24):
                data = archived(tool, sorted(set(names())), rng)
                if data:
                    templates[tool].append(data)
    for i in range(n):
        d = os.path.join(root, "D%03d" % (i // 500))
        if i % 500 == 0:
            os.makedirs(d)
        k = rng.random()
        if k < 0.25:
            data, ext = zipped(sorted(set(names())), rng), "ZIP"
        elif k < 0.35 and templates["lha"]:
            data, ext = rng.choice(templates["lha"]), "LZH"
        elif k < 0.45 and templates["arj"]:
            data, ext = rng.choice(templates["arj"]), "ARJ"
        elif k < 0.55:
            data, ext = qrk(names(), rng), "QRK"
        elif k < 0.60:
            data, ext = ufa(names(), rng), "UFA"
        elif k < 0.65:
            data, ext = hap(names(), rng), "HAP"
        elif k < 0.80:
            data, ext = (b"Plain text line %d\r\n" % i) * rng.randrange(1, 200), "TXT"
        elif k < 0.95:
            data, ext = rng.randbytes(rng.randrange(16, 8000)), "BIN"
        else:
            data, ext = b"PK\x03\x04" + rng.randbytes(rng.randrange(4, 64)), "ZIP"  # near miss
        with open(os.path.join(d, "F%05d.%s" % (i, ext)), "wb") as f:
            f.write(data)
    with open(stamp, "w") as f:
        f.write(str(n))


def cli_has_jobs(basefmt):
    h = subprocess.run([basefmt, "list", "--help"], capture_output=True, text=True).stdout
    return "--jsonl" in h and "-j" in h and "-r" in h


def time_cli(basefmt, root, files, n, jobs):
    """Seconds for one CLI run over the collection on n threads or processes,
    and the archives it printed."""
    outs = [tempfile.TemporaryFile() for _ in range(1 if jobs else n)]
    t0 = time.perf_counter()
    if jobs:
        subprocess.run([basefmt, "list", "-r", "-j", str(n), "--jsonl", root], env=ENV,
                       stdout=outs[0], stderr=subprocess.DEVNULL)
    else:
        # Output to files, not pipes: a full pipe would hold a process back.
        chunks = [files[len(files) * k // n:len(files) * (k + 1) // n] for k in range(n)]
        procs = [subprocess.Popen([basefmt, "list", "--json", "--", *c], env=ENV,
                                  stdout=o, stderr=subprocess.DEVNULL)
                 for c, o in zip(chunks, outs)]
        for p in procs:
            p.wait()
    dt = time.perf_counter() - t0
    archives = 0
    for o in outs:
        o.seek(0)
        text = o.read()
        o.close()
        if jobs:
            for line in text.splitlines():
                obj = json.loads(line)
                archives += bool(obj.get("format")) and not obj.get("summary")
        else:
            archives += sum(1 for a in json.loads(text)["archives"] if a.get("format"))
    return dt, archives


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default="bench/results")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "basefmt-bench-cluster"))
    args = ap.parse_args()
    basefmt = os.path.abspath(args.basefmt)
    sys.path.insert(0, os.path.join(os.path.dirname(basefmt), "python"))
    import basefmt as bf
    from basefmt import cluster
    from distributed import Client, LocalCluster

    root = os.path.join(args.work, "files")
    make_collection(root, args.files)
    files, _ = bf.walk([root])
    assert len(files) == args.files, len(files)
    for f in files:  # hot cache
        with open(f, "rb") as fh:
            fh.read()
    jobs = cli_has_jobs(basefmt)
    counts = [int(x) for x in args.workers.split(",")]
    rows = []
    for n in counts:
        cli_times, cli_archives = [], 0
        for _ in range(args.runs):
            dt, cli_archives = time_cli(basefmt, root, files, n, jobs)
            cli_times.append(dt)
        t0 = time.perf_counter()
        scratch = tempfile.mkdtemp(prefix="basefmt-dask-")
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=":0", local_directory=scratch) as lc, \
                Client(lc) as client:
            startup = time.perf_counter() - t0
            out = os.path.join(args.work, "out")
            cluster.run([root], out, client=client)  # warm-up: imports on the workers
            dask_times = []
            for _ in range(args.runs):
                t0 = time.perf_counter()
                s = cluster.run([root], out, client=client)
                dask_times.append(time.perf_counter() - t0)
        shutil.rmtree(scratch, ignore_errors=True)
        assert s["files"] == len(files)
        if s["archives"] != cli_archives:
            print(f"warning: {s['archives']} archives on Dask, {cli_archives} by the CLI",
                  file=sys.stderr)
        d, c = statistics.median(dask_times), statistics.median(cli_times)
        rows.append({"n": n, "dask_s": d, "cli_s": c, "dask_fps": len(files) / d,
                     "cli_fps": len(files) / c, "startup_s": startup,
                     "partitions": s["partitions"], "archives": s["archives"]})
        print(f"N={n}: Dask {len(files) / d:,.0f} files/s, CLI {len(files) / c:,.0f} files/s",
              file=sys.stderr)

    cli_label = ("`basefmt list -r -j N --jsonl`" if jobs else
                 "N × `basefmt list --json` (the CLI here has no `-r -j --jsonl`)")
    os.makedirs(args.out, exist_ok=True)
    lines = [
        f"# Collection scan: {len(files):,} small files, hot cache, median of {args.runs}",
        "",
        f"Machine: {os.cpu_count()} CPUs ({platform.processor() or platform.machine()}), "
        f"Python {platform.python_version()}; {rows[0]['archives']:,} archives among the files.",
        f"CLI: {cli_label}. Dask: `basefmt.cluster.run` on a LocalCluster of N worker processes "
        "(one thread each), walk, tasks, partitions written and summary included; cluster "
        "start not included (its column).",
        "",
        "| N | Dask files/s | CLI files/s | Dask / CLI | Dask s | CLI s | partitions | "
        "cluster start s |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        lines.append(f"| {r['n']} | {r['dask_fps']:,.0f} | {r['cli_fps']:,.0f} | "
                     f"{r['dask_fps'] / r['cli_fps']:.2f} | {r['dask_s']:.3f} | "
                     f"{r['cli_s']:.3f} | {r['partitions']} | {r['startup_s']:.1f} |")
    table = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "cluster.md"), "w") as f:
        f.write(table)
    print(table)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 4))
    x = range(len(rows))
    ax.bar([i - 0.2 for i in x], [r["dask_fps"] for r in rows], 0.4, label="basefmt.cluster (Dask)")
    ax.bar([i + 0.2 for i in x], [r["cli_fps"] for r in rows], 0.4,
           label="basefmt list -r -j N --jsonl" if jobs else "N × basefmt list --json")
    ax.set_xticks(list(x), [str(r["n"]) for r in rows])
    ax.set_xlabel("workers / jobs (N)")
    ax.set_ylabel("files per second")
    ax.set_title(f"Listing {len(files):,} small files")
    ax.set_ylim(0, 1.3 * max(max(r["dask_fps"], r["cli_fps"]) for r in rows))
    ax.legend(loc="upper left")
    fig.tight_layout()
    fig.savefig(os.path.join(args.out, "cluster.png"), dpi=120)


if __name__ == "__main__":
    main()
