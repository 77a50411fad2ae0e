"""List whole collections on a Dask distributed cluster.

    python3 -m basefmt.cluster ROOT... --out DIR [--scheduler ADDRESS] [--resume]

The roots are made absolute here, in the driver, and checked before any task
is sent (a missing one is a usage error). The driver reads only the roots'
own entries: the folders in a root are walked on the workers, a few a task,
as `basefmt list -r` walks them. A partition holds at most 1/N of the bytes
and of the files: folders within both are packed together whole, a larger
one is cut (a file larger than a partition's share of the bytes is a
partition of its own). Each partition is one Dask task that lists its files
on a worker through the extension, the same per-file pipeline as `basefmt
list -r --all` (self-extractors behind their loader included, `--into`
members listed where the file is read), and writes
``DIR/part-UUUUU-KKKKK.jsonl`` (its first folder, its place in that folder's
cuts). In name order the partitions hold the objects of `basefmt list -r
--all --jsonl`, one line each, laid out in one stable schema:

- every line has the keys of ``DIR/_schema.json`` in its order; an absent
  value is null, an absent list empty, ``encrypted`` false where the CLI
  leaves it out;
- with ``--flat``, a line is an item instead: the archive's keys (without
  ``items``), ``item`` (its place in the archive, null on the one line of a
  file or archive that has no item) and the item's keys.

``read_listing(DIR)`` gives them back as a dask.bag of archive dicts and a
dask.dataframe of items with declared types; ``read_json_dtypes(DIR)`` is the
``dtype=`` for pandas' or Dask's own ``read_json``. ``basefmt index
--from-jsonl DIR`` loads the archive lines into a catalogue.

``DIR/_manifest.json`` records, as the run goes, the folders, which partition
holds which files (``DIR/_plan/``), and which partitions are written with
their counts. After a lost scheduler or driver, the same command with
``--resume`` lists only what is missing and ends as an uninterrupted run.
``DIR/summary.json`` holds the counts of the CLI's summary, the partitions,
the worker threads and the seconds.

Exit status: 0 every archive listed to its end; 2 damaged archives or files
that could not be read; 64 a usage error (a missing root, a resume that does
not match); 69 no scheduler at the address, or workers that cannot import
basefmt; 70 the run stopped otherwise (a task that kept killing its workers);
74 a partition or the manifest could not be written; 75 the scheduler was
lost mid-run (``--resume`` lists the rest); 130 interrupted (SIGINT, SIGTERM).

Without ``--scheduler`` a LocalCluster runs here, one worker process per core
this process may run on. With one, every worker must see the roots and DIR
under the same paths and run a Python that imports basefmt.
"""

from __future__ import annotations

import argparse
import json
import logging
import math
import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
import time
import uuid
from collections import Counter
from typing import Iterable, NamedTuple, Optional, Sequence

from . import _basefmt

PART_PREFIX = "part-"
PART_SUFFIX = ".jsonl"
SUMMARY = "summary.json"
SCHEMA = "_schema.json"
MANIFEST = "_manifest.json"
PLAN = "_plan"

EXIT_USAGE = 64
EXIT_UNAVAILABLE = 69
EXIT_WRITE = 74
EXIT_FAILED = 70
EXIT_LOST = 75
EXIT_INTERRUPTED = 130

_UMASK = os.umask(0o022)
os.umask(_UMASK)


class UsageError(Exception):
    """Arguments the run cannot start from."""


class SchedulerLost(Exception):
    """The scheduler went away mid-run; what was written is kept."""


class Unavailable(Exception):
    """No scheduler answered, or its workers cannot run the tasks."""


def walk(roots: Iterable[str], include: Sequence[str] = (),
         exclude: Sequence[str] = (), follow: bool = False) -> tuple[list[str], list[dict]]:
    """The files under the roots in the order `basefmt list -r` takes them
    (the roots as given, each directory's entries sorted by their bytes,
    depth first; links to folders followed only with `follow`, as with -L; no
    directory walked twice), and the entries that could not be read
    ({"path", "error"}). include/exclude are globs on base names, letter case
    ignored."""
    return _basefmt.walk(list(roots), True, list(include), list(exclude), follow)


def part_name(unit: int, index: int) -> str:
    return f"{PART_PREFIX}{unit:05d}-{index:05d}{PART_SUFFIX}"


# ---- The stable schema, from the field table every writer follows.

def _schema_fields():
    archive, item = _basefmt._fields()
    return [(k, t) for k, t, _ in archive], [(k, t) for k, t, _ in item]


def _column_type(key: str, python: str) -> str:
    if key == "datetime":
        return "timestamp"
    if python.startswith("builtins.list[Item"):
        return "list<item>"
    if python.startswith("builtins.list"):
        return "list<string>"
    return {"int": "int64", "bool": "bool"}.get(python.replace("Optional[", "").rstrip("]"),
                                                "string")


