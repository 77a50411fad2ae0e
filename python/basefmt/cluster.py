"""List whole collections on a Dask distributed cluster.

    python3 -m basefmt.cluster ROOT... --out DIR [--scheduler ADDRESS] [--partitions N]

The roots are walked here as ``basefmt list -r`` walks them (directories
recursively, links to folders followed only with ``-L``, every regular file
taken); the files are cut, in the walk's order, into partitions, and each
partition is one Dask task that lists its files on a worker through the
extension. A task writes its partition as JSON Lines, ``DIR/part-NNNNN.jsonl``:
one object per file, the object ``basefmt list --json`` prints for it in
``archives`` (a file or folder that cannot be read gives ``{"file", "format":
null, "error"}``, a folder not walked ``{"file", "format": null, "skipped"}``), so the partitions one after another hold the lines of
``basefmt list -r --all --jsonl``. A task writes a temporary file and renames
it over the partition's name, so a task run twice (Dask runs the tasks of a
worker that died again elsewhere) leaves the same file once.
``DIR/summary.json`` holds the counts of the CLI's summary (files, archives,
archives per format, items, unrecognised files, archives that need their
listing text, damaged archives, errors), the partitions and the seconds.

Without ``--scheduler`` a LocalCluster of worker processes runs on this machine.
With one, every worker must see the roots and DIR under the same paths, and
import basefmt.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import shutil
import sys
import tempfile
import time
import uuid
from collections import Counter
from typing import Iterable, Optional, Sequence

from . import _basefmt

PART_PREFIX = "part-"
PART_SUFFIX = ".jsonl"
SUMMARY = "summary.json"


def walk(roots: Iterable[str], include: Sequence[str] = (),
         exclude: Sequence[str] = (), follow: bool = False) -> tuple[list[str], list[dict]]:
    """The files under the roots in the order `basefmt list -r` takes them
    (the roots as given, each directory's entries sorted by their bytes,
    depth first; links to folders followed only with `follow`, as with -L; no
    directory walked twice), and the entries that could not be read
    ({"path", "error"}). include/exclude are globs on base names, letter case
    ignored."""
    return _basefmt.walk(list(roots), True, list(include), list(exclude), follow)


def part_name(index: int) -> str:
    return f"{PART_PREFIX}{index:05d}{PART_SUFFIX}"


def _into_lines(paths: Sequence, delimiter: str, charset: str, into: dict):
    """list_lines with --into: the lines of `basefmt list -r --all --into
    --jsonl --no-sfx`, and accounts whose count gives its summary (a file
    counted once, members in which nothing was found not at all)."""
    text = bytearray()
    accounts = []
    for p in paths:
        if isinstance(p, tuple):
            t, a = _basefmt.list_lines([p], delimiter, charset=charset)
        else:
            t, a = _basefmt._into_lines(p, False, True, delimiter, charset, into["max_member"],
                                        into["max_total"], into["depth"])
            # One account a file: its first; the rest count as archives or errors only.
            # A container with nothing found in it has none: a file, not unrecognised.
            a = [(f, r, n, e, k > 0) for k, (f, r, n, e) in enumerate(a)] or [
                ("", None, 0, None, False)]
        text += t
        accounts += [x if len(x) == 5 else (*x, False) for x in a]
    return bytes(text), accounts


def list_partition(index: int, paths: Sequence, out_dir: str, delimiter: str = "/",
                   charset: str = "auto", pause_per_file: float = 0.0,
                   into: Optional[dict] = None) -> dict:
    """One task: lists the files, writes DIR/part-<index>.jsonl atomically and
    returns the partition's counts. An entry of `paths` may be a (path, text)
    pair, an entry the walk could not read, written as an error object, or a
    (path, text, "skipped") triple, a folder the walk did not enter.
    `pause_per_file` is for tests (seconds to wait before each file, so a
    worker can be stopped mid-scan)."""
    extra = []  # accounts of archives inside a file after its first
    if into is not None:
        text, marked = _into_lines(paths, delimiter, charset, into)
        accounts, extra = [], []
        for f, r, n, e, more in marked:
            (extra if more else accounts).append((f, r, n, e))
        quiet = sum(f == "" for f, _, _, _ in accounts)
        accounts = [(None, None, 0, "") if f == "" else (f, r, n, e) for f, r, n, e in accounts]
    elif pause_per_file:
        text = bytearray()
        accounts = []
        for p in paths:
            time.sleep(pause_per_file)
            t, a = _basefmt.list_lines([p], delimiter, charset=charset)
            text += t
            accounts += a
        text = bytes(text)
    else:
        text, accounts = _basefmt.list_lines(list(paths), delimiter, charset=charset)
    final = os.path.join(out_dir, part_name(index))
    tmp = f"{final}.tmp-{uuid.uuid4().hex}"
    # A full disk fails the task: no partition that is short but looks whole.
    try:
        with open(tmp, "wb") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
    except OSError:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise
    os.replace(tmp, final)
    skipped = [isinstance(p, tuple) and len(p) == 3 for p in paths]
    c = count(a for a, s in zip(accounts, skipped) if not s)
    c["files"] -= sum(isinstance(p, tuple) and len(p) == 2 for p in paths)  # errors, not files
    if into is not None:
        c["errors"] -= quiet  # the quiet containers' stand-in accounts
    if extra:
        more = count(extra)
        for k in ("archives", "items", "needs_listing", "damaged", "errors"):
            c[k] += more[k]
        c["formats"] = dict(Counter(c["formats"]) + Counter(more["formats"]))
    c["skipped"] = sum(skipped)
    return c


_COUNTS = ("files", "archives", "formats", "items", "unrecognised", "needs_listing", "damaged",
           "errors", "skipped")
_NUMBERS = tuple(k for k in _COUNTS if k != "formats")


def count(accounts: Iterable[tuple]) -> dict:
    """The counts of (format, result, items, error) accounts, as `basefmt
    list --summary-json` counts: an archive of a listing-text reader given no
    text counts as an archive and as needing its listing."""
    formats: Counter = Counter()
    c = dict.fromkeys(_COUNTS, 0)
    c["formats"] = formats
    for fmt, result, items, error in accounts:
        c["files"] += 1
        c["items"] += items
        if error is not None:
            c["errors"] += 1
        elif fmt is None:
            c["unrecognised"] += 1
        else:
            c["archives"] += 1
            formats[fmt] += 1
            if result is None:
                c["needs_listing"] += 1
            elif result != "NoMoreItems":
                c["damaged"] += 1
    c["formats"] = dict(formats)
    return c


def merge(counts: Iterable[dict]) -> dict:
    """The counts of many partitions, keyed in the order of the CLI's summary."""
    total = dict.fromkeys(_COUNTS, 0)
    formats: Counter = Counter()
    for c in counts:
        for k in _NUMBERS:
            total[k] += c[k]
        formats.update(c["formats"])
    total["formats"] = dict(sorted(formats.items()))
    return total


