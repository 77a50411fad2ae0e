"""Threads list side by side: each call keeps its own delimiter and offset,
and the results are those of the same calls made one after another."""

import os
import random
import signal
import time
from concurrent.futures import ThreadPoolExecutor

import basefmt
import pytest
from conftest import cli_archives, hap, qrk, ufa, without_bytes


def make_files(tmp_path):
    files = {
        "dirs.qrk": qrk([(b"DOCS", 0, 0, 0x10), (b"DOCS\\SUB", 0, 0, 0x10),
                         (b"DOCS\\README", 40, 30, 0x20)]),
        "long.qrk": qrk([(b"F%04d.DAT" % i, i, i % 7, 0x20) for i in range(2000)]),
        "cut.qrk": qrk([(b"A", 3, 3, 0x20), (b"B", 3, 3, 0x20)])[:-2],
        "loader.qrk": b"\xeb" * 33 + qrk([(b"IN\\X", 1, 1, 0x20)]),
        "x.ufa": ufa([(b"U%d" % i, i, 0) for i in range(300)]),
        "x.hap": hap([(b"H%d" % i, 9, 4, 0x20) for i in range(300)]),
        "plain.txt": b"nothing to see\n" * 1000,
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    return sorted(tmp_path / n for n in files)


def test_threads_list_as_one_thread_does(tmp_path):
    files = make_files(tmp_path)
    rng = random.Random(9)
    calls = []
    for _ in range(600):
        f = rng.choice(files)
        calls.append((f, rng.choice("/\\:"), 33 if f.name == "loader.qrk" else 0))
    expected = {c: basefmt.list(c[0], delimiter=c[1], offset=c[2]) for c in set(calls)}
    # The delimiter shows in the names of the directory entries.
    dirs = expected[next(c for c in expected if c[0].name == "dirs.qrk" and c[1] == ":")]
    assert [i["name"] for i in dirs["items"]] == ["DOCS:", "DOCS\\SUB:", "DOCS\\README"]

    with ThreadPoolExecutor(max_workers=8) as pool:
        got = list(pool.map(lambda c: basefmt.list(c[0], delimiter=c[1], offset=c[2]), calls))
    for call, result in zip(calls, got):
        assert result == expected[call], call
    assert {r["format"] for r in got} == {"QRK", "UFA", "HAP", None}
    assert basefmt._basefmt._live_blocks() == 0


def test_threads_detect_and_list_lines_together(tmp_path):
    files = make_files(tmp_path)
    tags = {f: basefmt.detect(f, 33 if f.name == "loader.qrk" else 0) for f in files}
    lines, _ = basefmt.list_lines(files, "\\")

    def work(i):
        if i % 2:
            return basefmt.list_lines(files, "\\")[0]
        return [basefmt.detect(f, 33 if f.name == "loader.qrk" else 0) for f in files]

    with ThreadPoolExecutor(max_workers=8) as pool:
        for i, r in enumerate(pool.map(work, range(200))):
            assert r == (lines if i % 2 else [tags[f] for f in files])


def test_threads_mixing_list_scan_and_detect_get_their_own_results(tmp_path):
    # A thread holding the GIL makes the dicts of other threads' listings
    # too: each call still gets the result of its own file, and a file that
    # cannot be read raises in its own thread alone.
    files = make_files(tmp_path) + [tmp_path / "missing.qrk"]
    rng = random.Random(4)
    kinds = {"list": basefmt.list, "scan": basefmt.scan, "detect": basefmt.detect}
    calls = [(rng.choice(sorted(kinds)), rng.choice(files)) for _ in range(3000)]

    def call(c):
        try:
            return kinds[c[0]](c[1])
        except FileNotFoundError as e:
            return ("missing", e.filename)

    expected = {c: call(c) for c in set(calls)}
    assert expected[("list", files[-1])] == ("missing", files[-1])
    with ThreadPoolExecutor(max_workers=6) as pool:
        got = list(pool.map(call, calls))
    for c, result in zip(calls, got):
        assert result == expected[c], c
    assert basefmt._basefmt._live_blocks() == 0


def drop_from_the_page_cache(path):
    with open(path, "rb+") as f:
        os.fsync(f.fileno())
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)


def test_list_and_detect_give_the_same_in_and_out_of_the_page_cache(tmp_path):
    # Files small and large, in the page cache and out of it: all read
    # without the GIL, the same either way.
    files = {
        "small.qrk": qrk([(b"S%d" % i, i, i, 0x20) for i in range(20)]),
        "limit.qrk": qrk([(b"L", 1, 1, 0x20)]).ljust(64 << 10, b"\0"),
        "large.qrk": qrk([(b"G%05d.DAT" % i, i, i, 0x20) for i in range(6000)]),
        "empty.bin": b"",
    }
    paths = []
    for name, data in files.items():
        paths.append(tmp_path / name)
        paths[-1].write_bytes(data)
    assert paths[2].stat().st_size > 64 << 10
    expected = cli_archives(paths)
    for cached in (True, False):
        for path, want in zip(paths, expected):
            if not cached:
                drop_from_the_page_cache(path)
            assert without_bytes(basefmt.list(path)) == want, (path.name, cached)
            if not cached:
                drop_from_the_page_cache(path)
            assert basefmt.detect(path) == want["format"], (path.name, cached)


def test_threads_share_no_name_between_charsets(tmp_path):
    # The same name bytes decode differently with each charset, and the
    # same date comes back in every archive: each call still gets its own
    # names, as one thread listing alone gets them.
    names = [b"\x82\xe9%d" % i for i in range(40)] + [b"PLAIN%d" % i for i in range(40)]
    path = tmp_path / "names.qrk"
    path.write_bytes(qrk([(n, i, i, 0x20) for i, n in enumerate(names)]))
    charsets = ["CP437", "CP850", "CP866", "LATIN1"]
    expected = {c: basefmt.list(path, charset=c) for c in charsets}
    assert len({tuple(i["name"] for i in a["items"]) for a in expected.values()}) == 4
    calls = [charsets[i % 4] for i in range(800)]
    with ThreadPoolExecutor(max_workers=6) as pool:
        got = list(pool.map(lambda c: (basefmt.list(path, charset=c), basefmt.scan(path, charset=c)),
                            calls))
    for c, (listed, scanned) in zip(calls, got):
        assert listed == expected[c], c
        assert scanned == [expected[c]], c


def test_a_child_of_a_fork_lists_from_threads(tmp_path):
    # Threads have listed before the fork (watching for the GIL as they
    # do); in the child, threads list again and get the same.
    files = make_files(tmp_path)
    expected = [basefmt.list(f) for f in files]

    def from_threads():
        with ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(basefmt.list, files * 20))

    assert from_threads() == expected * 20
    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            ok = from_threads() == expected * 20
        finally:
            os._exit(0 if ok else 1)
    for _ in range(600):  # a child that hangs is a failure, not a hung run
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.1)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail("the child did not finish listing in 60 s")
    assert os.waitstatus_to_exitcode(status) == 0
