"""The cluster listing: on a LocalCluster in this process, and as users run
it, a `dask scheduler` and two `dask worker` processes on loopback, with a
worker, the scheduler and the driver killed in turn. Every run ends with the
rows of `basefmt list -r --all --jsonl` of the same tree, each once."""

import io
import json
import os
import signal
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest
from distributed import Client, LocalCluster

import basefmt
from basefmt import cluster
from conftest import as_stable, cli_lines, hap, qrk, ufa

ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(
    [str(Path(basefmt.__file__).parents[1]), os.environ.get("PYTHONPATH", "")])}


def expected(*roots, into=False, options=()):
    """The CLI's rows for the roots (made absolute) and its summary."""
    extra = (["--into", "--no-sfx"] if into else []) + list(options)
    lines = cli_lines("list", "-r", "--all", "--jsonl", "--summary-json", "-q", *extra,
                      "--", *[Path(r).absolute() for r in roots])
    return [as_stable(o) for o in lines[:-1]], lines[-1]


def read_output(out: Path) -> list[dict]:
    lines = []
    for part in sorted(out.glob("part-*.jsonl")):
        lines += [json.loads(line) for line in part.read_text().splitlines()]
    assert not list(out.glob("*.tmp-*"))
    return lines


def summary_of(out: Path) -> dict:
    s = json.loads((out / "summary.json").read_text())
    return {k: v for k, v in s.items() if k not in ("partitions", "seconds", "workers")}


def encrypted_zip() -> bytes:
    """A ZIP whose one entry has the encryption flag (bit 0) set."""
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("SECRET.TXT", b"hidden")
    data = bytearray(b.getvalue())
    data[6] |= 1  # the local header's flags
    central = data.find(b"PK\x01\x02")
    data[central + 8] |= 1
    return bytes(data)


def make_collection(root: Path, n: int) -> None:
    """n files in nested folders: archives of three formats, damaged ones,
    plain files; loose files in the root, a link loop and a dangling link."""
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
    (root / "A-loose.qrk").write_bytes(kinds[0](1))
    (root / "z-loose.txt").write_bytes(b"loose")
    (root / "d0" / "loop").symlink_to("..")
    (root / "d1" / "gone.arj").symlink_to("nowhere")  # a walk error
    # A name that is not UTF-8 goes through the workers' plans and is opened there.
    (root / "d2" / os.fsdecode(b"caf\xe9.qrk")).write_bytes(kinds[0](2))


def cluster_command(*args, cwd=None, timeout=120, **kw):
    return subprocess.run([sys.executable, "-m", "basefmt.cluster", *map(str, args)],
                          capture_output=True, text=True, env=ENV, cwd=cwd, timeout=timeout,
                          **kw)


@pytest.fixture(scope="module")
def local_cluster(tmp_path_factory):
    scratch = tmp_path_factory.mktemp("dask")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=":0", local_directory=str(scratch)) as lc:
        with Client(lc) as client:
            yield client


def test_the_walk_is_the_clis(tmp_path):
    for p in ["b/2", "b/1", "a/z/9", "a/0", "top"]:
        (tmp_path / p).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / p).write_bytes(b"x")
    (tmp_path / "a" / "up").symlink_to("..")
    files, errors = cluster.walk([str(tmp_path)], exclude=["2"])
    assert (files, errors) == basefmt.walk([str(tmp_path)], exclude=["2"])
    assert [os.path.relpath(f, tmp_path) for f in files] == ["a/0", "a/z/9", "b/1", "top"]


def test_every_file_once_in_one_schema_as_the_cli_lists_it(tmp_path, local_cluster):
    make_collection(tmp_path / "in", 150)
    (tmp_path / "one.qrk").write_bytes(qrk([(b"ONE", 1, 1, 0x20)]))
    roots = [tmp_path / "in", tmp_path / "one.qrk", tmp_path / "in"]  # a root named twice
    summary = cluster.run([str(r) for r in roots], str(tmp_path / "out"), client=local_cluster,
                          partitions=7)
    lines = read_output(tmp_path / "out")
    want, cli_summary = expected(*roots)
    assert lines == want
    assert summary == json.loads((tmp_path / "out" / "summary.json").read_text())
    assert summary_of(tmp_path / "out") == cli_summary
    # Followed links (one walk of all roots) and filters give the CLI's rows too.
    for options, kw in ((["-L"], {"follow": True}),
                        (["--include", "*.bin", "--exclude", "e1"],
                         {"include": ["*.bin"], "exclude": ["e1"]})):
        out = tmp_path / f"out{options[0]}"
        cluster.run([str(r) for r in roots], str(out), client=local_cluster, partitions=5, **kw)
        assert read_output(out) == expected(*roots, options=options)[0], options
    assert summary["files"] == 154 and summary["errors"] == 1 and summary["skipped"] == 2
    # One schema: the same keys in the same order on every line, written once.
    schema = json.loads((tmp_path / "out" / "_schema.json").read_text())
    keys = [c["key"] for c in schema["columns"]]
    assert {tuple(x) for x in lines} == {tuple(keys)}
    items = [it for x in lines for it in x["items"]]
    assert {tuple(it) for it in items} == {tuple(c["key"] for c in schema["item"])}
    assert {it["encrypted"] for it in items} == {False}
    # More partitions than asked: a folder's files are not put with another's.
    assert summary["partitions"] >= 7