def default_partitions(files: int, threads: int) -> int:
    """About 2,000 files a task, and at least four tasks a worker thread so a
    slow or lost worker holds back little."""
    return max(1, min(files, max(math.ceil(files / 2000), 4 * max(threads, 1))))


def run(roots: Sequence[str], out: str, scheduler: Optional[str] = None,
        partitions: Optional[int] = None, workers: Optional[int] = None,
        delimiter: str = "/", charset: str = "auto", include: Sequence[str] = (),
        exclude: Sequence[str] = (), progress: bool = False, client=None,
        pause_per_file: float = 0.0, follow: bool = False, into: Optional[dict] = None) -> dict:
    """Lists every file under the roots on a Dask cluster into `out` and
    returns the summary (also written to out/summary.json).

    scheduler: a scheduler's address; without it (and without `client`) a
    LocalCluster of `workers` processes (default: the cores) runs here.
    partitions: number of tasks (default: see default_partitions).
    delimiter, charset: as for basefmt.list; include, exclude, follow: as for walk.
    into: go into containers as `basefmt list --into` does, a dict with
    max_member, max_total and depth (the objects of `basefmt list -r --all
    --into --jsonl --no-sfx`; a container's problems count as errors).
    progress: show Dask's progress bar.
    client: a distributed.Client to use instead of scheduler."""
    from distributed import Client, LocalCluster, wait
    from distributed import progress as dask_progress

    started = time.monotonic()
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):  # this run's names only
        if name.startswith(PART_PREFIX) or name == SUMMARY:
            os.remove(os.path.join(out, name))
    _basefmt.list_lines([], delimiter, charset=charset)  # refuses bad arguments here
    # Files and unreadable entries in the walk's order, as `basefmt list -r`
    # writes them.
    files = _basefmt._walk_entries(list(roots), list(include), list(exclude), follow)

    own_cluster = None
    own_client = None
    scratch = None
    try:
        if client is None:
            if scheduler:
                own_client = Client(scheduler)
            else:
                scratch = tempfile.mkdtemp(prefix="basefmt-dask-")
                n = workers or os.cpu_count() or 1
                own_cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                           dashboard_address=":0", local_directory=scratch,
                                           host="127.0.0.1")
                own_client = Client(own_cluster)
            client = own_client
        threads = sum(client.nthreads().values())
        p = partitions or default_partitions(len(files), threads)
        p = max(1, min(p, len(files))) if files else 0
        bounds = [len(files) * k // p for k in range(p + 1)] if p else [0]
        token = uuid.uuid4().hex[:8]
        futures = [
            client.submit(list_partition, k, files[bounds[k]:bounds[k + 1]], out, delimiter,
                          charset, pause_per_file, into, key=f"basefmt-list-{token}-{k:05d}",
                          pure=False)
            for k in range(p)
        ]
        if progress and futures:
            dask_progress(futures)
            print(file=sys.stderr)
        wait(futures)
        counts = client.gather(futures)
        summary = {"summary": True, **merge(counts), "partitions": p}
        summary["seconds"] = round(time.monotonic() - started, 3)
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    # Leftovers of tasks that died between writing and renaming.
    for name in os.listdir(out):
        if name.startswith(PART_PREFIX) and ".tmp-" in name:
            os.remove(os.path.join(out, name))
    tmp = os.path.join(out, SUMMARY + ".tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
    os.replace(tmp, os.path.join(out, SUMMARY))
    return summary


def describe(summary: dict) -> str:
    per = ", ".join(f"{tag} {n}" for tag, n in summary["formats"].items()) or "none"
    lines = [
        f"{summary['files']} files in {summary['partitions']} partitions, "
        f"{summary['seconds']:.1f} s",
        f"archives: {summary['archives']} ({per})",
        f"items: {summary['items']}",
        f"unrecognised: {summary['unrecognised']}",
        f"needs listing text: {summary['needs_listing']}",
        f"damaged: {summary['damaged']}",
        f"errors: {summary['errors']}",
        f"skipped folders: {summary['skipped']}",
    ]
    return "\n".join(lines)


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(
        prog="python3 -m basefmt.cluster",
        description="List every file under the roots on a Dask cluster: JSON Lines "
                    "partitions and a summary in DIR.")
    ap.add_argument("roots", nargs="+", metavar="ROOT", help="directories or files")
    ap.add_argument("--out", required=True, metavar="DIR", help="where the partitions go")
    ap.add_argument("--scheduler", metavar="ADDRESS",
                    help="a Dask scheduler (default: a LocalCluster on this machine)")
    ap.add_argument("--partitions", type=int, metavar="N", help="number of tasks")
    ap.add_argument("--workers", type=int, metavar="N",
                    help="worker processes of the LocalCluster (default: the cores)")
    ap.add_argument("--delimiter", default="/", help="path delimiter in item names")
    ap.add_argument("--charset", default="auto",
                    help="how names are decoded: auto (per archive), CP437, CP850, CP866, "
                         "CP932, LATIN1, UTF-8")
    ap.add_argument("--include", action="append", default=[], metavar="GLOB",
                    help="list only files whose name matches (repeatable)")
    ap.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                    help="leave out files and folders whose name matches (repeatable)")
    ap.add_argument("-L", "--follow", action="store_true",
                    help="follow symbolic links to folders, as basefmt list -r -L")
    ap.add_argument("--quiet", action="store_true", help="no progress bar")
    ap.add_argument("--into", action="store_true",
                    help="also list the archives inside CD and FAT images, tar, cpio, 7z, ZIP, "
                         "RAR, CAB, LHArc and compressed files, as basefmt list --into")
    ap.add_argument("--max-member", type=int, default=256 << 20, metavar="BYTES",
                    help="with --into, the most bytes a member may take (default 256 MiB)")
    ap.add_argument("--max-total", type=int, default=4 << 30, metavar="BYTES",
                    help="with --into, the most bytes unpacked from one file (default 4 GiB)")
    ap.add_argument("--depth", type=int, default=3, metavar="N",
                    help="with --into, levels of containers opened (default 3)")
    a = ap.parse_args(argv)
    if a.partitions is not None and a.partitions < 1:
        ap.error("--partitions must be at least 1")
    if a.workers is not None and a.workers < 1:
        ap.error("--workers must be at least 1")
    try:
        _basefmt.list_lines([], a.delimiter, charset=a.charset)
    except ValueError as e:
        ap.error(str(e))
    try:
        summary = run(a.roots, a.out, scheduler=a.scheduler, partitions=a.partitions,
                      workers=a.workers, delimiter=a.delimiter, charset=a.charset,
                      include=a.include, exclude=a.exclude, follow=a.follow,
                      into={"max_member": a.max_member, "max_total": a.max_total,
                            "depth": a.depth} if a.into else None,
                      progress=not a.quiet and sys.stdout.isatty())
    except OSError as e:  # a partition or the summary could not be written
        print(f"basefmt: writing the output failed: {e.strerror or e}", file=sys.stderr)
        return 74
    print(describe(summary), file=sys.stderr)
    return 2 if summary["damaged"] or summary["errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
