"""The catalogue from Python: a cluster scan's partitions loaded with
`basefmt index --from-jsonl` give the same catalogue as `basefmt index -r`,
and the catalogue reads as plain SQLite with the standard sqlite3 module."""

import os
import sqlite3
import subprocess
import sys
from pathlib import Path

import basefmt
from conftest import CLI, hap, qrk, ufa


def make_collection(root: Path, n: int):
    kinds = [
        lambda i: qrk([(b"Q%d.TXT" % i, i, 1, 0x20), (b"SETUP.EXE", 0, 0, 0x20)]),
        lambda i: ufa([(b"U%d" % i, 7, 0), (b"V", 1, 1)]),
        lambda i: hap([(b"H%d" % i, 9, 4, 0x20)]),
        lambda i: qrk([(b"A", 3, 3, 0x20), (b"B", 3, 3, 0x20)])[:-2],  # damaged
        lambda i: b"plain text %d\n" % i,
    ]
    for i in range(n):
        d = root / f"d{i % 4}"
        d.mkdir(parents=True, exist_ok=True)
        (d / f"f{i:04d}.bin").write_bytes(kinds[i % len(kinds)](i))
    (root / "d0" / "loop").symlink_to("..")
    (root / "d1" / "gone.arj").symlink_to("nowhere")  # a walk error


def dump(db: Path, root: Path):
    """Every row without its id, paths relative to the root."""
    con = sqlite3.connect(db)
    strip = lambda row: tuple(v.replace(str(root), "") if isinstance(v, str) else v for v in row)
    out = [strip(r) for r in con.execute(
        "SELECT path, size, mtime_ns, listed_with, error IS NOT NULL FROM files ORDER BY path")]
    out += [strip(r) for r in con.execute(
        "SELECT f.path, a.offset, a.format, a.result, a.item_count, a.charset FROM archives a "
        "JOIN files f ON f.id = a.file_id ORDER BY f.path, a.offset")]
    out += [strip(r) for r in con.execute(
        "SELECT f.path, i.seq, i.name, i.path, i.name_bytes, i.name_key, i.path_key, i.size, "
        "i.packed, i.dos_datetime, i.datetime, i.attr, i.encrypted FROM items i JOIN archives a "
        "ON a.id = i.archive_id JOIN files f ON f.id = a.file_id ORDER BY f.path, i.seq")]
    con.close()
    return out


def index(*args):
    return subprocess.run([CLI, "index", "-q", *map(str, args)], capture_output=True, text=True)


def test_a_cluster_scan_loads_into_the_same_catalogue(tmp_path):
    root = tmp_path / "in"
    make_collection(root, 25)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(Path(basefmt.__file__).parents[1]), os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(root), "--out",
                          str(tmp_path / "out"), "--workers", "2", "--partitions", "3", "--quiet"],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert run.returncode == 2, run.stderr  # damaged archives and the dangling link
    assert len(list((tmp_path / "out").glob("part-*.jsonl"))) >= 3

    loaded, walked = tmp_path / "loaded.sqlite", tmp_path / "walked.sqlite"
    r = index("--from-jsonl", tmp_path / "out", "--db", loaded)
    assert r.returncode == 0, r.stderr
    r = index("-r", root, "--db", walked)
    assert r.returncode == 2, r.stderr  # the dangling link
    assert dump(loaded, root) == dump(walked, root)
    rows = dump(walked, root)
    assert ("/d1/gone.arj", 0, 0, "charset=auto/CP437;scan=0;sfx=1", 1) in rows
    assert not any(r[0] == "/d0/loop" for r in rows), "a folder not walked again is no file"


def test_the_catalogue_is_plain_sqlite(tmp_path):
    root = tmp_path / "in"
    make_collection(root, 10)
    db = tmp_path / "c.sqlite"
    assert index("-r", root, "--db", db).returncode == 2
    con = sqlite3.connect(db)
    # The README's examples.
    assert dict(con.execute("SELECT format, count(*) FROM archives GROUP BY format")) == {
        "QRK": 4, "UFA": 2, "HAP": 2}
    hits = con.execute(
        "SELECT f.path, i.name FROM items i JOIN archives a ON a.id = i.archive_id "
        "JOIN files f ON f.id = a.file_id WHERE i.name_key = ? ORDER BY f.path",
        ("setup.exe",)).fetchall()
    assert [Path(p).name for p, _ in hits] == ["f0000.bin", "f0005.bin"]
    assert con.execute("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'setup'").fetchone() == (2,)
    assert con.execute("SELECT count(*) FROM archives WHERE result = 'BadArchive'").fetchone() == (2,)
