#!/usr/bin/python3
"""How far `basefmt scan` can be trusted, and how fast it is.

1. Phantoms: archives reported in sets of real files that hold none (the
   machine's /usr/bin, /usr/lib, Wine's Windows DLLs, documentation, random
   bytes), per GB scanned.
2. Archives found: real archives from the corpus placed on a FAT floppy
   (mkfs.fat + mcopy), in an ISO image (genisoimage and xorriso) and at
   random offsets of a raw disk image of random bytes (some of them split in
   two by other bytes: fragmented, counted apart). An archive counts as
   found complete when it is reported at its place with the items it lists
   alone.
3. Speed: the raw image, a file of random bytes and /usr/bin scanned, against
   `grep -c -F` of one signature and `cat > /dev/null` over the same bytes
   (page cache warm, medians); the build under test both with its default
   search (Hyperscan where built in and usable) and with the portable loop
   (BASEFMT_SEARCH=portable).
4. One large file on several workers: a raw image of --large-mib (1 GiB)
   built as in 2, scanned with -j 1 and -j 4 (output into a regular file),
   beside the floor: the same signature search over the same chunks on as
   many threads with nothing judged (basefmt_search_floor, built beside
   the tests in build/bench). Target: -j 4 at least twice the rate of the
   build before at -j 1, and within 1.3x the floor's time at -j 4.
5. Chains: LHArc and ARC headers one after another whose last member's data
   runs past the end, 2,000 to 64,000 headers: the time must grow linearly.

Each lister given with --basefmt (and --before, the builds to compare with:
OLD or NAME=OLD, as often as wanted)
runs side by side on the same files. TZ=UTC.

    /usr/bin/python3 bench/scan.py [--basefmt build/basefmt] [--before OLD] \
        [--image-mib 256] [--random-mib 1024] [--large-mib 1024] [--runs 3] \
        [--search-floor build/bench/basefmt_search_floor] [--out bench/results] \
        [--only-large]
"""
import argparse
import collections
import glob
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.environ.get("BASEFMT_CORPUS", os.path.join(HERE, "..", "..", "shared", "corpus"))


def run(cmd, timeout=None, **kw):
    return subprocess.run(cmd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=timeout, **kw)


def scan_json(basefmt, paths, recursive=False):
    """The archives `scan --jsonl` reports: [(file, offset, format, items, result)]."""
    cmd = [basefmt, "scan", "--jsonl", "-q", "-j", "4"] + (["-r"] if recursive else []) + paths
    out = run(cmd).stdout
    found = []
    for line in out.splitlines():
        try:
            a = json.loads(line)
        except ValueError:
            continue
        if a.get("format"):
            found.append((a["file"], a["offset"], a["format"],
                          tuple(i.get("name_hex", "") for i in a["items"]), a["result"]))
    return found


def tree_bytes(paths):
    total = 0
    for p in paths:
        for root, _, files in os.walk(p):
            for f in files:
                fp = os.path.join(root, f)
                if os.path.isfile(fp) and not os.path.islink(fp):
                    total += os.path.getsize(fp)
    return total


def placed_archives(basefmt, limit):
    """Small real archives of the formats the search finds, each with its
    listing alone: [(path, bytes, format, names)]."""
    picks = []
    for tag, pattern in (("ZIP", "ZIP/*.zip"), ("LHA", "LHA/*.lzh"), ("ARJ", "ARJ/*.arj"),
                         ("CAB", "CAB/*.cab"), ("ACE", "ACE/*.ace"), ("RAR", "RAR/*.rar"),
                         ("ARC", "ARC/*.arc"), ("HA", "HA/*.ha"), ("SQZ", "SQZ/*.sqz"),
                         ("LIM", "LIM/*.lim"), ("BSA", "BSA/*.bsa")):
        for p in sorted(glob.glob(os.path.join(CORPUS, pattern))):
            if os.path.getsize(p) > 256 * 1024:
                continue
            a = json.loads(run([basefmt, "list", "--json", p]).stdout or "{}")
            arcs = a.get("archives", [])
            if not arcs or arcs[0].get("format") != tag or arcs[0].get("result") != "NoMoreItems":
                continue
            if not arcs[0]["items"]:
                continue
            names = tuple(i.get("name_hex", "") for i in arcs[0]["items"])
            picks.append((p, open(p, "rb").read(), tag, names))
    random.Random(3).shuffle(picks)
    return picks[:limit]


