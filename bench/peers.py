#!/usr/bin/python3
"""Times basefmt against the independent listers on large real archives.

Makes the archives at run time (Python's zipfile, and the real archivers
arj, jlha, gcab and arc over a generated tree), then runs every lister that
reads each format several times, side by side, with TZ=UTC for all of them
(without it 7zz, bsdtar and arj stat the time-zone file per entry). Every
peer runs in its fastest full listing form (name, size and date of every
entry: `7zz l`, not `7zz l -slt`; `lhasa l` and `arj l`, not `v`). The ZIP
also runs through the floor program (bench/floor.cpp: the same JSON bytes
with no layers), and one small ZIP measures start-up against `unzip -l`.
Writes a markdown table and a PNG chart to the results folder.

    /usr/bin/python3 bench/peers.py [--basefmt build/basefmt] [--runs 5]
                                    [--scale 1.0] [--out bench/results] [--lsar]
"""
import argparse
import atexit
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


# Every lister writes its listing into a regular file, as users keep one:
# writing to /dev/null costs nothing and would favour the chattiest.
OUT = os.path.join(tempfile.mkdtemp(prefix="basefmt-peers-"), "listing.out")
atexit.register(shutil.rmtree, os.path.dirname(OUT), True)


def run_once(cmd, cwd):
    """Wall time in seconds and exit code of one run of cmd, its output into
    a regular file (emptied first)."""
    with open(OUT, "wb") as out:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, env=ENV, stdout=out, stderr=subprocess.DEVNULL)
        _, status, _ = os.wait4(p.pid, 0)
        dt = time.perf_counter() - t0
    return dt, os.waitstatus_to_exitcode(status)


def peak_rss(cmd, cwd):
    """Peak RSS in KiB of one run of cmd, taken by /usr/bin/time.

    Not from our own wait4: the child forked from this Python process keeps
    Python's resident size as its peak across exec, so every lister would
    show at least that. /usr/bin/time forks a small process of its own."""
    if not os.path.exists("/usr/bin/time"):
        return float("nan")
    with tempfile.NamedTemporaryFile("r") as out, open(OUT, "wb") as listing:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd,
                       env=ENV, stdout=listing, stderr=subprocess.DEVNULL)
        try:
            return float(out.read().strip().splitlines()[-1])
        except (ValueError, IndexError):
            return float("nan")


def machine():
    """A line or two about the machine: CPUs and their model."""
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d CPUs (%s), Linux %s" % (os.cpu_count(), model or "?", os.uname().release)


def make_tree(root, n):
    """n tiny files in folders of 1000, named like DOS files."""
    if os.path.isdir(root) and len(os.listdir(root)) == (n + 999) // 1000:
        return
    shutil.rmtree(root, ignore_errors=True)
    for i in range(n):
        d = os.path.join(root, "D%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d)
        with open(os.path.join(d, "F%05d.TXT" % i), "wb") as f:
            f.write(b"x")


def make_zip(path, n):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(n):
            z.writestr(zipfile.ZipInfo("D%03d/F%05d.TXT" % (i // 1000, i),
                                       (1999, 12, 31, 23, 59, 58)), b"x")


def archiver(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], r.stderr.decode()[-300:]))


