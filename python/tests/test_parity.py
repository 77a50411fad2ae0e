"""One file, one answer: a collection listed by every route (list, scan,
index with the catalogue, Python's list_many, the cluster) gives the same
archives with the same items and outcomes. The collection holds plain
archives, a self-extractor, a damaged archive, an unrecognised file, a FAT
floppy and a CD image holding archives, and real archives of the corpus
where it is there."""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

import basefmt

from conftest import CLI, DATA, hap, qrk, ufa

CORPUS = Path(os.environ.get("BASEFMT_CORPUS", Path(__file__).parents[3] / "shared" / "corpus"))


def sfx(archive):
    """A program's loader (MZ and 3,000 bytes) with the archive behind it."""
    return b"MZ" + bytes((i * 37 + 11) % 256 for i in range(3000)) + archive


def have(*programs):
    return all(shutil.which(p) for p in programs)


def make_collection(root):
    root.mkdir()
    (root / "a").mkdir()
    (root / "a" / "hello.zip").write_bytes((DATA / "hello.zip").read_bytes())
    (root / "a" / "doom.qrk").write_bytes(qrk([(b"DISK1\\SETUP.EXE", 10, 4, 0x20),
                                               (b"README.TXT", 3, 3, 0x20)]))
    (root / "a" / "keen.hap").write_bytes(hap([(b"KEEN.EXE", 9, 5, 0x20)]))
    (root / "a" / "pk.ufa").write_bytes(ufa([(b"PKZIP.EXE", 8, 6)]))
    (root / "a" / "setup.exe").write_bytes(sfx((DATA / "hello.zip").read_bytes()))
    cut = qrk([(b"ONE.DAT", 5, 5, 0x20), (b"TWO.DAT", 50, 50, 0x20)])
    (root / "a" / "cut.qrk").write_bytes(cut[:-30])
    (root / "a" / "notes.txt").write_bytes(b"not an archive\n")
    if have("mkfs.fat", "mcopy"):
        img = root / "disk.img"
        subprocess.run(["mkfs.fat", "-C", "-F", "12", str(img), "1440"], check=True,
                       capture_output=True)
        for name in ("doom.qrk", "setup.exe", "keen.hap"):
            subprocess.run(["mcopy", "-i", str(img), str(root / "a" / name),
                            "::/" + name.upper()], check=True, capture_output=True)
    if have("genisoimage"):
        src = root.parent / "cd"
        (src / "GAMES").mkdir(parents=True)
        shutil.copy(root / "a" / "pk.ufa", src / "GAMES" / "PK.UFA")
        shutil.copy(DATA / "hello.zip", src / "HELLO.ZIP")
        subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-o", str(root / "cd.iso"), str(src)],
                       check=True, capture_output=True)
    # A few real archives, one of each of some formats.
    picked = 0
    for fmt in ("ARJ", "LHA", "ARC", "CAB", "HA", "ZOO", "RAR"):
        folder = CORPUS / fmt
        if not folder.is_dir():
            continue
        for f in sorted(folder.iterdir()):
            if f.suffix.lower() == "." + fmt.lower() or (fmt == "LHA" and f.suffix.lower() == ".lzh"):
                (root / "real").mkdir(exist_ok=True)
                shutil.copy(f, root / "real" / f.name)
                picked += 1
                break
    return root


def key(file, member, offset, fmt, result, paths):
    return (str(file), tuple(member or ()), offset, fmt, result, tuple(paths))


def from_lines(lines):
    out = set()
    for a in lines:
        if not a.get("format"):
            continue
        out.add(key(a["file"], a.get("member"), a["offset"], a["format"], a.get("result"),
                    [i["path"] for i in a.get("items", [])]))
    return out


def run_cli(*args):
    run = subprocess.run([CLI, *map(str, args)], capture_output=True, check=False)
    assert run.returncode in (0, 1, 2), run.stderr
    return run


def lines_of(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def test_every_route_gives_the_same_archives_items_and_outcomes(tmp_path):
    root = make_collection(tmp_path / "c")
    listing = lines_of(run_cli("list", "-r", "--all", "--jsonl", "-q", root).stdout)
    listed = from_lines(listing)
    # The routes must agree on something worth comparing.
    assert any(k[2] == 3002 for k in listed), "the self-extractor's archive"
    assert any(k[4] == "BadArchive" for k in listed), "the damaged archive"
    if (root / "disk.img").exists():
        assert any(k[0].endswith("disk.img") and k[1] == ("SETUP.EXE",) for k in listed)
    if (root / "cd.iso").exists():
        assert any(k[0].endswith("cd.iso") and k[1] == ("GAMES/PK.UFA",) for k in listed)

    # scan: each of these files holds one archive, so it finds what list does.
    scanned = from_lines(lines_of(run_cli("scan", "-r", "--jsonl", "-q", root).stdout))
    assert scanned == listed

    # index, then the catalogue's archives and items.
    db = tmp_path / "cat.sqlite"
    run_cli("index", "-r", root, "--db", db, "-q")
    con = sqlite3.connect(db)
    catalogued = set()
    for aid, path, member, offset, fmt, result in con.execute(
            "SELECT a.id, f.path, a.member, a.offset, a.format, a.result FROM archives a "
            "JOIN files f ON f.id = a.file_id"):
        paths = [p for (p,) in con.execute("SELECT path FROM items WHERE archive_id = ? ORDER BY seq",
                                           (aid,))]
        catalogued.add(key(path, json.loads(member) if member else None, offset, fmt,
                           None if result == "NeedsListing" else result, paths))
    con.close()
    assert catalogued == listed

    # find prints each item of them, by path.
    found = lines_of(run_cli("find", "--jsonl", "--db", db, "*").stdout)
    assert {(f["file"], tuple(f.get("member", ())), f["offset"], f["path"]) for f in found} == {
        (k[0], k[1], k[2], p) for k in listed for p in k[5]}

    # Python: one dict a file, as list() gives it: a file's first archive
    # (an image's first on it, with its member).
    walked, _ = basefmt.walk([str(root)])
    first = {}
    for a in listing:
        if a.get("format"):
            first.setdefault(a["file"], from_lines([a]).pop())
    many = basefmt.list_many(walked)
    assert {from_lines([a]).pop() for a in many if a.get("format")} == set(first.values())

    # The cluster, on a LocalCluster.
    out = tmp_path / "out"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(Path(basefmt.__file__).parents[1]), os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(root), "--out", str(out),
                          "--workers", "2", "--quiet"],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert run.returncode in (0, 2), run.stderr
    parts = []
    for p in sorted(out.glob("part-*.jsonl")):
        parts += lines_of(p.read_text())
    assert from_lines(parts) == listed
