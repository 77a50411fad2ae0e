#!/usr/bin/python3
"""The catalogue benchmark: `basefmt index` on the 20,000-file collection and
on a catalogue of 1,000,000 items (build rate, re-run, database size), the
growth of a new catalogue's build from 20,000 to 200,000 files (and more with
--growth) beside plain SQLite loading the same rows, `basefmt find` latency
for several query shapes beside the ways one asks the same without a
catalogue (jq over saved --jsonl, a LIKE scan in sqlite3), and `basefmt
report` size, write time and load time in headless Chromium.
Writes bench/results/catalogue.md.

    TZ=UTC /usr/bin/python3 bench/catalogue.py [--basefmt build/basefmt] [--jobs 4]
        [--growth 20000,200000,2000000]
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cluster import make_collection  # noqa: E402  the same mixed collection

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
EXTS = [b"EXE", b"COM", b"TXT", b"DOC", b"DAT", b"BAT", b"SYS", b"OVL", b"PAS", b"C", b"H", b"ZIP"]


# Output goes to a regular file, as a user's would; /dev/null lets a
# program skip work that a file costs.
OUTPUT = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bfbench-catalogue-%d.out" % os.getpid())


def run(cmd, **kw):
    with open(OUTPUT, "wb") as out:
        return subprocess.run(cmd, env=ENV, stdout=out, stderr=subprocess.DEVNULL, **kw)


def timed(cmd, runs, shell=False, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        t0 = time.perf_counter()
        run(cmd, shell=shell)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def make_million(root, archives=1000, per=1000, seed=7):
    """archives Quark files of per items each: DOS-like names in folders,
    dates over 1985-1999; one item in 2,000 is SETUP.EXE."""
    stamp = root.rstrip("/") + ".made"
    if os.path.exists(stamp) and open(stamp).read() == "%d/%d" % (archives, per):
        return
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(seed)
    for a in range(archives):
        d = os.path.join(root, "CD%02d" % (a // 100))
        os.makedirs(d, exist_ok=True)
        out = bytearray(b"7\x04\x10\x00" + bytes(4))
        for i in range(per):
            if rng.randrange(2000) == 0:
                name = b"DISK%d/SETUP.EXE" % rng.randrange(1, 4)
            else:
                name = b"DIR%02d/N%05d.%s" % (rng.randrange(40), rng.randrange(100000), rng.choice(EXTS))
            y, mo, dd = rng.randrange(1985, 2000), rng.randrange(1, 13), rng.randrange(1, 29)
            dos = ((y - 1980) << 25) | (mo << 21) | (dd << 16) | (rng.randrange(24) << 11)
            out += bytes(3) + bytes([len(name)]) + name
            out += struct.pack("<HIII", 0x20, dos, rng.randrange(1, 1 << 20), 0) + bytes(3)
        with open(os.path.join(d, "A%04d.QRK" % a), "wb") as f:
            f.write(out)
    with open(stamp, "w") as f:
        f.write("%d/%d" % (archives, per))


def count(db, sql):
    import sqlite3
    return sqlite3.connect(db).execute(sql).fetchone()[0]


def remove_db(db):
    for p in (db, db + "-wal", db + "-shm"):
        if os.path.exists(p):
            os.remove(p)


def plain_sqlite(src, dst):
    """The floor: the rows of catalogue `src` inserted by a plain program into
    the same schema (its tables, FTS5 table and indexes as `src` declares them)
    with the catalogue's pragmas, in one transaction, the indexes and the
    full-text index built after the rows. The rows are read into memory first
    and not timed. Seconds for the tables alone and for the whole."""
    import sqlite3
    s = sqlite3.connect(src)
    master = s.execute("SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL").fetchall()
    tables = [q for t, n, q in master if t == "table" and not n.startswith("items_fts")]
    fts = [q for t, n, q in master if n == "items_fts"]
    indexes = [q for t, n, q in master if t == "index"]
    data = []
    for t in ("meta", "files", "archives", "items"):
        cols = [r[1] for r in s.execute("PRAGMA table_info(%s)" % t)]
        data.append((t, cols, s.execute("SELECT * FROM %s ORDER BY rowid" % t).fetchall()))
    s.close()
    remove_db(dst)
    d = sqlite3.connect(dst, isolation_level=None)
    for pragma in ("journal_mode = WAL", "synchronous = NORMAL", "cache_size = -262144"):
        d.execute("PRAGMA " + pragma)
    t0 = time.perf_counter()
    d.execute("BEGIN")
    for q in tables + fts:
        d.execute(q)
    for t, cols, rows in data:
        d.executemany("INSERT INTO %s(%s) VALUES (%s)" % (t, ",".join(cols), ",".join("?" * len(cols))), rows)
    t1 = time.perf_counter()
    for q in indexes:
        d.execute(q)
    d.execute("INSERT INTO items_fts(items_fts) VALUES ('rebuild')")
    d.execute("COMMIT")
    t2 = time.perf_counter()
    d.close()
    remove_db(dst)
    return t1 - t0, t2 - t0


def growth(bf, out, sizes, jobs, runs):
    """A new catalogue of the mixed collection at each size, with -j 1 and
    -j jobs, beside the floor of the same rows; then an unchanged re-run."""
    lines = ["## A new catalogue as the collection grows, beside plain SQLite", "",
             "Floor: the same rows inserted by a Python program (`sqlite3`, SQLite %s) into the same "
             "schema in one transaction, indexes and FTS built after the rows; tables alone: without "
             "them. Medians of %d runs (1 from 1,000,000 files)." % (__import__("sqlite3").sqlite_version, runs), "",
             "| files | items | `index -j 1` s | `index -j %d` s | floor s | tables alone s | "
             "-j 1 / floor | -j %d / floor | -j 1 µs/file | unchanged re-run s |" % (jobs, jobs),
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    first = None
    for n in sizes:
        root = os.path.join(out, "collection-%d" % n)
        make_collection(root, n)
        db = os.path.join(out, "growth-%d.sqlite" % n)
        k = runs if n < 1000000 else 1
        rm = lambda: remove_db(db)
        # Untimed: the first run would otherwise pay for reading the files
        # from disk, which the others do not.
        run([bf, "list", "-r", "-q", "--jsonl", root])
        tj = timed([bf, "index", "-r", "-q", "-j", str(jobs), root, "--db", db], k, before=rm)
        t1 = timed([bf, "index", "-r", "-q", "-j", "1", root, "--db", db], k, before=rm)
        items = count(db, "SELECT count(*) FROM items")
        floors = [plain_sqlite(db, os.path.join(out, "floor.sqlite")) for _ in range(k)]
        tables = statistics.median(f[0] for f in floors)
        floor = statistics.median(f[1] for f in floors)
        again = timed([bf, "index", "-r", "-q", "-j", str(jobs), root, "--db", db], k)
        lines.append("| %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.2f |" % (
            n, items, t1, tj, floor, tables, t1 / floor, tj / floor, t1 / n * 1e6, again))
        if first is None:
            first = (n, t1, floor)
        else:
            lines.append("| | ×%.0f files | ×%.1f | | ×%.1f | | | | | |" % (
                n / first[0], t1 / first[1], floor / first[2]))
        remove_db(db)
    lines.append("")
    return lines


def page_load(page):
    """Seconds from navigation to the table drawn, in headless Chromium; None
    without it."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        return None
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        return None
    import tempfile
    profile = tempfile.mkdtemp(prefix="bfbench-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium")
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    d = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=opts)
    try:
        times = []
        for _ in range(3):
            d.get("about:blank")
            t0 = time.perf_counter()
            d.get("file://" + os.path.abspath(page))
            WebDriverWait(d, 120).until(
                lambda x: x.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")
            times.append(time.perf_counter() - t0)
        return statistics.median(times)
    finally:
        d.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--basefmt", default="build/basefmt")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default="bench/results")
    ap.add_argument("--growth", default="20000,200000",
                    help="collection sizes of the growth table (2000000 takes about 10 GB and 20 minutes)")
    ap.add_argument("--growth-only", action="store_true", help="only the growth table")
    args = ap.parse_args()
    global OUTPUT
    bf = os.path.abspath(args.basefmt)
    out = os.path.abspath(args.out)
    OUTPUT = os.path.join(out, "command-output")
    os.makedirs(out, exist_ok=True)
    coll = os.path.join(out, "collection-%d" % args.files)
    million = os.path.join(out, "catalogue-1m")
    lines = ["# Catalogue benchmark", "",
             "`bench/catalogue.py` on %d cores (%s); medians of %d runs unless said." %
             (os.cpu_count(), time.strftime("%Y-%m-%d"), args.runs), ""]
    sizes = [int(n) for n in args.growth.split(",") if n]
    if args.growth_only:
        lines += growth(bf, out, sizes, args.jobs, args.runs)
        return report(out, lines)
    make_collection(coll, args.files)
    make_million(million)

    # Build rate, beside the listing alone (the same walk without SQLite).
    lines += ["## index", "",
              "| collection | command | seconds | files/s | items/s | database | bytes/item |",
              "|---|---|---:|---:|---:|---:|---:|"]
    dbs = {}
    for label, root in (("20,000 files", coll), ("1,000,000 items", million)):
        db = os.path.join(out, os.path.basename(root) + ".sqlite")
        dbs[label] = db
        rm = lambda: [os.remove(p) for p in (db, db + "-wal", db + "-shm") if os.path.exists(p)]
        for j in sorted({1, args.jobs}):
            t = timed([bf, "index", "-r", "-q", "-j", str(j), root, "--db", db], args.runs, before=rm)
            files = count(db, "SELECT count(*) FROM files")
            items = count(db, "SELECT count(*) FROM items")
            size = os.path.getsize(db)
            lines.append("| %s | `index -r -j %d` (new catalogue) | %.2f | %.0f | %.0f | %.1f MB | %.0f |" %
                         (label, j, t, files / t, items / t, size / 1e6, size / max(items, 1)))
            t = timed([bf, "list", "-r", "-q", "-j", str(j), "--jsonl", root], args.runs)
            lines.append("| %s | `list -r -j %d --jsonl` (peer: no catalogue) | %.2f | %.0f | %.0f | | |" %
                         (label, j, t, files / t, items / t))
        t = timed([bf, "index", "-r", "-q", "-j", str(args.jobs), root, "--db", db], args.runs)
        lines.append("| %s | `index -r -j %d` again, nothing changed | %.2f | %.0f | | | |" %
                     (label, args.jobs, t, files / t))
    lines.append("")

    lines += growth(bf, out, sizes, args.jobs, args.runs)

    # Name queries on the million-item catalogue.
    db = dbs["1,000,000 items"]
    jsonl = os.path.join(out, "catalogue-1m.jsonl")
    with open(jsonl, "wb") as f:
        subprocess.run([bf, "list", "-r", "-q", "--jsonl", million], stdout=f, env=ENV)
    lines += ["## find on 1,000,000 items", "",
              "Wall time of the whole process (start, open, query, print to a file), median of 20.", "",
              "| query | command | matches | ms |", "|---|---|---:|---:|"]
    queries = [
        ("exact name", ["setup.exe"]),
        ("prefix", ["n1234*"]),
        ("exact name, one format, dated", ["setup.exe", "--format", "QRK", "--after", "1990"]),
        ("suffix (scans the name index)", ["*.ovl"]),
        ("whole path", ["disk1/*"]),
        ("full text", ["--fts", "setup"]),
    ]
    for label, q in queries:
        cmd = [bf, "find", "-q", "--db", db, "--jsonl"] + q
        n = subprocess.run(cmd, env=ENV, capture_output=True).stdout.count(b"\n")
        t = timed(cmd, 20)
        lines.append("| %s | `find %s` | %d | %.1f |" % (label, " ".join(q), n, t * 1000))
    like = "SELECT count(*) FROM items WHERE name LIKE '%setup.exe'"
    if shutil.which("sqlite3"):
        t = timed(["sqlite3", db, like], 5)
        lines.append("| exact name (peer) | `sqlite3` with `%s` (a scan) | | %.1f |" % (like, t * 1000))
    if shutil.which("jq"):
        sel = ("jq -c '.file as $f | .items[] | select(.name | ascii_downcase | endswith(\"setup.exe\")) "
               "| [$f, .name]' %s" % jsonl)
        t = timed(sel, 3, shell=True)
        lines.append("| exact name (peer) | jq over saved `list --jsonl` (%.0f MB) | | %.1f |" %
                     (os.path.getsize(jsonl) / 1e6, t * 1000))
    lines.append("")

    # The report.
    lines += ["## report", "", "| catalogue | page | write s | MB | load s (Chromium, to the table drawn) |",
              "|---|---|---:|---:|---:|"]
    for label, db in dbs.items():
        for extra, what in (([], "default (--max-items 200000)"), (["--max-items", "1000000"], "every item")):
            page = os.path.join(out, "report-%s-%d.html" % (os.path.basename(db), len(extra)))
            t = timed([bf, "report", "--db", db, "-o", page] + extra, 1)
            load = page_load(page)
            lines.append("| %s | %s | %.2f | %.1f | %s |" % (
                label, what, t, os.path.getsize(page) / 1e6, "%.2f" % load if load is not None else "-"))
    lines.append("")
    report(out, lines)


def report(out, lines):
    text = "\n".join(lines)
    with open(os.path.join(out, "catalogue.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