def basefmt_items(basefmt, path):
    """Items basefmt lists and their packed bytes; (0, 0) when it fails."""
    r = subprocess.run([basefmt, "list", "--json", path], env=ENV,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        items = json.loads(r.stdout)["archives"][0]["items"]
    except (ValueError, KeyError, IndexError):
        return 0, 0
    return len(items), sum(i["packed"] for i in items)


def has_option(basefmt, option):
    r = subprocess.run([basefmt, "list", "--help"], env=ENV, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return option.encode() in r.stdout


def make_arc(path, tree_root, n):
    """An ARC archive of n one-byte files, made by arc itself from a flat
    folder (arc takes no folders); every file dated 1999-12-31 23:59:58."""
    flat = tree_root + "-flat-%d" % n
    if not os.path.isdir(flat) or len(os.listdir(flat)) != n:
        shutil.rmtree(flat, ignore_errors=True)
        os.makedirs(flat)
        stamp = time.mktime((1999, 12, 31, 23, 59, 58, 0, 0, 0)) - time.timezone
        for i in range(n):
            f = os.path.join(flat, "F%05d.TXT" % i)
            with open(f, "wb") as out:
                out.write(b"x")
            os.utime(f, (stamp, stamp))
    names = sorted(os.listdir(flat))
    archiver(["arc", "a", path] + names, flat)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--floor", default=None,
                    help="bench/floor.cpp's program (default: beside basefmt in bench/)")
    ap.add_argument("--lsar", action="store_true",
                    help="also time lsar (about 100x slower than the others: never the "
                         "fastest peer, but it makes a run take minutes)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0,
                    help="fraction of the full entry counts")
    ap.add_argument("--out", default="bench/results")
    args = ap.parse_args()
    basefmt = os.path.abspath(args.basefmt)
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(basefmt), "bench",
                                                       "basefmt_floor"))
    out = os.path.abspath(args.out)
    work = os.path.join(out, "archives")
    os.makedirs(work, exist_ok=True)

    def n(full):
        return max(10, int(full * args.scale))

    lsar = (lambda p: [("lsar -l", ["lsar", "-l", p])]) if args.lsar else (lambda p: [])
    # (label, file, [(tool, cmd)], (target kind, value), floor command or None)
    archives = []
    zp = os.path.join(work, "big.zip")
    if not os.path.exists(zp):
        make_zip(zp, n(100000))
    archives.append(("ZIP %d (zipfile)" % n(100000), zp, [
        ("7zz l", ["7zz", "l", zp]),
        ("bsdtar -tvf", ["bsdtar", "-tvf", zp]),
        ("unzip -l", ["unzip", "-l", zp]),
    ] + lsar(zp), ("x", 5), [floor, "zip-json", zp] if os.path.exists(floor) else None))

    tree_n = n(60000)
    tree = os.path.join(work, "tree")
    make_tree(tree, tree_n)
    for level in (0, 1, 2):
        lp = os.path.join(work, "big-l%d.lzh" % level)
        if not os.path.exists(lp) and shutil.which("jlha"):
            archiver(["jlha", "a%dq" % level, lp, "."], tree)
        if os.path.exists(lp):
            archives.append(("LHA level %d, %d (jlha)" % (level, tree_n), lp, [
                ("lhasa l", ["lhasa", "l", lp]),
                ("7zz l", ["7zz", "l", lp]),
            ] + lsar(lp), ("x", 5), None))
    ap_ = os.path.join(work, "big.arj")
    if not os.path.exists(ap_) and shutil.which("arj"):
        archiver(["arj", "a", "-r", "-y", "-m0", ap_, "*"], tree)
    if os.path.exists(ap_):
        archives.append(("ARJ %d (arj)" % tree_n, ap_, [
            ("arj l", ["arj", "l", ap_]),
            ("7zz l", ["7zz", "l", ap_]),
        ] + lsar(ap_), ("x", 5), None))
    cp = os.path.join(work, "big.cab")
    if not os.path.exists(cp) and shutil.which("gcab"):
        files = sorted(os.path.join(d, f) for d in os.listdir(tree)
                       for f in os.listdir(os.path.join(tree, d)))
        archiver(["gcab", "-c", cp] + files, tree)
    if os.path.exists(cp):
        archives.append(("CAB %d (gcab)" % tree_n, cp, [
            ("cabextract -l", ["cabextract", "-l", cp]),
            ("7zz l", ["7zz", "l", cp]),
            ("bsdtar -tvf", ["bsdtar", "-tvf", cp]),
        ] + lsar(cp), ("x", 3), None))
    arc_n = n(10000)
    rp = os.path.join(work, "arc%05d.arc" % arc_n)  # arc keeps 8.3 names
    if not os.path.exists(rp) and shutil.which("arc"):
        make_arc(rp, tree, arc_n)
    if os.path.exists(rp):
        archives.append(("ARC %d (arc)" % arc_n, rp, [
            ("nomarch -l", ["nomarch", "-l", rp]),
            ("arc l", ["arc", "l", rp]),
        ] + lsar(rp), ("x", 1), None))
    small = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                         "hello.zip")
    if os.path.exists(small):  # start-up: a listing of three items
        archives.append(("one small ZIP (start-up)", os.path.abspath(small), [
            ("unzip -l", ["unzip", "-l", os.path.abspath(small)]),
            ("7zz l", ["7zz", "l", os.path.abspath(small)]),
        ], ("ms", 1), None))

    jsonl = has_option(basefmt, "--jsonl")
    rows = []
    commands = []
    for label, path, peers, (kind, goal), floor_cmd in archives:
        items, packed = basefmt_items(basefmt, path)
        header_bytes = (os.path.getsize(path) - packed) / items if items else float("nan")
        cmds = [("basefmt list --json", [basefmt, "list", "--json", path]),
                ("basefmt list", [basefmt, "list", path])]
        if jsonl:
            cmds.append(("basefmt list --jsonl", [basefmt, "list", "--jsonl", path]))
        ours = len(cmds)
        cmds += [(t, c) for t, c in peers if shutil.which(c[0])]
        if floor_cmd:
            same = subprocess.run(floor_cmd, cwd=work, env=ENV, stdout=subprocess.PIPE).stdout == \
                subprocess.run(cmds[0][1], cwd=work, env=ENV, stdout=subprocess.PIPE).stdout
            if not same:
                print("%s: the floor program's bytes differ from basefmt's: no floor row"
                      % label, file=sys.stderr)
            else:
                cmds.append(("floor (bench/floor.cpp, same bytes)", floor_cmd))
        npeers = len(cmds) - (1 if floor_cmd and cmds[-1][0].startswith("floor") else 0)
        commands += [" ".join(os.path.basename(a) if a == path else a for a in c)
                     for _, c in cmds]
        results = {t: [] for t, _ in cmds}
        for _ in range(args.runs):  # interleaved, so drift hits all alike
            for t, c in cmds:
                results[t].append(run_once(c, work))
        med = {t: (statistics.median(r[0] for r in rs), peak_rss(c, work),
                   max(r[1] for r in rs)) for (t, c), rs in
               zip(cmds, results.values())}
        peer_times = [med[t][0] for t, _ in cmds[ours:npeers] if med[t][2] == 0]
        fastest = min(peer_times) if peer_times else float("nan")
        floor_time = med[cmds[-1][0]][0] if npeers < len(cmds) else None
        for i, (t, _) in enumerate(cmds):
            m, rss, code = med[t]
            ratio = fastest / m if m and code == 0 else float("nan")
            if code:
                target = "failed"
            elif i >= ours:
                target = ""
            elif kind == "ms":  # start-up: within `goal` ms of the fastest peer
                target = "%s (%+.1f ms)" % ("yes" if m - fastest <= goal / 1000 else "no",
                                            (m - fastest) * 1000)
            else:
                target = "yes" if ratio >= goal else "no"
                if goal == 1:
                    target = "yes" if ratio > 1 else "no"
                if floor_time and t == "basefmt list --json":
                    target += ", %.2f× the floor (≤ 2: %s)" % (
                        m / floor_time, "yes" if m <= 2 * floor_time else "no")
            rows.append((label, items, header_bytes, t, m, ratio, rss, code,
                         target, goal, kind))
        print("%s: %d items done" % (label, items), file=sys.stderr)

    md = ["Machine: %s; load average %.1f at the end. Medians of %d interleaved runs, hot "
          "cache, TZ=UTC for every lister, output into a regular file; peak RSS from /usr/bin/time."
          % (machine(), os.getloadavg()[0], args.runs), "",
          "| archive | items | header B/item | lister | median ms | fastest peer ÷ this "
          "| peak RSS MiB | exit | target | met |",
          "|---|---:|---:|---|---:|---:|---:|---:|---|---|"]
    for label, items, hb, t, m, ratio, rss, code, target, goal, kind in rows:
        goal_text = ("≤ fastest peer + %g ms" % goal if kind == "ms" else
                     "faster than the fastest peer" if goal == 1 else "≥ %g×" % goal)
        md.append("| %s | %d | %.1f | %s | %.1f | %.2f | %.1f | %d | %s | %s |" % (
            label, items, hb, t, m * 1000, ratio, rss / 1024, code,
            goal_text if target and target != "failed" else "", target))
    md += ["", "Commands (in %s):" % work, ""] + ["    " + c for c in commands]
    text = "\n".join(md) + "\n"
    with open(os.path.join(out, "peers.md"), "w") as f:
        f.write(text)
    print(text)

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        labels = sorted({r[0] for r in rows}, key=[r[0] for r in rows].index)
        fig, axes = plt.subplots(len(labels), 1, figsize=(8, 2.2 * len(labels)))
        for ax, lab in zip(axes if len(labels) > 1 else [axes], labels):
            rs = [r for r in rows if r[0] == lab and r[7] == 0]
            ax.barh([r[3] for r in rs], [r[4] * 1000 for r in rs],
                    color=["#2a7" if r[3].startswith("basefmt") else "#888" for r in rs])
            ax.set_title(lab, fontsize=9)
            ax.set_xlabel("median ms (lower is better)", fontsize=8)
            ax.tick_params(labelsize=8)
        fig.tight_layout()
        fig.savefig(os.path.join(out, "peers.png"), dpi=110)
    except ImportError:
        print("matplotlib missing: no chart", file=sys.stderr)


if __name__ == "__main__":
    main()