def _pandas_dtype(t: str, nullable: bool) -> str:
    """What pandas.read_json is to make of a column (its own guess differs
    between a partition where the column holds values and one where it is
    all null)."""
    if t == "int64":
        return "Int64" if nullable else "int64"
    if t == "bool":
        return "boolean" if nullable else "bool"
    return {"timestamp": "datetime64[ns]", "string": "string"}.get(t, "object")


def read_json_dtypes(out: str) -> dict:
    """The dtype= for dask.dataframe.read_json(DIR/part-*.jsonl, lines=True):
    the same column types in every partition."""
    return {c["key"]: c["pandas"] for c in _read_schema(out)["columns"]}


def schema(flat: bool = False) -> dict:
    """What every line of the partitions holds: the keys in order, each with
    its type and whether it may be null."""
    archive, item = _schema_fields()

    def col(key, python, nullable):
        t = _column_type(key, python)
        return {"key": key, "type": t, "nullable": nullable, "pandas": _pandas_dtype(t, nullable)}

    # An archive line may stand for a file that could not be read: only
    # `file` is always there; lists are empty rather than null.
    a = [col(k, t, k != "file" and not t.startswith("builtins.list")) for k, t in archive]
    i = [col(k, t, t.startswith("Optional") or k == "datetime") for k, t in item]
    if not flat:
        return {"version": 1, "rows": "archives", "columns": a, "item": i}
    # One line an item: a file without items has one line whose item keys are null.
    cols = [c for c in a if c["key"] != "items"] + [col("item", "int", True)]
    cols += [col(k, t, True) for k, t in item]
    return {"version": 1, "rows": "items", "columns": cols}


def stable_lines(text: bytes, flat: bool = False) -> bytes:
    """JSON Lines of `basefmt list --jsonl` laid out in the stable schema."""
    return _basefmt._stable_lines(text, flat)


# ---- Files written: a temporary beside the name, renamed over a regular file only.

def _write_atomic(path: str, data: bytes, durable: bool = True) -> None:
    """`durable`: on disk before it has its name (a partition, the manifest);
    the plans and counts are checked when read back instead."""
    try:
        st = os.lstat(path)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(17, f"{path}: not a regular file, left as it is")
    except FileNotFoundError:
        pass
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=os.path.basename(path) + ".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), 0o666 & ~_UMASK)
            f.write(data)
            f.flush()
            if durable:
                os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise


def _write_json(path: str, value, durable: bool = True) -> None:
    _write_atomic(path, (json.dumps(value) + "\n").encode(), durable)


# ---- Tasks. An entry is a path (a file), a (path, text) pair (an entry the
# walk could not read) or a (path, why, "skipped") triple (a folder not walked).

def _entry_json(e, size: int) -> list:
    if isinstance(e, str):
        return [e, None, "file", size]
    return [e[0], e[1], "skipped" if len(e) == 3 else "error", size]


def _entry_from_json(j: list):
    path, text, kind, _ = j
    return path if kind == "file" else (path, text) if kind == "error" else (path, text, "skipped")


def _plan_path(out_dir: str, unit: int) -> str:
    return os.path.join(out_dir, PLAN, f"unit-{unit:05d}.json")


def _part_plan_path(out_dir: str, unit: int, index: int) -> str:
    return os.path.join(out_dir, PLAN, f"unit-{unit:05d}-{index:05d}.json")


def plan_unit(unit: int, what: list, out_dir: str, include: Sequence[str] = (),
              exclude: Sequence[str] = (), follow: bool = False) -> tuple[int, int]:
    """A task: walks a folder (["walk", path]), takes the root's own entries
    (["entries", [entry...]]) or walks every root at once (["roots", [root...]],
    for -L), and writes the unit's entries with their sizes. Returns (entries,
    bytes)."""
    kind, payload = what
    if kind == "walk":
        entries = _basefmt._walk_entries([payload], list(include), list(exclude), False)
    elif kind == "roots":
        entries = _basefmt._walk_entries(list(payload), list(include), list(exclude), follow)
    else:
        entries = [e if isinstance(e, str) else tuple(e) for e in payload]
    rows, total = [], 0
    for e in entries:
        size = 0
        if isinstance(e, str):
            try:
                size = os.stat(e).st_size
            except OSError:
                pass  # the lister says why
        total += size
        rows.append(_entry_json(e, size))
    _write_atomic(_plan_path(out_dir, unit), json.dumps(rows).encode(), durable=False)
    return len(entries), total