def test_a_relative_root_is_resolved_in_the_driver(tmp_path):
    make_collection(tmp_path / "in", 20)
    run = cluster_command("in", "--out", "out", "--workers", "2", "--quiet", cwd=tmp_path)
    assert run.returncode == 2, run.stderr  # the damaged archives and the dangling link
    want, cli_summary = expected(tmp_path / "in")
    assert read_output(tmp_path / "out") == want
    assert summary_of(tmp_path / "out") == cli_summary


def test_the_local_cluster_has_a_worker_per_core_the_process_may_use(tmp_path):
    make_collection(tmp_path / "in", 10)
    cores = sorted(os.sched_getaffinity(0))[:2]
    run = cluster_command(tmp_path / "in", "--out", tmp_path / "out", "--quiet",
                          preexec_fn=lambda: os.sched_setaffinity(0, cores))
    assert run.returncode == 2, run.stderr
    assert json.loads((tmp_path / "out" / "summary.json").read_text())["workers"] == len(cores)


def test_the_command_line_refuses_bad_arguments(tmp_path):
    (tmp_path / "in").mkdir()
    cases = [  # (arguments, what the message says)
        (["in", "missing", "--out", "o"], "missing: No such file or directory"),
        (["-", "--out", "o"], "standard input"),
        (["in", "--out", "o", "--partitions", "0"], "--partitions"),
        (["in", "--out", "o", "--delimiter", "ab"], "delimiter"),
        (["in"], "--out"),
        (["--out", "o"], "ROOT"),
        (["--out", "o", "--resume"], "no run to resume"),
    ]
    for args, says in cases:
        run = cluster_command(*args, cwd=tmp_path)
        assert run.returncode == 64, (args, run.stderr)
        assert says in run.stderr and "Traceback" not in run.stderr, (args, run.stderr)
        assert not (tmp_path / "o").exists() or not list((tmp_path / "o").iterdir()), args


def test_dask_reads_the_output_back(tmp_path, local_cluster):
    """dd.read_json takes the partitions as they are; read_listing gives the
    archives and typed items, the same from the flat lines."""
    import dask.dataframe as dd
    import pandas as pd
    tree = tmp_path / "in"
    make_collection(tree, 30)
    (tree / "crypt").mkdir()
    (tree / "crypt" / "S.ZIP").write_bytes(encrypted_zip())
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:  # an archive inside an archive
        z.writestr("IN.QRK", qrk([(b"DEEP.TXT", 5, 5, 0x20)]))
    (tree / "nest.zip").write_bytes(inner.getvalue())
    into = {"max_member": 1 << 20, "max_total": 1 << 24, "depth": 3}
    want, _ = expected(tree, into=True)
    assert any(x["member"] for x in want), "a nested archive is listed"
    assert any(it["encrypted"] for x in want for it in x["items"]) or \
        basefmt.detect(tree / "crypt" / "S.ZIP") != "ZIP"
    n_items = sum(len(x["items"]) for x in want)
    views = {}
    for flat in (False, True):
        out = tmp_path / f"out-{flat}"
        cluster.run([str(tree)], str(out), client=local_cluster, into=into, flat=flat,
                    partitions=4)
        parts = sorted(str(p) for p in out.glob("part-*.jsonl"))
        frame = dd.read_json(parts, lines=True, dtype=cluster.read_json_dtypes(str(out)))
        frame = frame.compute()
        assert list(frame.columns) == [c["key"] for c in
                                       json.loads((out / "_schema.json").read_text())["columns"]]
        assert len(frame) == (sum(max(1, len(x["items"])) for x in want) if flat else len(want))
        listing = cluster.read_listing(str(out))
        archives = listing.archives.compute()
        assert archives == want
        items = listing.items.compute()
        assert len(items) == n_items
        assert str(items["datetime"].dtype) == "datetime64[ns]"
        assert {str(items[k].dtype) for k in ("size", "packed", "offset", "attr")} == {"int64"}
        assert str(items["encrypted"].dtype) == "bool"
        assert str(items["path"].dtype) == "string"
        assert items["encrypted"].sum() == sum(it["encrypted"] for x in want for it in x["items"])
        dated = items[items["datetime"].notna()].iloc[0]
        assert isinstance(dated["datetime"], pd.Timestamp)
        views[flat] = items.reset_index(drop=True)
    pd.testing.assert_frame_equal(views[False], views[True])


