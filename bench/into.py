#!/usr/bin/python3
"""`basefmt list -r --into` on a CD image against extracting it first: a
650 MB ISO (genisoimage, Joliet and Rock Ridge) holding 2,000 archives made
by zip, arj and lha (stored, about 320 KB each, in 40 folders), listed

  - in one pass: `basefmt list -r --into --jsonl -q cd.iso`, at -j 1 and at
    the default (the image's members listed on every core)
  - the way without --into: `7zz x cd.iso` into a scratch folder, then
    `basefmt list -r --jsonl -q` over it (each step timed; their sum)

Wall time (median of --runs) and peak RSS (GNU time's %M, the larger of the
two steps) per way; the archives found must be the same 2,000. The image and
its archives are kept in --work between runs (--maker picks genisoimage or
xorriso). Then two bounds:

  - a hostile FAT16 image of 16 MiB: 16,896 directory entries whose chains
    all lead to a cluster that points at itself, each claiming 4 GiB:
    `basefmt list --into` must take time in proportion to the entries;
  - eight members of 64 MiB in a .tgz under `--max-member 64M`: the peak
    RSS of `basefmt scan --into` against the same with eight tiny members.

Every output goes into a regular file in --work.

    TZ=UTC /usr/bin/python3 bench/into.py [--basefmt build/basefmt] [--before OLD] [--runs 3]
        [--work DIR] [--maker genisoimage|xorriso]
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


def make(work, maker):
    iso = os.path.join(work, f"cd-{maker}.iso")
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
    tool = ["genisoimage"] if maker == "genisoimage" else ["xorriso", "-as", "mkisofs"]
    subprocess.run([*tool, "-quiet", "-J", "-R", "-o", iso, tree], check=True, env=ENV)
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


def le16(b, at):
    return b[at] | b[at + 1] << 8


CLAIMED = 200 << 20  # below the default --max-member, so each file is read


def hostile_fat(work):
    """16 MiB FAT16, the root and 32 directories full: 16,896 entries."""
    img = os.path.join(work, "loops.img")
    if os.path.exists(img):
        return img
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "4", "-r", "512", img, "16384"],
                   check=True, env=ENV, stdout=subprocess.DEVNULL)
    b = bytearray(open(img, "rb").read())
    bps, spc, reserved, fats = le16(b, 11), b[13], le16(b, 14), b[16]
    fat_at = reserved * bps
    root_at = fat_at + fats * le16(b, 22) * bps
    data_at = root_at + 512 * 32
    cluster = bps * spc
    put16 = lambda at, v: b.__setitem__(slice(at, at + 2), (v & 0xFFFF).to_bytes(2, "little"))
    put32 = lambda at, v: b.__setitem__(slice(at, at + 4), v.to_bytes(4, "little"))
    at_cluster = lambda c: data_at + (c - 2) * cluster
    put16(fat_at + 4, 2)  # cluster 2 points at itself
    n = 0

    def entry(at, name, attr, first, size):
        b[at:at + 11] = name.encode()
        b[at + 11] = attr
        put16(at + 26, first)
        put32(at + 28, size)

    def files(at, start, count):
        nonlocal n
        for i in range(start, count):
            entry(at + 32 * i, f"F{n:05d}  BIN", 0x20, 2, CLAIMED)
            n += 1

    per_dir = 512 * 32 // cluster
    free = (len(b) - data_at) // cluster + 1
    for d in range(32):
        first = free - per_dir + 1
        for c in range(first, first + per_dir):
            put16(fat_at + 2 * c, c + 1 if c + 1 < first + per_dir else 0xFFFF)
        free = first - 1
        entry(root_at + 32 * d, f"D{d:05d}  BIN", 0x10, first, 0)
        files(at_cluster(first), 0, 512)
    files(root_at, 32, 512)
    assert n + 32 == 16896
    with open(img, "wb") as f:
        f.write(b)
    return img


def large_members(work):
    """(eight 64 MiB members, eight tiny ones) as .tgz, sparse on disk before."""
    big, small = os.path.join(work, "big.tgz"), os.path.join(work, "small.tgz")
    if not os.path.exists(big):
        for name, size in (("big", 64 << 20), ("small", 2)):
            d = os.path.join(work, name)
            os.makedirs(d, exist_ok=True)
            for i in range(8):
                with open(os.path.join(d, f"m{i}.bin"), "wb") as f:
                    f.truncate(size)
            subprocess.run(f"tar cf - {name} | gzip -1 > {name}.tgz", shell=True, check=True,
                           cwd=work, env=ENV)
            shutil.rmtree(d)
    return big, small


def archives_in(lines):
    return sum(1 for line in lines.splitlines() if json.loads(line).get("format"))


def builds(a):
    """(name, path) of the build under test, then those given with --before."""
    out = [("basefmt", a.basefmt)]
    for b in a.before:
        name, _, path = b.rpartition("=")
        out.append((name or f"before{len(out)}", path))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--before", action="append", default=[],
                    help="an earlier build to time beside it (PATH or NAME=PATH; repeatable)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "basefmt-bench-into"))
    ap.add_argument("--maker", choices=("genisoimage", "xorriso"), default="genisoimage")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    iso = make(a.work, a.maker)
    size = os.path.getsize(iso)

    # Each build under test at -j 1 and at its default (every core: the
    # members of the one file named are listed on all of them).
    ways = [(f"`{name} list -r --into -j 1`", [b, "list", "-r", "--into", "--jsonl", "-q", "-j", "1", iso])
            for name, b in builds(a)]
    ways += [(f"`{name} list -r --into`", [b, "list", "-r", "--into", "--jsonl", "-q", iso])
             for name, b in builds(a)]
    into = {label: [] for label, _ in ways}
    extract, listing = [], []
    outputs = {}
    for _ in range(a.runs):
        for label, cmd in ways:
            out = os.path.join(a.work, "into.jsonl")
            with open(out, "wb") as f:
                into[label].append(timed(cmd, f))
            text = open(out).read()
            found_into = archives_in(text)
            assert found_into == ARCHIVES, (label, found_into)
            outputs.setdefault(cmd[0], set()).add(text)
        x = os.path.join(a.work, "x")
        shutil.rmtree(x, ignore_errors=True)
        extract.append(timed(["7zz", "x", "-bd", "-y", f"-o{x}", iso]))
        out2 = os.path.join(a.work, "extracted.jsonl")
        with open(out2, "wb") as f:
            listing.append(timed([a.basefmt, "list", "-r", "--jsonl", "-q", x], f))
        found_x = archives_in(open(out2).read())
        shutil.rmtree(x, ignore_errors=True)
    assert found_x == ARCHIVES, found_x
    for b, texts in outputs.items():  # the same bytes at every -j
        assert len(texts) == 1, f"{b}: the output differs between -j 1 and the default"
    same = len({t for texts in outputs.values() for t in texts}) == 1

    med = lambda runs: statistics.median(s for s, _ in runs)
    peak = lambda runs: max(r for _, r in runs)
    print(f"ISO ({a.maker}) of {size / 1e6:.0f} MB, {ARCHIVES} archives (zip, arj, lha), "
          f"median of {a.runs} runs, {os.cpu_count()} cores")
    print("| way | seconds | peak RSS |")
    print("|---|---|---|")
    floor = med(extract) + med(listing)
    for label, _ in ways:
        print(f"| {label} | {med(into[label]):.3f} | {peak(into[label]) / 1024:.0f} MiB |")
    print(f"| `7zz x` | {med(extract):.3f} | {peak(extract) / 1024:.0f} MiB |")
    print(f"| then `basefmt list -r` | {med(listing):.3f} | {peak(listing) / 1024:.0f} MiB |")
    print(f"| `7zz x` + `basefmt list -r` | {floor:.3f} | "
          f"{max(peak(extract), peak(listing)) / 1024:.0f} MiB |")
    best = med(into[ways[-1][0]]) if len(builds(a)) == 1 else med(into[f"`{builds(a)[0][0]} list -r --into`"])
    print(f"\n`{builds(a)[0][0]} list -r --into` is {floor / best:.1f}x faster than extracting first "
          f"(target: at least 2x); the output is the same bytes at every -j"
          + ("" if len(outputs) == 1 else
             " and in every build" if same else ", but the builds' outputs differ") + ".")

    loops = hostile_fat(a.work)
    out = os.path.join(a.work, "loops.out")
    runs = []
    for _ in range(a.runs):
        with open(out, "wb") as f:
            runs.append(timed([a.basefmt, "list", "--into", loops], f))
    print()
    print("| bound | seconds | peak RSS |")
    print("|---|---|---|")
    print(f"| looping FAT16, 16,896 entries: `list --into` | {med(runs):.2f} | "
          f"{peak(runs) / 1024:.0f} MiB |")
    big, small = large_members(a.work)
    for label, path in (("8 x 2 bytes", small), ("8 x 64 MiB", big)):
        runs = []
        for _ in range(a.runs):
            with open(out, "wb") as f:
                runs.append(timed([a.basefmt, "scan", "--into", "--max-member", "64M", path], f))
        print(f"| {label}, `scan --into --max-member 64M` | {med(runs):.2f} | "
              f"{peak(runs) / 1024:.0f} MiB |")


if __name__ == "__main__":
    main()