def plan_units(batch: list, out_dir: str, include: Sequence[str] = (),
               exclude: Sequence[str] = (), follow: bool = False) -> list[tuple[int, int, int]]:
    """A task: plan_unit for a few (unit, what) pairs; (unit, entries, bytes) each."""
    return [(u, *plan_unit(u, what, out_dir, include, exclude, follow)) for u, what in batch]


def groups(totals: Sequence[Sequence[int]], max_bytes: int, max_files: int) -> list[list]:
    """The partitions' units, from each unit's (entries, bytes) in walk order:
    [first, last, False] for consecutive units that together stay within both
    limits (one partition), [unit, unit, True] for a unit that does not (cut
    into partitions of its own). Units with no entry make no partition."""
    out: list[list] = []
    run_files = run_bytes = 0
    for u, (n, b) in enumerate(totals):
        if n == 0:
            continue
        if n > max_files or b > max_bytes:
            out.append([u, u, True])
            continue
        last = out[-1] if out else None
        # Empty units between are taken into the span: their plans are empty.
        if last and not last[2] and run_files + n <= max_files and run_bytes + b <= max_bytes:
            last[1] = u
            run_files += n
            run_bytes += b
        else:
            out.append([u, u, False])
            run_files, run_bytes = n, b
    return out


def cuts(sizes: Sequence[int], max_bytes: int, max_files: int) -> list[tuple[int, int]]:
    """Consecutive runs of the entries: a new run starts where the next entry
    would take the run past max_files entries or max_bytes bytes, so a file
    larger than max_bytes is a run of its own."""
    out, start, have = [], 0, 0
    for i, s in enumerate(sizes):
        if i > start and (i - start >= max_files or have + s > max_bytes):
            out.append((start, i))
            start, have = i, 0
        have += s
    if start < len(sizes):
        out.append((start, len(sizes)))
    return out


def cut_unit(unit: int, out_dir: str, max_bytes: int, max_files: int) -> int:
    """A task: cuts a unit's entries into partitions and writes which entries
    each holds. Returns the number of partitions."""
    with open(_plan_path(out_dir, unit), "rb") as f:
        rows = json.loads(f.read())
    runs = cuts([r[3] for r in rows], max_bytes, max_files)
    for k, (a, b) in enumerate(runs):
        _write_atomic(_part_plan_path(out_dir, unit, k), json.dumps(rows[a:b]).encode(),
                      durable=False)
    return len(runs)


def _into_lines(paths: Sequence, delimiter: str, charset: str, into: dict):
    """list_lines with --into: the lines of `basefmt list -r --all --into
    --jsonl`, and accounts whose count gives its summary (a file counted
    once, members in which nothing was found not at all)."""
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


def _list_entries(paths: Sequence, delimiter: str, charset: str, pause_per_file: float,
                  into: Optional[dict]) -> tuple[bytes, dict]:
    extra = []  # accounts of archives inside a file after its first
    quiet = 0
    if into is not None:
        text, marked = _into_lines(paths, delimiter, charset, into)
        accounts = []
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
    skipped = [isinstance(p, tuple) and len(p) == 3 for p in paths]
    c = count(a for a, s in zip(accounts, skipped) if not s)
    c["files"] -= sum(isinstance(p, tuple) and len(p) == 2 for p in paths)  # errors, not files
    c["errors"] -= quiet  # the quiet containers' stand-in accounts
    if extra:
        more = count(extra)
        for k in ("archives", "items", "needs_listing", "damaged", "errors"):
            c[k] += more[k]
        c["formats"] = dict(Counter(c["formats"]) + Counter(more["formats"]))
    c["skipped"] = sum(skipped)
    return text, c


def list_partition(unit: int, index: int, out_dir: str, delimiter: str = "/",
                   charset: str = "auto", pause_per_file: float = 0.0,
                   into: Optional[dict] = None, flat: bool = False,
                   span: Optional[Sequence[int]] = None) -> dict:
    """A task: lists a partition's files (the units first..last of `span`
    whole, else the unit's cut `index`), writes it atomically (a task run
    twice leaves the same file once) and returns its counts.
    `pause_per_file` is for tests (seconds to wait before each file, so a
    process can be stopped mid-run)."""
    rows = []
    for path in ([_plan_path(out_dir, u) for u in range(span[0], span[1] + 1)] if span else
                 [_part_plan_path(out_dir, unit, index)]):
        with open(path, "rb") as f:
            rows += json.loads(f.read())
    paths = [_entry_from_json(r) for r in rows]
    text, c = _list_entries(paths, delimiter, charset, pause_per_file, into)
    # The counts land first: a partition on disk always has them, so a
    # resume after a driver that died before it recorded the partition
    # need not list it again. A full disk fails the task: no partition that
    # is short but looks whole.
    _write_json(_counts_path(out_dir, unit, index), c, durable=False)
    _write_atomic(os.path.join(out_dir, part_name(unit, index)), stable_lines(text, flat))
    return c