def test_partitions_are_balanced_by_bytes_and_files(tmp_path, local_cluster):
    tree = tmp_path / "in"
    sizes = {}
    for i in range(240):  # small files of mixed sizes, and three large ones
        d = tree / f"g{i % 4}"
        d.mkdir(parents=True, exist_ok=True)
        size = (1 << 20) if i in (5, 6, 100) else 200 + (i * 7919) % 4000
        (d / f"f{i:04d}").write_bytes(b"x" * size)
        sizes[str(d / f"f{i:04d}")] = size
    cluster.run([str(tree)], str(tmp_path / "out"), client=local_cluster, partitions=12)
    parts = []
    for p in sorted((tmp_path / "out").glob("part-*.jsonl")):
        files = [json.loads(x)["file"] for x in p.read_text().splitlines()]
        parts.append((sum(sizes[f] for f in files), len(files)))
    assert sorted(f for p in (tmp_path / "out").glob("part-*.jsonl")
                  for f in (json.loads(x)["file"] for x in p.read_text().splitlines())) == \
        sorted(sizes)
    median = sorted(b for b, _ in parts)[len(parts) // 2]
    for b, n in parts:
        assert n == 1 or b <= 2 * median, parts
    assert sum(n == 1 and b == 1 << 20 for b, n in parts) == 3, "the large files alone"


def test_default_partitions_and_cuts():
    cases = [  # (why, files, threads, partitions)
        ("no file", 0, 4, 1),
        ("fewer files than four a thread", 5, 4, 5),
        ("four tasks a thread", 1000, 8, 32),
        ("about 2,000 files a task", 1_000_000, 8, 500),
    ]
    for why, files, threads, want in cases:
        assert cluster.default_partitions(files, threads) == want, why
    cuts = [  # (why, sizes, max bytes, max files, runs)
        ("by files", [1] * 5, 100, 2, [(0, 2), (2, 4), (4, 5)]),
        ("by bytes", [40, 40, 40, 10], 90, 10, [(0, 2), (2, 4)]),
        ("a large file alone", [1, 500, 1], 100, 10, [(0, 1), (1, 2), (2, 3)]),
        ("empty files by files only", [0] * 3, 1, 2, [(0, 2), (2, 3)]),
        ("nothing", [], 10, 10, []),
    ]
    for why, sizes, b, f, want in cuts:
        assert cluster.cuts(sizes, b, f) == want, why
    packs = [  # (why, (entries, bytes) of each unit, max bytes, max files, groups)
        ("small units packed until a limit", [(2, 10), (2, 10), (2, 10)], 25, 5,
         [[0, 1, False], [2, 2, False]]),
        ("a unit over a limit is cut on its own", [(1, 1), (9, 9), (1, 1)], 100, 5,
         [[0, 0, False], [1, 1, True], [2, 2, False]]),
        ("empty units make no partition", [(0, 0), (1, 1), (0, 0), (1, 1)], 100, 5,
         [[1, 3, False]]),
    ]
    for why, totals, b, f, want in packs:
        assert cluster.groups(totals, b, f) == want, why


def test_a_full_disk_fails_the_run_and_resume_finishes_it(tmp_path):
    """A partition that cannot be written in full fails its task: no short
    part file that looks whole, one message, status 74. The file size limit
    (RLIMIT_FSIZE; Python ignores SIGXFSZ) stands for the full disk, in the
    workers too, which inherit it. With room again, --resume ends the run."""
    import resource
    root = tmp_path / "in"
    root.mkdir()
    for i in range(60):
        (root / f"f{i:03d}.qrk").write_bytes(qrk([(b"LONG-NAME-%03d.TXT" % k, k, 1, 0x20)
                                                   for k in range(20)]))
    out = tmp_path / "out"
    limit = 64 * 1024  # more than the plan and Dask write, less than the partition

    def cap():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    run = cluster_command(root, "--out", out, "--partitions", "1", "--workers", "1", "--quiet",
                          preexec_fn=cap)
    assert run.returncode == 74, run.stderr
    assert run.stderr.splitlines()[-1] == "basefmt: writing the output failed: File too large"
    assert not list(out.glob("part-*")), "no partition, whole or short, and no temporary file"
    assert not (out / "summary.json").exists()
    run = cluster_command("--out", out, "--resume", "--workers", "1", "--quiet")
    assert run.returncode == 0, run.stderr
    assert read_output(out) == expected(root)[0]


def test_a_partition_that_cannot_be_written_leaves_nothing(tmp_path, monkeypatch):
    """The write fails half-way (ENOSPC): the error reaches the caller and
    the temporary file is gone."""
    import errno

    class Full(io.FileIO):
        def write(self, b):
            super().write(bytes(b)[: len(b) // 2])
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(cluster.os, "fdopen", lambda fd, mode: Full(fd, "wb"))
    with pytest.raises(OSError) as e:
        cluster._write_atomic(str(tmp_path / "part-00000-00000.jsonl"), b"x" * 100)
    assert e.value.errno == errno.ENOSPC
    assert list(tmp_path.iterdir()) == []
    (tmp_path / "not-a-file").mkdir()
    monkeypatch.undo()
    with pytest.raises(OSError):
        cluster._write_atomic(str(tmp_path / "not-a-file"), b"x")
    assert [p.name for p in tmp_path.iterdir()] == ["not-a-file"]


# ---- As users run it: `python3 -m dask scheduler` and `python3 -m dask worker`.

class Deployment:
    """A scheduler on a free port of loopback (it writes its address to a
    file of this test's folder) and `workers` worker processes, each under
    its nanny, which starts it again when it dies."""

    def __init__(self, where: Path, workers: int = 2):
        where.mkdir(parents=True, exist_ok=True)
        self.where = where
        self.file = where / "scheduler.json"
        self.procs = []
        self.scheduler = self._start("scheduler", "--scheduler-file", self.file, "--port", "0",
                                     "--host", "127.0.0.1", "--no-dashboard")
        deadline = time.monotonic() + 60
        while not self.file.exists():
            assert time.monotonic() < deadline and self.scheduler.poll() is None, self.log()
            time.sleep(0.05)
        time.sleep(0.1)
        self.address = json.loads(self.file.read_text())["address"]
        for i in range(workers):
            self._start("worker", "--scheduler-file", self.file, "--nthreads", "1",
                        "--nworkers", "1", "--no-dashboard", "--host", "127.0.0.1",
                        "--local-directory", where / f"w{i}", "--death-timeout", "20")
        with Client(self.address, timeout=30) as c:
            c.wait_for_workers(workers, timeout=60)

    def _start(self, what, *args):
        log = open(self.where / f"{what}-{len(self.procs)}.log", "w")
        p = subprocess.Popen([sys.executable, "-m", "dask", what, *map(str, args)], env=ENV,
                             stdout=log, stderr=subprocess.STDOUT, cwd=self.where)
        self.procs.append(p)
        return p

    def log(self) -> str:
        return "".join(p.read_text()[-2000:] for p in self.where.glob("*.log"))

    def worker_pids(self):
        with Client(self.address, timeout=30) as c:
            return sorted(c.run(os.getpid).values())

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture(scope="module")
def deployment(tmp_path_factory):
    d = Deployment(tmp_path_factory.mktemp("deployment"))
    yield d
    d.stop()


@pytest.fixture(scope="module")
def slow_tree(tmp_path_factory):
    """Files enough, listed slowly (a pause before each), for a run of seconds."""
    root = tmp_path_factory.mktemp("slow") / "in"
    make_collection(root, 240)
    return root, expected(root)


def start_driver(tree: Path, out: Path, address: str, *more) -> subprocess.Popen:
    return subprocess.Popen(
        [sys.executable, "-m", "basefmt.cluster", str(tree), "--out", str(out), "--scheduler",
         address, "--partitions", "24", "--pause-per-file", "0.02", "--quiet", *more],
        env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for_parts(out: Path, proc: subprocess.Popen, at_least: int = 2) -> int:
    deadline = time.monotonic() + 60
    while len(list(out.glob("part-*.jsonl"))) < at_least:
        assert proc.poll() is None, proc.communicate()
        assert time.monotonic() < deadline
        time.sleep(0.02)
    return len(list(out.glob("part-*.jsonl")))


def landed(out: Path) -> dict:
    return {p.name: (p.stat().st_ino, p.stat().st_mtime_ns) for p in out.glob("part-*.jsonl")}


def assert_complete(out: Path, want) -> None:
    rows, cli_summary = want
    assert read_output(out) == rows
    assert summary_of(out) == cli_summary


def test_a_worker_killed_mid_run_loses_no_file(tmp_path, deployment, slow_tree):
    tree, want = slow_tree
    victim = deployment.worker_pids()[0]
    driver = start_driver(tree, tmp_path / "out", deployment.address)
    wait_for_parts(tmp_path / "out", driver)
    os.kill(victim, signal.SIGKILL)
    _, err = driver.communicate(timeout=120)
    assert driver.returncode == 2, err
    assert_complete(tmp_path / "out", want)
    # The nanny started a new worker process in place of the killed one.
    deadline = time.monotonic() + 30
    while victim in deployment.worker_pids() or len(deployment.worker_pids()) < 2:
        assert time.monotonic() < deadline
        time.sleep(0.2)


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM])
def test_a_killed_driver_is_resumed(tmp_path, deployment, slow_tree, how):
    tree, want = slow_tree
    out = tmp_path / "out"
    driver = start_driver(tree, out, deployment.address)
    wait_for_parts(out, driver)
    driver.send_signal(how)
    _, err = driver.communicate(timeout=60)
    if how == signal.SIGTERM:  # stopped by a job system: it says so and saves its manifest
        assert driver.returncode == 130, err
        assert err.strip().splitlines()[-1].startswith("basefmt: interrupted; "), err
        assert "Traceback" not in err
    before = landed(out)
    run = cluster_command("--out", out, "--resume", "--scheduler", deployment.address,
                          "--quiet")
    assert run.returncode == 2, run.stderr
    assert_complete(out, want)
    after = landed(out)
    assert all(after[n] == before[n] for n in before), "what had landed is not listed again"
    assert len(before) < len(after)


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM])
def test_a_lost_scheduler_then_resume_equals_a_clean_run(tmp_path, slow_tree, how):
    tree, want = slow_tree
    out = tmp_path / "out"
    first = Deployment(tmp_path / "first")
    try:
        driver = start_driver(tree, out, first.address)
        wait_for_parts(out, driver)
        first.scheduler.send_signal(how)
        _, err = driver.communicate(timeout=60)
    finally:
        first.stop()
    assert driver.returncode == 75, err
    assert "Traceback" not in err
    last = err.strip().splitlines()[-1]
    assert last.startswith(f"basefmt: lost the Dask scheduler at {first.address}; "), err
    assert "partitions written" in last and "--resume" in last
    before = landed(out)
    assert before
    assert not (out / "summary.json").exists()
    second = Deployment(tmp_path / "second")
    try:
        run = cluster_command(tree, "--out", out, "--resume", "--scheduler", second.address,
                              "--partitions", "24", "--quiet")
    finally:
        second.stop()
    assert run.returncode == 2, run.stderr
    assert_complete(out, want)
    after = landed(out)
    assert all(after[n] == before[n] for n in before) and len(before) < len(after)
    manifest = json.loads((out / "_manifest.json").read_text())
    assert cluster.partitions_of(manifest) == len(after) == len(manifest["done"])
    # A resume with other settings than the run's is refused.
    run = cluster_command(tree, "--out", out, "--resume", "--flat", "--quiet")
    assert run.returncode == 64 and "flat" in run.stderr, run.stderr


