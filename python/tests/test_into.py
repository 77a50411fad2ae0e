"""basefmt.list/scan(into=True) and `basefmt.cluster --into` give the objects
`basefmt list|scan --into` prints (--no-sfx: the Python package takes no
archive behind a loader)."""

import gzip
import io
import json
import os
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import basefmt
from conftest import as_stable, cli_lines, hap, qrk, ufa
from conftest import without_bytes as _without_bytes


def without_bytes(a):
    return _without_bytes(a) if "items" in a else a  # error objects have no items


def zip_of(members):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name, data in members:
            z.writestr(name, data)
    return b.getvalue()


def make_tree(root: Path):
    """set.tar.gz (archives in folders, a ZIP holding a ZIP holding a QRK),
    a damaged tar, a ZIP with a text file, a file that is neither."""
    root.mkdir(parents=True)
    q = qrk([(b"A.TXT", 10, 10, 0x20), (b"B.TXT", 5, 5, 0x20)])
    inner = zip_of([("deep/IN.QRK", q), ("notes.txt", b"hello")])
    files = {
        "GAMES/ONE.QRK": q,
        "GAMES/TWO.UFA": ufa([(b"X.DAT", 3, 3)]),
        "UTIL/THREE.HAP": hap([(b"Y.DAT", 4, 4, 0x20)]),
        "NEST/OUTER.ZIP": zip_of([("INNER.ZIP", inner), ("README", b"text")]),
        "README.TXT": b"not an archive\n",
    }
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1000000000
            t.addfile(info, io.BytesIO(data))
    (root / "set.tar.gz").write_bytes(gzip.compress(b.getvalue(), mtime=0))
    whole = b.getvalue()
    (root / "cut.tar").write_bytes(whole[: whole.find(b"NEST/OUTER.ZIP") + 100])
    (root / "texts.zip").write_bytes(zip_of([("a.txt", b"a")]))
    (root / "plain.bin").write_bytes(b"\x00\x01nothing")
    return sorted(str(p) for p in root.iterdir())


def test_list_and_scan_into_are_the_clis(tmp_path):
    for f in make_tree(tmp_path / "in"):
        for command, call in (("list", basefmt.list), ("scan", basefmt.scan)):
            ours = [without_bytes(a) for a in call(f, into=True)]
            sfx = ["--no-sfx"] if command == "list" else []  # scan searches anyway
            assert ours == cli_lines(command, "--into", *sfx, "--jsonl", f), (command, f)
    # The gzip layer counts: the tar's members are two layers down, so the
    # QRK in INNER.ZIP needs a depth of 4.
    found = basefmt.list(str(tmp_path / "in" / "set.tar.gz"), into=True, depth=4)
    assert [a.get("member") for a in found] == [
        ["GAMES/ONE.QRK"], ["GAMES/TWO.UFA"], ["UTIL/THREE.HAP"],
        ["NEST/OUTER.ZIP"], ["NEST/OUTER.ZIP", "INNER.ZIP"],
        ["NEST/OUTER.ZIP", "INNER.ZIP", "deep/IN.QRK"]]
    default = basefmt.list(str(tmp_path / "in" / "set.tar.gz"), into=True)
    assert default[-1].get("member") == ["NEST/OUTER.ZIP", "INNER.ZIP"]
    assert found[0]["items"][0]["name_bytes"] == b"A.TXT"
    cut = basefmt.list(str(tmp_path / "in" / "cut.tar"), into=True)
    assert cut[-1]["format"] is None and "damaged tar container" in cut[-1]["error"]


def test_limits_are_the_clis(tmp_path):
    f = make_tree(tmp_path / "in")[2]  # set.tar.gz
    assert f.endswith("set.tar.gz")
    shallow = [without_bytes(a) for a in basefmt.list(f, into=True, depth=2, max_member=1 << 20)]
    assert shallow == cli_lines("list", "--into", "--no-sfx", "--jsonl", "--depth", "2",
                                "--max-member", str(1 << 20), f)
    assert [a.get("member") for a in shallow][-1] == ["NEST/OUTER.ZIP"]  # gzip, then tar
    tiny = basefmt.list(f, into=True, max_member=100)
    assert any("member limit" in a.get("error", "") for a in tiny)


def test_the_cluster_lists_into_containers_as_the_cli(tmp_path):
    make_tree(tmp_path / "in")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(Path(basefmt.__file__).parents[1]), os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(tmp_path / "in"),
                          "--out", str(tmp_path / "out"), "--into", "--workers", "1", "--quiet"],
                         capture_output=True, env=env, check=False, timeout=120)
    assert run.returncode == 2, run.stderr  # the cut tar
    lines = []
    for part in sorted((tmp_path / "out").glob("part-*.jsonl")):
        lines += [json.loads(line) for line in part.read_text().splitlines()]
    cli = cli_lines("list", "-r", "--all", "--into", "--no-sfx", "--jsonl", "--summary-json",
                    "-q", tmp_path / "in")
    assert lines == [as_stable(o) for o in cli[:-1]]
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    for k in ("files", "archives", "formats", "items", "unrecognised"):
        assert summary[k] == cli[-1][k], k