def _counts_path(out_dir: str, unit: int, index: int) -> str:
    return os.path.join(out_dir, PLAN, f"unit-{unit:05d}-{index:05d}.counts.json")


def _landed_counts(out_dir: str, unit: int, index: int) -> Optional[dict]:
    """The counts of a partition on disk whose task ended, or None."""
    if not os.path.isfile(os.path.join(out_dir, part_name(unit, index))):
        return None
    try:
        with open(_counts_path(out_dir, unit, index), encoding="utf-8") as f:
            c = json.load(f)
    except (OSError, ValueError):
        return None
    ok = isinstance(c, dict) and all(isinstance(c.get(k), int) for k in _NUMBERS) and \
        isinstance(c.get("formats"), dict)
    return c if ok else None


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


def usable_cores() -> int:
    """The cores this process may run on (its affinity), not the machine's."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def resolve_roots(roots: Sequence[str]) -> list[str]:
    """The roots made absolute against this process's folder (a worker's
    folder is its own), each one checked."""
    out = []
    for r in roots:
        if r == "-":
            raise UsageError("standard input cannot be listed on a cluster")
        a = os.path.abspath(r)
        if not os.path.lexists(a):
            raise UsageError(f"{r}: No such file or directory")
        out.append(a)
    if not out:
        raise UsageError("no root to list")
    return out


def _units(roots: list[str], include, exclude, follow: bool) -> list[list]:
    """The work units, in walk order: each folder inside a root (walked on a
    worker), the roots' own entries between them; with -L one walk of all."""
    if follow:
        return [["roots", roots]]
    units, loose = [], []
    for e in _basefmt._walk_entries(roots, list(include), list(exclude), False, True):
        if isinstance(e, tuple) and len(e) == 3 and e[2] == "folder":
            if loose:
                units.append(["entries", loose])
                loose = []
            units.append(["walk", e[0]])
        else:
            loose.append(e if isinstance(e, str) else list(e))
    if loose:
        units.append(["entries", loose])
    return units


def _submit(client, fn, *args, key: str):
    # Dask keeps the source of the function that submits each task: this
    # one's few lines, not the whole driver's, tokenised for every task.
    return client.submit(fn, *args, key=key, pure=False)


class _Manifest:
    """DIR/_manifest.json: the run's settings, its units, and what has landed.
    Saved as things land, at most once a second, and whenever asked."""

    def __init__(self, out: str, data: dict):
        self.path = os.path.join(out, MANIFEST)
        self.data = data
        self._saved = 0.0

    def save(self, now: bool = True) -> None:
        t = time.monotonic()
        if now or t - self._saved >= 1.0:
            _write_json(self.path, self.data)
            self._saved = t


def _clean(out: str) -> None:
    for name in os.listdir(out):  # this program's names only
        p = os.path.join(out, name)
        if name.startswith(PART_PREFIX) or name in (SUMMARY, SCHEMA, MANIFEST):
            os.remove(p)
        elif name == PLAN and os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)


def _load_manifest(out: str, settings: dict, roots_given: bool) -> dict:
    try:
        with open(os.path.join(out, MANIFEST), encoding="utf-8") as f:
            data = json.load(f)
    except FileNotFoundError:
        raise UsageError(f"{out}: no run to resume here (no {MANIFEST})") from None
    except (OSError, ValueError) as e:
        raise UsageError(f"{out}/{MANIFEST}: cannot be read ({e})") from None
    if not isinstance(data, dict) or data.get("version") != 1 or not isinstance(
            data.get("settings"), dict):
        raise UsageError(f"{out}/{MANIFEST}: not a manifest of this program")
    have = dict(data["settings"])
    if not roots_given:
        settings["roots"] = have.get("roots")
    if have != settings:
        differ = sorted(k for k in set(have) | set(settings) if have.get(k) != settings.get(k))
        raise UsageError("--resume: the run in {} was made with other {}".format(
            out, ", ".join(differ)))
    units = data.get("units")
    shapes_ok = (
        isinstance(units, list)
        and all(isinstance(u, list) and len(u) == 2 and u[0] in ("walk", "entries", "roots")
                for u in units)
        and all(isinstance(data.get(k), dict) for k in ("walked", "cuts", "done"))
        and all(isinstance(v, int) and v >= 0 for v in data["cuts"].values())
        and (data.get("groups") is None or isinstance(data["groups"], list) and all(
            isinstance(g, list) and len(g) == 3 and all(isinstance(x, int) for x in g[:2])
            and 0 <= g[0] <= g[1] < len(units) for g in data["groups"]))
        and (data.get("limits") is None or (isinstance(data["limits"], list) and all(
            isinstance(v, int) and v >= 1 for v in data["limits"]) and len(data["limits"]) == 2)))
    if not shapes_ok:
        raise UsageError(f"{out}/{MANIFEST}: not a manifest of this program")
    data.setdefault("groups", None)
    data.setdefault("limits", None)
    return data