def judge_images(found, placed_by_key):
    """Placed archives found with all their items (by format and names), of
    them reported damaged (a walk that runs into the bytes behind), and the
    other reports."""
    want = collections.Counter(placed_by_key)
    names_of = {}
    for tag, names in want:
        names_of.setdefault((tag, len(names)), set()).add(names)

    def placed(f):  # the longest placed listing this report begins with, if any
        # Longest first: archives whose names begin another's (the same tree
        # packed with and without a directory entry) are told apart.
        for (tag, n), options in sorted(names_of.items(), key=lambda kv: -kv[0][1]):
            if tag == f[2] and f[3][:n] in options:
                return (tag, f[3][:n])
        return (f[2], f[3])
    got = collections.Counter(placed(f) for f in found)
    clean = collections.Counter(placed(f) for f in found if f[4] == "NoMoreItems")
    complete = sum(min(n, got[k]) for k, n in want.items())
    damaged = complete - sum(min(n, clean[k]) for k, n in want.items())
    extra = sum(n for k, n in got.items() if k not in want)
    return complete, damaged, extra


def fat_floppy(work, picks):
    img = os.path.join(work, "floppy.img")
    if not shutil.which("mkfs.fat") or not shutil.which("mcopy"):
        return None, []
    if os.path.exists(img):
        os.remove(img)
    subprocess.run(["mkfs.fat", "-C", img, "1440"], stdout=subprocess.DEVNULL, check=True)
    keys, room = [], 1400 * 1024
    for i, (p, b, tag, names) in enumerate(picks):
        if len(b) > room:
            continue
        name = "F%03d.BIN" % i
        r = subprocess.run(["mcopy", "-i", img, p, "::" + name], stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            keys.append((tag, names))
            room -= (len(b) + 511) // 512 * 512
    return img, keys


def iso_image(work, picks, tool):
    d = os.path.join(work, "iso-tree")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    keys = []
    for i, (p, b, tag, names) in enumerate(picks):
        shutil.copy(p, os.path.join(d, "F%03d.BIN" % i))
        keys.append((tag, names))
    img = os.path.join(work, tool + ".iso")
    if tool == "genisoimage":
        cmd = ["genisoimage", "-quiet", "-o", img, d]
    else:
        cmd = ["xorriso", "-as", "mkisofs", "-quiet", "-o", img, d]
    if not shutil.which(cmd[0]):
        return None, []
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return img, keys


def raw_image(work, picks, mib, count, fragmented_share=0.1, seed=11):
    """Random bytes with `count` archives at random offsets; a share of them
    split in two by 4 KiB of other bytes. Returns the path, the whole
    archives' (offset, format, names) and the number fragmented."""
    rng = random.Random(seed)
    size = mib << 20
    img = os.path.join(work, "raw-%d.img" % mib)
    chosen = [picks[i % len(picks)] for i in range(count)]
    slot = size // (count + 1)
    whole, frag = [], 0
    with open(img, "wb") as f:
        pos = 0
        for k, (p, b, tag, names) in enumerate(chosen):
            start = k * slot + rng.randrange(max(1, slot - len(b) - 8192))
            f.write(rng.randbytes(start - pos))
            if rng.random() < fragmented_share and len(b) > 64:
                cut = len(b) // 2
                f.write(b[:cut] + rng.randbytes(4096) + b[cut:])
                frag += 1
                pos = start + len(b) + 4096
            else:
                f.write(b)
                whole.append((start, tag, names))
                pos = start + len(b)
        f.write(rng.randbytes(size - pos))
    return img, whole, frag


def brief(exe):
    """scan's one-line output: --brief where the build has it (older ones
    print one line per archive anyway)."""
    helptext = run([exe, "scan", "--help"]).stdout.decode(errors="replace")
    return ["--brief"] if "--brief" in helptext else []


def median_time(cmd, runs, shell=False, timeout=None, env=None):
    ts = []
    for _ in range(runs):
        t0 = time.perf_counter()
        try:
            # Into a pipe: GNU grep stops at its first match when its output
            # is /dev/null.
            subprocess.run(cmd, env=env or ENV, shell=shell, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        ts.append(time.perf_counter() - t0)
    return statistics.median(ts)


def median_time_to_file(cmd, runs, out_path, env=None):
    """Medians of wall times with the output into a regular file, as a user
    keeps a scan's report."""
    ts = []
    for _ in range(runs):
        with open(out_path, "wb") as out:
            t0 = time.perf_counter()
            subprocess.run(cmd, env=env or ENV, stdout=out, stderr=subprocess.DEVNULL)
            ts.append(time.perf_counter() - t0)
    return statistics.median(ts)


def same_output(cmds):
    """Whether every command writes the same bytes (stdout and stderr)."""
    seen = set()
    for cmd in cmds:
        r = subprocess.run(cmd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen.add((r.returncode, r.stdout, r.stderr))
    return len(seen) == 1


def lha_chain(n):
    """One byte, then n LHArc level-0 headers (method -lh0-, no data) whose
    last member claims 1 MiB of data that is not there."""
    out = bytearray(b"\x00")
    for i in range(n):
        name = b"F%05d" % i
        packed = (1 << 20) if i == n - 1 else 0
        body = b"-lh0-" + struct.pack("<IIHHBB", packed, packed, 0x6000, 0x1C8F, 0x20, 0)
        body += bytes([len(name)]) + name + b"\x00\x00"
        out += bytes([len(body), sum(body) & 0xFF]) + body
    return bytes(out)


def arc_chain(n):
    """One byte, then n ARC headers (method 2, no data), the last claiming
    1 MiB of data that is not there."""
    out = bytearray(b"\x00")
    for i in range(n):
        name = (b"F%05d" % i).ljust(13, b"\x00")
        packed = (1 << 20) if i == n - 1 else 0
        out += b"\x1a\x02" + name + struct.pack("<IHHHI", packed, 0x1C8F, 0x6000, 0, packed)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--before", action="append", default=[],
                    help="an older basefmt to compare with (NAME=PATH to name it)")
    ap.add_argument("--image-mib", type=int, default=256)
    ap.add_argument("--archives", type=int, default=100)
    ap.add_argument("--random-mib", type=int, default=1024,
                    help="size of the file of random bytes of the speed table")
    ap.add_argument("--large-mib", type=int, default=1024,
                    help="size of the raw image scanned on several workers")
    ap.add_argument("--search-floor",
                    help="basefmt_search_floor (default: bench/ beside --basefmt)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default="bench/results")
    ap.add_argument("--work", help="scratch folder (default: a fresh one)")
    ap.add_argument("--skip-sets", action="store_true", help="no phantom sets (quick)")
    ap.add_argument("--skip-chains", action="store_true", help="no chains of headers (quick)")
    ap.add_argument("--only-large", action="store_true",
                    help="only the large file on several workers (4. above)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    listers = [("after", os.path.abspath(args.basefmt))]
    for i, b in enumerate(args.before):
        name, _, path = b.rpartition("=") if "=" in b else ("before" if i == 0 else
                                                            "before %d" % (i + 1), "", b)
        listers.insert(i, (name, os.path.abspath(path)))
    work = args.work or tempfile.mkdtemp(prefix="bfscan-")
    os.makedirs(work, exist_ok=True)
    md = ["# scan: phantoms, archives found, speed", "",
          "Machine: %d cores; `%s`" % (os.cpu_count(), " ".join(os.uname())), ""]

    # 1. Phantoms in files that hold no archive of these formats.
    rnd = os.path.join(work, "random")
    os.makedirs(rnd, exist_ok=True)
    rng = random.Random(5)
    for i in range(64):
        p = os.path.join(rnd, "r%02d.bin" % i)
        if not os.path.exists(p):
            with open(p, "wb") as f:
                f.write(rng.randbytes(8 << 20))
    sets = [("/usr/bin", ["/usr/bin"]),
            ("/usr/lib/x86_64-linux-gnu", ["/usr/lib/x86_64-linux-gnu"]),
            ("Wine DLLs", sorted(glob.glob("/usr/lib/*/wine/*-windows"))),
            ("/usr/share/doc", ["/usr/share/doc"]),
            ("random bytes (512 MiB)", [rnd])]
    if not args.skip_sets and not args.only_large:
        md += ["## Phantoms in files that hold none", "",
               "| set | GB | " + " | ".join("%s: reported (at 0 / inside), per GB" % n
                                            for n, _ in listers) + " |",
               "|---|---|" + "---|" * len(listers)]
        for name, paths in sets:
            paths = [p for p in paths if os.path.isdir(p)]
            if not paths:
                continue
            gb = tree_bytes(paths) / 1e9
            cells = []
            for lname, exe in listers:
                found = scan_json(exe, paths, recursive=True)
                at0 = sum(1 for f in found if f[1] == 0)
                inside = len(found) - at0
                cells.append("%d (%d / %d), %.1f inside per GB" % (len(found), at0, inside,
                                                                   inside / gb if gb else 0))
                kinds = collections.Counter(f[2] for f in found if f[1] != 0)
                print(lname, name, len(found), dict(kinds))
            md.append("| %s | %.2f | %s |" % (name, gb, " | ".join(cells)))
        md += ["", "Archives reported at offset 0 are the readers' own answer there, as `list` "
               "gives it (real archives among the files, or a reader's recognition); inside "
               "a file, every report is a phantom.", ""]

    # 2. Archives placed in images.
    picks = placed_archives(listers[-1][1], 200)
    if not args.only_large:
        md += ["## Archives found", "",
               "%d real archives of %d formats from the corpus." % (
                   len(picks), len(set(p[2] for p in picks))), "",
               "| image | placed | " + " | ".join(
                   "%s: found with all items (of them damaged or with more) / other reports" % n
                   for n, _ in listers) + " |",
               "|---|---|" + "---|" * len(listers)]
        images = []
        img, keys = fat_floppy(work, picks)
        if img:
            images.append(("FAT floppy, 1.44 MB (mkfs.fat + mcopy)", img, keys))
        for tool in ("genisoimage", "xorriso"):
            img, keys = iso_image(work, picks[:120], tool)
            if img:
                images.append(("ISO (%s)" % tool, img, keys))
        for name, img, keys in images:
            cells = []
            for lname, exe in listers:
                complete, damaged, extra = judge_images(scan_json(exe, [img]), keys)
                cells.append("%d (%d) / %d" % (complete, damaged, extra))
            md.append("| %s | %d | %s |" % (name, len(keys), " | ".join(cells)))
        raw, whole, frag = raw_image(work, picks, args.image_mib, args.archives)
        cells = []
        for lname, exe in listers:
            found = scan_json(exe, [raw])
            at = {(f[1], f[2]): f for f in found}
            hits = [(at[(off, tag)], names) for off, tag, names in whole
                    if (off, tag) in at and at[(off, tag)][3][:len(names)] == names]
            damaged = sum(1 for h, names in hits
                          if h[4] != "NoMoreItems" or len(h[3]) != len(names))
            wanted = {(off, tag) for off, tag, _ in whole}
            others = sum(1 for k in at if k not in wanted)
            cells.append("%d of %d whole (%d) / %d" % (len(hits), len(whole), damaged, others))
        md.append("| raw disk image, %d MiB of random bytes, %d archives (%d fragmented) | %d | %s |"
                  % (args.image_mib, args.archives, frag, args.archives, " | ".join(cells)))
        md += ["", "Damaged or with more: found at its place with all its items, but the reader's "
               "walk ran on into the bytes behind it (formats without an end mark: ACE, RAR, HA, "
               "...), listing them as further items or as damage. Other "
               "reports are archives found besides the placed ones (fragments of the fragmented "
               "ones, archives inside archives, phantoms).", ""]

        # 3. Speed on the raw image, random bytes and /usr/bin.
        rndfile = os.path.join(work, "random-%d.bin" % args.random_mib)
        if not os.path.exists(rndfile):
            rng = random.Random(13)
            with open(rndfile, "wb") as f:
                for _ in range(args.random_mib):
                    f.write(rng.randbytes(1 << 20))
        portable = dict(ENV, BASEFMT_SEARCH="portable")
        sig, label = "PK\x03\x04", "PK\\x03\\x04"
        inputs = [("raw image", raw, os.path.getsize(raw), False),
                  ("random bytes", rndfile, os.path.getsize(rndfile), False)]
        if os.path.isdir("/usr/bin"):
            inputs.append(("/usr/bin", "/usr/bin", tree_bytes(["/usr/bin"]), True))
        md += ["## Speed (MiB/s, medians of %d runs, page cache warm)" % args.runs, "",
               "| command | " + " | ".join("%s (%.0f MiB)" % (name, size / (1 << 20))
                                          for name, _, size, _ in inputs) + " |",
               "|---|" + "---|" * len(inputs)]
        commands = []
        for lname, exe in listers:
            commands.append(("basefmt scan (%s)" % lname, exe, None))
            if lname == "after":
                commands.append(("basefmt scan (%s, portable search)" % lname, exe, portable))
        cells = {c[0]: [] for c in commands}
        cells["grep -c -a -F " + label] = []
        cells["cat > /dev/null"] = []
        for name, path, size, tree in inputs:
            if tree:
                run(["sh", "-c", "find '%s' -type f -exec cat {} + > /dev/null" % path])
            else:
                run(["cat", path])  # into the page cache
            mib = size / (1 << 20)
            for cname, exe, env in commands:
                cmd = [exe, "scan"] + brief(exe) + ["-q"] + (["-r"] if tree else []) + [path]
                t = median_time(cmd, args.runs, env=env)
                cells[cname].append(mib / t)
            grep = ["grep", "-c", "-a", "-F"] + (["-r"] if tree else []) + [sig, path]
            cells["grep -c -a -F " + label].append(mib / median_time(grep, args.runs))
            cat = ("find '%s' -type f -exec cat {} + > /dev/null" % path if tree
                   else "cat '%s' > /dev/null" % path)
            cells["cat > /dev/null"].append(mib / median_time(cat, args.runs, shell=True))
        for cname, row in cells.items():
            md.append("| %s | %s |" % (cname, " | ".join("%.0f" % v for v in row)))
        md += ["", "Default search: Hyperscan where the build has it and the CPU runs it (files "
               "of 8 MiB and more, 1 MiB once compiled), else the portable loop; "
               "BASEFMT_SEARCH=portable forces the "
               "loop. /usr/bin is scanned with -r (worker threads), grep with -r. A single file "
               "is searched by one thread per core (the default -j) where the build shares the "
               "search out (see the next table for -j 1 and -j 4).", ""]

    # 4. One large file on several workers.
    floor = args.search_floor or os.path.join(os.path.dirname(os.path.abspath(args.basefmt)),
                                              "bench", "basefmt_search_floor")
    large, _, _ = raw_image(work, picks, args.large_mib, args.archives * 4)
    run(["cat", large])  # into the page cache
    outp = os.path.join(work, "large-scan.out")
    mib = os.path.getsize(large) / (1 << 20)
    rows = []
    for lname, exe in listers:
        for jobs in (1, 4):
            rows.append(("basefmt scan -j %d (%s)" % (jobs, lname), jobs, lname,
                         [exe, "scan", "-j", str(jobs), large]))
    if os.path.exists(floor):
        for jobs in (1, 4):
            rows.append(("search alone, %d thread%s (floor)" % (jobs, "s" if jobs > 1 else ""),
                         jobs, "floor", [floor, "-j", str(jobs), large]))
    # Interleaved: each round times every row once.
    times = {r[0]: [] for r in rows}
    for _ in range(args.runs):
        for label, _, _, cmd in rows:
            times[label].append(median_time_to_file(cmd, 1, outp))
    t = {label: statistics.median(v) for label, v in times.items()}
    base = t.get("basefmt scan -j 1 (%s)" % listers[0][0])
    fl4 = t.get("search alone, 4 threads (floor)")
    identical = same_output([r[3] for r in rows if r[2] == "after"])
    md += ["## One large file on several workers (%d MiB raw image, %d archives placed)" % (
               args.large_mib, args.archives * 4), "",
           "| command | seconds | MiB/s | rate vs %s -j 1 | time vs the floor at 4 threads |" %
           listers[0][0], "|---|---|---|---|---|"]
    for label, jobs, lname, _ in rows:
        md.append("| %s | %.3f | %.0f | %s | %s |" % (
            label, t[label], mib / t[label], "%.2f" % (base / t[label]) if base else "",
            "%.2f" % (t[label] / fl4) if fl4 else ""))
    after4 = t.get("basefmt scan -j 4 (after)")
    if after4 and base and fl4:
        md += ["", "Target: -j 4 at least 2x the rate of %s -j 1: %.2fx (%s); within 1.3x the "
               "floor: %.2fx (%s). Output of -j 1 and -j 4 identical: %s." % (
                   listers[0][0], base / after4, "met" if base / after4 >= 2 else "not met",
                   after4 / fl4, "met" if after4 / fl4 <= 1.3 else "not met",
                   "yes" if identical else "NO")]
    md.append("")

    # 5. Chains of headers.
    if not args.only_large:
        md += ["## Chains of headers whose last member runs past the end", "",
               "| headers | " + " | ".join("%s %s s" % (k, n) for k in ("LHA", "ARC")
                                          for n, _ in listers) + " |",
               "|---|" + "---|" * (2 * len(listers))]
    skip_chains = args.skip_chains or args.only_large
    for n in () if skip_chains else (2000, 4000, 8000, 16000, 32000, 64000):
        cells = []
        for make, name in ((lha_chain, "lha"), (arc_chain, "arc")):
            p = os.path.join(work, "chain-%s-%d.bin" % (name, n))
            with open(p, "wb") as f:
                f.write(make(n))
            for lname, exe in listers:
                t = median_time([exe, "scan"] + brief(exe) + ["-q", p], 1, timeout=120)
                cells.append("%.3f" % t if t is not None else "> 120")
        md.append("| %d | %s |" % (n, " | ".join(cells)))
    md.append("")

    text = "\n".join(md)
    with open(os.path.join(args.out, "scan-large.md" if args.only_large else "scan.md"),
              "w") as f:
        f.write(text)
    print(text)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
