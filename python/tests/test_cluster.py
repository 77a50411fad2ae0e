"""The cluster scan on a LocalCluster of two worker processes over loopback:
every file once in the partitions, also when a worker is killed mid-scan."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from distributed import Client, LocalCluster

import basefmt
from basefmt import cluster
from conftest import cli_lines, hap, qrk, ufa


def make_collection(root: Path, n: int) -> list[str]:
    """n files in nested folders: archives of three formats, damaged ones,
    plain files, a link loop and a dangling link."""
    kinds = [
        lambda i: qrk([(b"Q%d.TXT" % i, i, 1, 0x20), (b"DIR", 0, 0, 0x10)]),
        lambda i: ufa([(b"U%d" % i, 7, 0), (b"V", 1, 1)]),
        lambda i: hap([(b"H%d" % i, 9, 4, 0x20)]),
        lambda i: qrk([(b"A", 3, 3, 0x20), (b"B", 3, 3, 0x20)])[:-2],  # damaged
        lambda i: b"plain text %d\n" % i,
    ]
    for i in range(n):
        d = root / f"d{i % 7}" / f"e{i % 3}"
        d.mkdir(parents=True, exist_ok=True)
        (d / f"f{i:05d}.bin").write_bytes(kinds[i % len(kinds)](i))
    (root / "d0" / "loop").symlink_to("..")
    (root / "d1" / "gone.arj").symlink_to("nowhere")  # a walk error
    files, errors = cluster.walk([str(root)])
    assert [e["path"] for e in errors] == [str(root / "d1" / "gone.arj")]
    assert len(files) == n and len(set(files)) == len(files)
    return files


def read_output(out: Path) -> list[dict]:
    lines = []
    for part in sorted(out.glob("part-*.jsonl")):
        lines += [json.loads(line) for line in part.read_text().splitlines()]
    assert not list(out.glob("*.tmp-*"))
    return lines


@pytest.fixture(scope="module")
def local_cluster(tmp_path_factory):
    scratch = tmp_path_factory.mktemp("dask")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=":0", local_directory=str(scratch)) as lc:
        with Client(lc) as client:
            yield lc, client


def test_the_walk_is_the_clis(tmp_path):
    for p in ["b/2", "b/1", "a/z/9", "a/0", "top"]:
        (tmp_path / p).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / p).write_bytes(b"x")
    (tmp_path / "a" / "up").symlink_to("..")
    files, errors = cluster.walk([str(tmp_path)], exclude=["2"])
    assert (files, errors) == basefmt.walk([str(tmp_path)], exclude=["2"])
    assert [os.path.relpath(f, tmp_path) for f in files] == ["a/0", "a/z/9", "b/1", "top"]


def test_every_file_once_and_as_the_cli_lists_it(tmp_path, local_cluster):
    lc, client = local_cluster
    # A root that does not exist is a file the listing cannot open.
    files = make_collection(tmp_path / "in", 150) + [str(tmp_path / "missing.zip")]
    summary = cluster.run([str(tmp_path / "in"), str(tmp_path / "missing.zip")],
                          str(tmp_path / "out"), client=client, partitions=7)
    lines = read_output(tmp_path / "out")
    gone = str(tmp_path / "in" / "d1" / "gone.arj")
    loop = str(tmp_path / "in" / "d0" / "loop")  # a skipped link, as the CLI writes it
    assert sorted(x["file"] for x in lines) == sorted(files + [gone, loop])
    assert len(list((tmp_path / "out").glob("part-*.jsonl"))) == 7
    # The lines of `basefmt list -r --all --jsonl`, and its summary.
    cli = cli_lines("list", "-r", "--all", "--jsonl", "--summary-json", "-q",
                    tmp_path / "in", tmp_path / "missing.zip")
    assert lines == cli[:-1]
    assert summary == json.loads((tmp_path / "out" / "summary.json").read_text())
    assert {k: v for k, v in summary.items() if k not in ("partitions", "seconds")} == cli[-1]
    assert {"file": gone, "format": None, "error": f"{gone}: No such file or directory"} in lines
    assert lines[-1] == {"file": str(tmp_path / "missing.zip"), "format": None,
                         "error": f"{tmp_path / 'missing.zip'}: No such file or directory"}
    assert summary["files"] == 151 and summary["partitions"] == 7
    assert summary["archives"] == 120
    assert summary["formats"] == {"HAP": 30, "QRK": 60, "UFA": 30}
    assert summary["damaged"] == 30 and summary["unrecognised"] == 30
    assert summary["errors"] == 2  # the dangling link and the missing root
    # The damaged quark lists both entries; the second one's data is cut.
    assert summary["items"] == 30 * 2 + 30 * 2 + 30 + 30 * 2


def test_a_worker_killed_mid_scan_loses_no_file(tmp_path, local_cluster):
    lc, client = local_cluster
    files = make_collection(tmp_path / "in", 400)
    out = tmp_path / "out"
    pids = client.run(os.getpid)
    assert len(pids) == 2
    victim = sorted(pids.values())[0]
    parts = 40
    result = {}

    def scan():
        # Each file waits a little on the worker, so the scan lasts seconds.
        result["summary"] = cluster.run([str(tmp_path / "in")], str(out), client=client,
                                        partitions=parts, pause_per_file=0.01)

    t = threading.Thread(target=scan)
    t.start()
    deadline = time.monotonic() + 60
    while not list(out.glob("part-*.jsonl")) and time.monotonic() < deadline:
        time.sleep(0.02)
    done_at_kill = len(list(out.glob("part-*.jsonl")))
    os.kill(victim, signal.SIGKILL)
    t.join(timeout=120)
    assert not t.is_alive()
    assert 0 < done_at_kill < parts  # killed mid-scan
    lines = read_output(out)
    gone = str(tmp_path / "in" / "d1" / "gone.arj")
    loop = str(tmp_path / "in" / "d0" / "loop")
    assert sorted(x["file"] for x in lines) == sorted(files + [gone, loop])  # each exactly once
    assert len(list(out.glob("part-*.jsonl"))) == parts
    assert result["summary"]["files"] == len(files)
    # The nanny started a new worker process in place of the killed one.
    client.wait_for_workers(2, timeout=30)
    assert victim not in client.run(os.getpid).values()


def test_the_command_line(tmp_path):
    files = make_collection(tmp_path / "in", 30)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(Path(basefmt.__file__).parents[1]), os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(tmp_path / "in"),
                          "--out", str(tmp_path / "out"), "--workers", "2", "--partitions", "3",
                          "--delimiter", "\\", "--quiet"],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert run.returncode == 2, run.stderr  # damaged archives and the dangling link
    assert "30 files in 3 partitions" in run.stderr
    lines = read_output(tmp_path / "out")
    assert lines == cli_lines("list", "-r", "--all", "--jsonl", "-q", "--delimiter", "\\",
                              tmp_path / "in")
    assert {x["file"] for x in lines} == set(files) | {str(tmp_path / "in" / "d1" / "gone.arj"),
                                                       str(tmp_path / "in" / "d0" / "loop")}
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert summary["files"] == 30 and summary["formats"] == {"HAP": 6, "QRK": 12, "UFA": 6}


def test_the_command_line_refuses_bad_arguments(tmp_path):
    for args in (["--partitions", "0"], ["--delimiter", "ab"], []):
        run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(tmp_path), *args]
                             + ([] if args == [] else ["--out", str(tmp_path / "o")]),
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 2 and "error" in run.stderr, args
        assert not (tmp_path / "o").exists()


def test_default_partitions():
    cases = [  # (why, files, threads, partitions)
        ("no file", 0, 4, 1),
        ("fewer files than four a thread", 5, 4, 5),
        ("four tasks a thread", 1000, 8, 32),
        ("about 2,000 files a task", 1_000_000, 8, 500),
    ]
    for why, files, threads, want in cases:
        assert cluster.default_partitions(files, threads) == want, why


def test_a_full_disk_fails_the_task_and_the_run(tmp_path):
    """A partition that cannot be written in full fails its task: no short
    part file that looks whole, one message, status 74. The file size limit
    (RLIMIT_FSIZE; Python ignores SIGXFSZ) stands for the full disk, in the
    workers too, which inherit it."""
    import resource
    root = tmp_path / "in"
    root.mkdir()
    for i in range(60):
        (root / f"f{i:03d}.qrk").write_bytes(qrk([(b"LONG-NAME-%03d.TXT" % k, k, 1, 0x20)
                                                   for k in range(20)]))
    out = tmp_path / "out"
    limit = 16 * 1024  # more than Dask writes of its own, less than the partition

    def cap():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(root), "--out", str(out),
                          "--partitions", "1", "--workers", "1", "--quiet"],
                         capture_output=True, text=True, preexec_fn=cap, timeout=120,
                         check=False)
    assert run.returncode == 74, run.stderr
    assert run.stderr.splitlines()[-1] == "basefmt: writing the output failed: File too large"
    assert not list(out.glob("part-*")), "no partition, whole or short, and no temporary file"
    assert not (out / "summary.json").exists()
    # The same run with room to write: one whole partition.
    run = subprocess.run([sys.executable, "-m", "basefmt.cluster", str(root), "--out", str(out),
                          "--partitions", "1", "--workers", "1", "--quiet"],
                         capture_output=True, text=True, timeout=120, check=False)
    assert run.returncode == 0, run.stderr
    assert len(read_output(out)) == 60


def test_a_partition_that_cannot_be_written_leaves_nothing(tmp_path, monkeypatch):
    """The task itself: the write fails half-way (ENOSPC), the error reaches
    the caller and the temporary file is gone."""
    import errno
    import io
    real_open = open

    class Full(io.FileIO):
        def write(self, b):
            super().write(bytes(b)[: len(b) // 2])
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(cluster, "open", lambda p, mode: Full(p, "wb") if "w" in mode
                        else real_open(p, mode), raising=False)
    archive = tmp_path / "a.qrk"
    archive.write_bytes(qrk([(b"A.TXT", 1, 1, 0x20)]))
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(OSError) as e:
        cluster.list_partition(0, [str(archive)], str(out))
    assert e.value.errno == errno.ENOSPC
    assert list(out.iterdir()) == []