def partitions_of(m: dict) -> Optional[int]:
    """How many partitions the run in manifest `m` makes, once that is known."""
    if m.get("groups") is None:
        return None
    n = 0
    for first, _, cut in m["groups"]:
        if not cut:
            n += 1
        elif str(first) in m["cuts"]:
            n += m["cuts"][str(first)]
        else:
            return None
    return n


def _scheduler_gone(client) -> bool:
    """Whether the client's scheduler is gone: the client says so, or its
    address no longer takes a connection (the client may still say
    "running" a moment after the scheduler was killed)."""
    if client.status != "running":
        return True
    try:
        address = client.scheduler.address.split("://", 1)[-1]
        host, port = address.rsplit(":", 1)
        socket.create_connection((host.strip("[]"), int(port)), timeout=2).close()
        return False
    except (OSError, ValueError, AttributeError):
        return True


def run(roots: Sequence[str], out: str, scheduler: Optional[str] = None,
        partitions: Optional[int] = None, workers: Optional[int] = None,
        delimiter: str = "/", charset: str = "auto", include: Sequence[str] = (),
        exclude: Sequence[str] = (), progress: bool = False, client=None,
        pause_per_file: float = 0.0, follow: bool = False, into: Optional[dict] = None,
        flat: bool = False, resume: bool = False) -> dict:
    """Lists every file under the roots on a Dask cluster into `out` and
    returns the summary (also written to out/summary.json).

    scheduler: a scheduler's address; without it (and without `client`) a
    LocalCluster of `workers` processes (default: the usable cores) runs here.
    partitions: about how many partitions (default: see default_partitions);
    each unit's files are cut by both files and bytes, so there may be more.
    delimiter, charset: as for basefmt.list; include, exclude, follow: as for walk.
    into: go into containers as `basefmt list --into` does, a dict with
    max_member, max_total and depth.
    flat: one line per item (see the module's text).
    resume: go on with the run recorded in out/_manifest.json (roots may be
    empty: the recorded ones); only what is missing is listed.
    progress: show how many partitions are written.
    client: a distributed.Client to use instead of scheduler.

    Raises UsageError, Unavailable, SchedulerLost; OSError when the output
    cannot be written."""
    from distributed import Client, LocalCluster, as_completed
    from distributed.utils import CancelledError as FutureCancelledError
    from distributed.comm.core import CommClosedError

    started = time.monotonic()
    out = os.path.abspath(out)
    _basefmt.list_lines([], delimiter, charset=charset)  # refuses bad arguments here
    resolved = resolve_roots(roots) if roots or not resume else []
    settings = {"roots": resolved, "delimiter": delimiter, "charset": charset,
                "include": list(include), "exclude": list(exclude), "follow": follow,
                "into": into, "flat": flat}
    if resume:
        manifest = _Manifest(out, _load_manifest(out, settings, bool(roots)))
        resolved = settings["roots"]
        resolve_roots(resolved)
    else:
        os.makedirs(out, exist_ok=True)
        _clean(out)
        os.makedirs(os.path.join(out, PLAN), exist_ok=True)
        _write_json(os.path.join(out, SCHEMA), schema(flat))
        units = _units(resolved, include, exclude, follow)
        manifest = _Manifest(out, {"version": 1, "settings": settings, "units": units,
                                   "walked": {}, "limits": None, "groups": None, "cuts": {},
                                   "done": {}})
        manifest.save()
    m = manifest.data
    os.makedirs(os.path.join(out, PLAN), exist_ok=True)

    own_cluster = own_client = scratch = None
    threads = 0
    try:
        if client is None:
            if scheduler:
                try:
                    own_client = Client(scheduler, timeout=10)
                except (OSError, TimeoutError) as e:
                    raise Unavailable(f"cannot reach the Dask scheduler at {scheduler} ({e})") \
                        from None
            else:
                scratch = tempfile.mkdtemp(prefix="basefmt-dask-")
                own_cluster = LocalCluster(n_workers=workers or usable_cores(),
                                           threads_per_worker=1, processes=True,
                                           dashboard_address=":0", local_directory=scratch,
                                           host="127.0.0.1")
                own_client = Client(own_cluster)
            client = own_client
        where = scheduler or "this machine"
        # Sent by value: a worker without the package cannot load this module.
        missing = [w for w, ok in client.run(
            lambda: __import__("importlib.util").util.find_spec("basefmt") is not None).items()
            if not ok]
        if missing:
            raise Unavailable(
                f"{len(missing)} worker(s) of the scheduler at {where} cannot import basefmt: "
                "start them with the Python that has the package "
                "(python3 -m dask worker ADDRESS)")
        token = uuid.uuid4().hex[:8]

        def landed(f):
            try:
                return f.result()
            except (FutureCancelledError, OSError, TimeoutError) as e:
                # A closed connection to the scheduler may be heard of before
                # the client says it is no longer running.
                if isinstance(e, (FutureCancelledError, CommClosedError)) or _scheduler_gone(client):
                    raise SchedulerLost(where) from None
                raise

        threads = sum(client.nthreads().values())
        if m["groups"] is not None and not all(
                os.path.isfile(_plan_path(out, u)) for u in range(len(m["units"]))):
            raise UsageError(f"{out}/{PLAN}: incomplete; run again without --resume")

        # Walks, a few units a task (at least four tasks a worker thread).
        missing = [u for u in range(len(m["units"]))
                   if str(u) not in m["walked"] or not os.path.isfile(_plan_path(out, u))]
        per = max(1, math.ceil(len(missing) / (4 * max(threads, 1))))
        futures = [_submit(client, plan_units, [(u, m["units"][u]) for u in missing[i:i + per]],
                           out, list(include), list(exclude), follow,
                           key=f"basefmt-walk-{token}-{i:05d}")
                   for i in range(0, len(missing), per)]
        for f in as_completed(futures):
            for u, n, b in landed(f):
                m["walked"][str(u)] = [n, b]
            manifest.save(now=False)
        totals = [m["walked"][str(u)] for u in range(len(m["units"]))]
        if m["limits"] is None:
            files, size = sum(n for n, _ in totals), sum(b for _, b in totals)
            p = partitions or default_partitions(files, threads)
            m["limits"] = [max(1, math.ceil(size / p)), max(1, math.ceil(files / p))]
        if m["groups"] is None:
            m["groups"] = groups(totals, *m["limits"])
        manifest.save()

        # Partitions: units packed together listed at once; a large unit cut
        # first, then each of its partitions.
        todo = as_completed()
        kinds = {}

        def list_one(u, k, span=None):
            name = part_name(u, k)
            before = _landed_counts(out, u, k) if resume else None
            if before is not None:
                m["done"][name] = before
                return
            m["done"].pop(name, None)
            f = _submit(client, list_partition, u, k, out, delimiter, charset, pause_per_file,
                        into, flat, span, key=f"basefmt-list-{token}-{u:05d}-{k:05d}")
            kinds[f] = ("part", name)
            todo.add(f)

        for first, last, cut in m["groups"]:
            if not cut:
                list_one(first, 0, (first, last))
            elif str(first) in m["cuts"]:
                for k in range(m["cuts"][str(first)]):
                    list_one(first, k)
            else:
                f = _submit(client, cut_unit, first, out, *m["limits"],
                            key=f"basefmt-cut-{token}-{first:05d}")
                kinds[f] = ("cut", first)
                todo.add(f)
        for f in todo:
            kind, what = kinds.pop(f)
            value = landed(f)
            if kind == "cut":
                m["cuts"][str(what)] = value
                manifest.save(now=False)
                for k in range(value):
                    list_one(what, k)
            else:
                m["done"][what] = value
                manifest.save(now=False)
                if progress:
                    print(f"\r{len(m['done'])} partitions written", end="", file=sys.stderr)
        if progress:
            print(file=sys.stderr)
    except (SchedulerLost, UsageError, Unavailable, KeyboardInterrupt):
        raise
    except Exception:
        # Whatever the client raises once its scheduler is gone (a closed
        # stream, its own errors while it tries to reconnect) is that loss.
        if client is not None and _scheduler_gone(client):
            raise SchedulerLost(scheduler or "this machine") from None
        raise
    finally:
        try:
            manifest.save()
        finally:
            for c in (own_client, own_cluster):
                if c is not None:
                    try:
                        c.close(timeout=5)
                    except Exception:  # the scheduler is gone already
                        pass
            if scratch is not None:
                shutil.rmtree(scratch, ignore_errors=True)
    # Leftovers of tasks that died between writing and renaming.
    for folder in (out, os.path.join(out, PLAN)):
        for name in os.listdir(folder):
            if ".tmp-" in name and (folder != out or name.startswith(PART_PREFIX)):
                os.remove(os.path.join(folder, name))
    summary = {"summary": True, **merge(m["done"].values()), "partitions": len(m["done"]),
               "workers": threads}
    summary["seconds"] = round(time.monotonic() - started, 3)
    _write_json(os.path.join(out, SUMMARY), summary)
    return summary


