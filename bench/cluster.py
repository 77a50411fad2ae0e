#!/usr/bin/python3
"""What the cluster listing costs on one machine: wall time and the CPU of
every process (driver, LocalCluster nannies and workers) for 1, 2 and 4
workers, against `basefmt list -r --all --jsonl -j N` on the same tree, and
the driver's peak memory on a large tree.

Makes --files mixed small files in folders of 500 (archives made with
Python's zipfile and the real archivers lha and arj where installed, Quark,
UFA and HAP archives laid by hand, files that are no archive) and
--memory-files empty files in folders of 1,000, then runs, hot cache, each
as a user would: `python3 -m basefmt.cluster ROOT --out DIR --workers N`
(LocalCluster start included), the CPU read from the children's rusage.
--before names a folder holding another basefmt package (an older
cluster.py beside the same extension) to run the same measures with.

    /usr/bin/python3 bench/cluster.py [--basefmt build/basefmt] [--files 200000]
        [--memory-files 2000000] [--workers 1,2,4] [--before DIR] [--out bench/results]
"""
import argparse
import io
import json
import os
import platform
import random
import resource
import shutil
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


def make_empty(root, n):
    """n empty files in folders of 1,000: the driver's memory, not the listing, is measured."""
    stamp = root.rstrip("/") + ".made"
    if os.path.exists(stamp) and open(stamp).read() == str(n):
        return
    shutil.rmtree(root, ignore_errors=True)
    for i in range(n):
        d = os.path.join(root, "D%04d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d)
        open(os.path.join(d, "F%07d" % i), "wb").close()
    with open(stamp, "w") as f:
        f.write(str(n))


DRIVER = ("import resource, sys; from basefmt import cluster; rc = cluster.main(sys.argv[1:]); "
          "print('driver-maxrss-kb', resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "
          "file=sys.stderr); sys.exit(rc)")


def measured(cmd, env, stdout=subprocess.DEVNULL):
    """(wall s, CPU s of the process and all it waited for, stderr)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    r = subprocess.run(cmd, env=env, stdout=stdout, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if r.returncode not in (0, 1, 2):
        raise SystemExit(f"{cmd[:4]}: status {r.returncode}\n{r.stderr[-2000:]}")
    return wall, cpu, r.stderr


def run_cluster(package, root, out, n):
    env = dict(ENV, PYTHONPATH=package)
    wall, cpu, err = measured([sys.executable, "-c", DRIVER, root, "--out", out, "--workers",
                               str(n), "--quiet"], env)
    rss = [int(x.split()[1]) for x in err.splitlines() if x.startswith("driver-maxrss-kb")]
    with open(os.path.join(out, "summary.json")) as f:
        s = json.load(f)
    return {"wall": wall, "cpu": cpu, "rss_mb": rss[0] / 1024, "files": s["files"],
            "partitions": s["partitions"]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--memory-files", type=int, default=2000000)
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--before", help="a folder with the basefmt package to compare with")
    ap.add_argument("--out", default="bench/results")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "basefmt-bench-cluster"))
    args = ap.parse_args()
    basefmt = os.path.abspath(args.basefmt)
    after = os.path.join(os.path.dirname(basefmt), "python")
    packages = [("after", after)] + ([("before", os.path.abspath(args.before))]
                                     if args.before else [])
    root = os.path.join(args.work, "files")
    make_collection(root, args.files)
    big = os.path.join(args.work, "empty")
    if args.memory_files:
        make_empty(big, args.memory_files)
    subprocess.run([basefmt, "list", "-r", "-q", "--jsonl", root], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)  # hot cache
    out = os.path.join(args.work, "out")
    counts = [int(x) for x in args.workers.split(",")]
    rows = []
    for n in counts:
        with tempfile.TemporaryFile() as o:
            wall, cpu, _ = measured([basefmt, "list", "-r", "--all", "--jsonl", "-q", "-j", str(n),
                                     root], ENV, stdout=o)
        row = {"n": n, "cli": (wall, cpu)}
        for label, package in packages:
            row[label] = run_cluster(package, root, out, n)
            assert row[label]["files"] == args.files, row[label]
        rows.append(row)
        print(row, file=sys.stderr)
    memory = []
    for size, tree in ((args.files, root), (args.memory_files, big)):
        if not size:
            continue
        for label, package in packages:
            r = run_cluster(package, tree, out, max(counts))
            memory.append((size, label, r))
            print(size, label, r, file=sys.stderr)

    lines = [
        f"# Cluster listing on one machine: {args.files:,} small files, hot cache",
        "",
        f"Machine: {len(os.sched_getaffinity(0))} usable cores "
        f"({platform.processor() or platform.machine()}), Python {platform.python_version()}. "
        "CLI: `basefmt list -r --all --jsonl -j N` to a file. Cluster: `python3 -m "
        "basefmt.cluster ROOT --out DIR --workers N` (LocalCluster start included); CPU is "
        "user + system time of every process.",
        "",
        "| N | CLI s | CLI CPU s | " + " | ".join(
            f"{lb} s | {lb} CPU s | {lb} CPU / CLI | {lb} partitions" for lb, _ in packages) + " |",
        "|---:|---:|---:|" + "---:|---:|---:|---:|" * len(packages),
    ]
    for r in rows:
        cells = [f"{r['n']}", f"{r['cli'][0]:.2f}", f"{r['cli'][1]:.2f}"]
        for lb, _ in packages:
            x = r[lb]
            cells += [f"{x['wall']:.2f}", f"{x['cpu']:.2f}", f"{x['cpu'] / r['cli'][1]:.2f}",
                      f"{x['partitions']}"]
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", f"Driver peak memory (ru_maxrss), {max(counts)} workers:", "",
              "| files | package | driver MB | wall s |", "|---:|---|---:|---:|"]
    for size, label, r in memory:
        lines.append(f"| {size:,} | {label} | {r['rss_mb']:.0f} | {r['wall']:.1f} |")
    table = "\n".join(lines) + "\n"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "cluster.md"), "w") as f:
        f.write(table)
    print(table)


if __name__ == "__main__":
    main()