def test_workers_without_the_package_are_named(tmp_path):
    """A worker whose Python cannot import basefmt: a message in words, 69."""
    plain = {k: v for k, v in ENV.items() if k != "PYTHONPATH"}
    if subprocess.run([sys.executable, "-c", "import basefmt"], env=plain).returncode == 0:
        pytest.skip("this Python has the package installed")
    (tmp_path / "in").mkdir()
    where = tmp_path / "d"
    where.mkdir()
    sched = subprocess.Popen([sys.executable, "-m", "dask", "scheduler", "--scheduler-file",
                              where / "s.json", "--port", "0", "--host", "127.0.0.1",
                              "--no-dashboard"], env=plain, cwd=where,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = [sched]
    try:
        deadline = time.monotonic() + 60
        while not (where / "s.json").exists():
            assert time.monotonic() < deadline
            time.sleep(0.05)
        time.sleep(0.1)
        address = json.loads((where / "s.json").read_text())["address"]
        procs.append(subprocess.Popen(
            [sys.executable, "-m", "dask", "worker", address, "--nthreads", "1", "--no-dashboard",
             "--host", "127.0.0.1", "--local-directory", where / "w"], env=plain, cwd=where,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with Client(address, timeout=30) as c:
            c.wait_for_workers(1, timeout=60)
        run = cluster_command(tmp_path / "in", "--out", tmp_path / "out", "--scheduler", address,
                              "--quiet")
        assert run.returncode == 69, run.stderr
        assert "cannot import basefmt" in run.stderr and "Traceback" not in run.stderr
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait(timeout=30)