# ---- Reading a listing back.

class Listing(NamedTuple):
    archives: object  # dask.bag of archive dicts, in the schema's order
    items: object     # dask.dataframe, one row per item


def _read_schema(out: str) -> dict:
    with open(os.path.join(out, SCHEMA), encoding="utf-8") as f:
        s = json.load(f)
    if not isinstance(s, dict) or s.get("version") != 1 or s.get("rows") not in ("archives",
                                                                                  "items"):
        raise ValueError(f"{out}/{SCHEMA}: not a schema of this program")
    return s


def _item_columns() -> list[tuple[str, str]]:
    """The items frame's columns: where the item is, then the item's fields."""
    cols = [c for c in schema(False)["columns"]
            if c["key"] in ("file", "member", "format", "offset", "charset", "result")]
    cols.append({"key": "item", "type": "int64"})
    cols += schema(False)["item"]
    return [(c["key"], c["type"]) for c in cols]


def _dtype(t: str):
    return {"int64": "int64", "bool": "bool", "timestamp": "datetime64[ns]",
            "string": "string"}.get(t, "object")


def _read_rows(path: str) -> list[dict]:
    with open(path, "rb") as f:
        return [json.loads(x.decode("utf-8", "surrogateescape")) for x in f.read().splitlines()
                if x]


def _archives_of(path: str, rows: str) -> list[dict]:
    lines = _read_rows(path)
    if rows == "archives":
        return lines
    out = []
    for r in lines:  # an archive's item lines follow each other
        n = r.get("item")
        if n is None or n == 0:
            a = {k: v for k, v in r.items() if k in _ARCHIVE_ORDER}
            a["items"] = []
            out.append({k: a.get(k) for k in _ARCHIVE_ORDER})
        if n is not None:
            out[-1]["items"].append({k: r[k] for k in _ITEM_ORDER})
    return out


_ARCHIVE_ORDER = [k for k, _ in _schema_fields()[0]]
_ITEM_ORDER = [k for k, _ in _schema_fields()[1]]


def _items_frame(path: str, rows: str):
    import pandas as pd
    cols = _item_columns()
    data: dict = {k: [] for k, _ in cols}
    for a in _archives_of(path, rows):
        for n, it in enumerate(a["items"]):
            for k in ("file", "member", "format", "offset", "charset", "result"):
                data[k].append(a[k])
            data["item"].append(n)
            for k in _ITEM_ORDER:
                data[k].append(it[k])
    frame = pd.DataFrame(data, columns=[k for k, _ in cols])
    for k, t in cols:
        if t == "timestamp":
            frame[k] = pd.to_datetime(frame[k], format="%Y-%m-%dT%H:%M:%S", errors="coerce")
        else:
            frame[k] = frame[k].astype(_dtype(t))
    return frame


def read_listing(out: str) -> Listing:
    """The listing in `out` as a dask.bag of archive dicts (the schema's keys
    in order; with --flat output the item lines gathered back into their
    archive) and a dask.dataframe of items: the archive's file, member,
    format, offset, charset and result, the item's place in it, then its
    fields (`datetime` a timestamp, NaT where it is no date)."""
    import dask.bag as db
    import dask.dataframe as dd
    s = _read_schema(out)
    parts = sorted(os.path.join(out, n) for n in os.listdir(out)
                   if n.startswith(PART_PREFIX) and n.endswith(PART_SUFFIX) and ".tmp-" not in n)
    meta = _items_frame(os.devnull, "archives")
    if not parts:
        return Listing(db.from_sequence([], npartitions=1), dd.from_pandas(meta, npartitions=1))
    archives = db.from_sequence(parts, npartitions=len(parts)).map(
        _archives_of, s["rows"]).flatten()
    items = dd.from_map(_items_frame, parts, rows=s["rows"], meta=meta, divisions=None,
                        enforce_metadata=False)
    return Listing(archives, items)


# ---- The command.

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


def _interrupt(signum, frame):
    raise KeyboardInterrupt


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"{self.prog}: error: {message}", file=sys.stderr)
        sys.exit(EXIT_USAGE)


def _partial(out: str) -> str:
    try:
        with open(os.path.join(out, MANIFEST), encoding="utf-8") as f:
            m = json.load(f)
        return f"{len(m['done'])} of {partitions_of(m) or 'the'} partitions written"
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return "nothing recorded"


def _lost(where: str, out: str) -> int:
    print(f"basefmt: lost the Dask scheduler at {where}; {_partial(os.path.abspath(out))}. "
          f"Start a scheduler and workers again and run the same command with --resume "
          f"to list the rest.", file=sys.stderr)
    return EXIT_LOST


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = _Parser(
        prog="python3 -m basefmt.cluster",
        description="List every file under the roots on a Dask cluster: JSON Lines "
                    "partitions, their schema, a manifest and a summary in DIR.",
        epilog="Exit status: 0 all listed, 2 damaged archives or unreadable files, 64 usage, "
               "69 no scheduler or workers without basefmt, 70 the run stopped otherwise, "
               "74 output not written, 75 the scheduler was lost (run again with --resume), "
               "130 interrupted.")
    ap.add_argument("roots", nargs="*", metavar="ROOT",
                    help="directories or files (with --resume: the run's own when left out)")
    ap.add_argument("--out", required=True, metavar="DIR", help="where the partitions go")
    ap.add_argument("--scheduler", metavar="ADDRESS",
                    help="a Dask scheduler (default: a LocalCluster on this machine)")
    ap.add_argument("--resume", action="store_true",
                    help="go on with the run recorded in DIR: list only the partitions missing")
    ap.add_argument("--flat", action="store_true",
                    help="one line per item (an archive's keys beside each item's)")
    ap.add_argument("--partitions", type=int, metavar="N", help="about how many partitions")
    ap.add_argument("--workers", type=int, metavar="N",
                    help="worker processes of the LocalCluster (default: the usable cores)")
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
    ap.add_argument("--quiet", action="store_true", help="no progress")
    ap.add_argument("--verbose", action="store_true",
                    help="show Dask's own messages (its tracebacks when the scheduler goes)")
    ap.add_argument("--into", action="store_true",
                    help="also list the archives inside CD and FAT images, tar, cpio, 7z, ZIP, "
                         "RAR, CAB, LHArc and compressed files, as basefmt list --into")
    ap.add_argument("--max-member", type=int, default=256 << 20, metavar="BYTES",
                    help="with --into, the most bytes a member may take (default 256 MiB)")
    ap.add_argument("--max-total", type=int, default=4 << 30, metavar="BYTES",
                    help="with --into, the most bytes unpacked from one file (default 4 GiB)")
    ap.add_argument("--depth", type=int, default=3, metavar="N",
                    help="with --into, levels of containers opened (default 3)")
    ap.add_argument("--pause-per-file", type=float, default=0.0, help=argparse.SUPPRESS)
    a = ap.parse_args(argv)
    if a.partitions is not None and a.partitions < 1:
        ap.error("--partitions must be at least 1")
    if a.workers is not None and a.workers < 1:
        ap.error("--workers must be at least 1")
    if not a.roots and not a.resume:
        ap.error("a ROOT is needed (or --resume)")
    try:
        _basefmt.list_lines([], a.delimiter, charset=a.charset)
    except ValueError as e:
        ap.error(str(e))
    # A driver stopped by its job system saves its manifest and says so.
    signal.signal(signal.SIGTERM, _interrupt)
    if not a.verbose:
        # A lost scheduler is told in one line below; the client's own log of
        # its attempts to reach it again is tracebacks.
        logging.disable(logging.CRITICAL)
    try:
        summary = run(a.roots, a.out, scheduler=a.scheduler, partitions=a.partitions,
                      workers=a.workers, delimiter=a.delimiter, charset=a.charset,
                      include=a.include, exclude=a.exclude, follow=a.follow,
                      into={"max_member": a.max_member, "max_total": a.max_total,
                            "depth": a.depth} if a.into else None,
                      flat=a.flat, resume=a.resume, pause_per_file=a.pause_per_file,
                      progress=not a.quiet and sys.stderr.isatty())
    except UsageError as e:
        ap.error(str(e))
    except Unavailable as e:
        print(f"basefmt: {e}", file=sys.stderr)
        return EXIT_UNAVAILABLE
    except SchedulerLost as e:
        return _lost(str(e), a.out)
    except KeyboardInterrupt:
        print(f"basefmt: interrupted; {_partial(os.path.abspath(a.out))}; --resume lists the "
              f"rest.", file=sys.stderr)
        return EXIT_INTERRUPTED
    except OSError as e:  # a partition, the manifest or the summary could not be written
        # ... unless it is the connection to the scheduler that closed.
        if type(e).__name__ == "CommClosedError":
            return _lost(a.scheduler or "this machine", a.out)
        print(f"basefmt: writing the output failed: {e.strerror or e}", file=sys.stderr)
        return EXIT_WRITE
    except Exception as e:  # a task that kept killing its workers, and the like
        if a.verbose:
            raise
        print(f"basefmt: the run stopped: {type(e).__name__}: {e}; "
              f"{_partial(os.path.abspath(a.out))}; --resume lists the rest "
              "(--verbose shows where it stopped)", file=sys.stderr)
        return EXIT_FAILED
    print(describe(summary), file=sys.stderr)
    return 2 if summary["damaged"] or summary["errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
