#!/usr/bin/python3
"""`basefmt report` in a real browser: headless Chromium (Debian's chromium and
chromium-driver, through python3-selenium) opens the page from a file URL at
1400x900 and as a 390x844 phone, and the checks compare what it shows with
the catalogue: the outcome words, the rows and their order under every
column, the items a name search finds, the bars of both charts, the totals,
that the page fits the window's width, and that no request leaves the page.
Screenshots go to OUTDIR/report-1400.png and OUTDIR/report-390.png (and the
whole page, -full.png).

    report_browser_test.py BASEFMT OUTDIR

Exits 77 (skipped) when Chromium, its driver or Selenium is not installed.
"""
import base64
import datetime
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not CHROMIUM or not os.access(DRIVER, os.X_OK):
    skip("chromium or chromium-driver is not installed")

WORDS = {"whole", "damaged", "encrypted", "not opened"}
CODES = ("NoMoreItems", "BadArchive", "Endless", "NeedsListing", "NotRecognised")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def dos(y, mo, d):
    return ((y - 1980) << 25) | (mo << 21) | (d << 16)


def qrk(entries):
    """A Quark archive: header, then per entry its fields and no data."""
    out = b"7\x04\x10\x00" + bytes(4)
    for n, when, size in entries:
        out += bytes(3) + bytes([len(n)]) + n + struct.pack("<HIII", 0x20, when, size, 0) + bytes(3)
    return out


def make_collection(root):
    for d in ("games", "tools", "cds", "junk"):
        os.makedirs(os.path.join(root, d))

    def zipped(path, entries, encrypt_first=False):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, when, data in entries:
                z.writestr(zipfile.ZipInfo(name, when), data, zipfile.ZIP_DEFLATED)
        if encrypt_first:
            # The encryption bit of the first entry, in its local and central headers.
            b = bytearray(open(path, "rb").read())
            b[6] |= 1
            b[b.index(b"PK\x01\x02") + 8] |= 1
            open(path, "wb").write(b)

    zipped(os.path.join(root, "games", "doom.zip"),
           [("DISK1/SETUP.EXE", (1993, 12, 10, 0, 0, 0), b"x" * 40),
            ("DISK1/DOOM.WAD", (1993, 12, 10, 0, 0, 0), b"y" * 90)])
    zipped(os.path.join(root, "games", "keen.zip"),
           [("KEEN4.EXE", (1991, 6, 1, 0, 0, 0), b"k" * 300), ("Setup.Exe", (1991, 6, 1, 0, 0, 0), b"s")])
    zipped(os.path.join(root, "tools", "hostile.zip"),
           [("<img src=x onerror=alert(1)>.TXT", (1996, 2, 29, 12, 0, 0), b"h"),
            ("</script><b>bold</b>.TXT", (1996, 3, 1, 12, 0, 0), b"h")])
    zipped(os.path.join(root, "tools", "secret.zip"),
           [("PLANS.DOC", (1995, 4, 1, 9, 30, 0), b"p" * 500), ("README.TXT", (1995, 4, 1, 9, 30, 0), b"r" * 20)],
           encrypt_first=True)
    with open(os.path.join(root, "tools", "pk.qrk"), "wb") as f:
        f.write(qrk([(b"PKZIP.EXE", dos(1996, 1, 1), 42000), (b"PKUNZIP.EXE", dos(1996, 1, 1), 29000),
                     (b"README", dos(1996, 1, 1), 100)]))
    # A garbage stamp (2107) and a zero one: counted apart from the chart.
    with open(os.path.join(root, "tools", "odd.qrk"), "wb") as f:
        f.write(qrk([(b"FUTURE.DAT", dos(2107, 1, 1), 5), (b"ZERO.DAT", 0, 6), (b"OK.DAT", dos(1988, 5, 5), 7)]))
    with open(os.path.join(root, "games", "doom.zip"), "rb") as f:
        whole = f.read()
    with open(os.path.join(root, "games", "cut.zip"), "wb") as f:
        f.write(whole[:60])  # the second local header is cut: damaged
    with open(os.path.join(root, "tools", "notes.txt"), "w") as f:
        f.write("not an archive\n")
    for n in range(30):  # a long list of unrecognised files
        with open(os.path.join(root, "junk", "BLOB%02d.BIN" % n), "wb") as f:
            f.write(bytes([n]) * (n + 10))
    for name in ("disc.iso", "disk.lst"):
        with open(os.path.join(root, "cds", name), "wb") as f:
            f.write(b"\0" * 64)


def cluster_lines(root):
    """What a cluster scan says of an archive inside a CD image and of one
    that needs a listing text: the catalogue's member and not-opened rows."""
    item = {"name": "INSTALL.EXE", "name_hex": b"INSTALL.EXE".hex(), "path": "SETUP/INSTALL.EXE", "size": 900,
            "packed": 400, "dos_datetime": dos(1994, 7, 7), "attr": 0x21}
    return [
        {"file": os.path.join(root, "cds", "disc.iso"), "format": "ZIP", "offset": 0,
         "member": "GAMES/DUKE.ZIP", "result": "NoMoreItems", "charset": "CP437", "items": [item]},
        {"file": os.path.join(root, "cds", "disk.lst"), "format": "DIR", "offset": 0,
         "result": "NeedsListing", "charset": "CP437", "items": []},
    ]


def clear(box):
    box.clear()
    box.send_keys("x", Keys.BACK_SPACE)  # clear() alone fires no input event


def start_browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--hide-scrollbars",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=1400,900"):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=opts)


# The text of each cell of a table's own rows (not of an opened archive's),
# a file's member joined to it as the page sorts it.
CELLS = """
var t = document.getElementById(arguments[0]);
return Array.prototype.filter.call(t.tBodies[0].rows, function (r) { return r.parentNode.parentNode === t; })
  .map(function (r) {
    return Array.prototype.map.call(r.cells, function (c) {
      var s = c.lastChild;
      return s.children && s.children.length ? Array.prototype.map.call(s.children,
          function (x) { return x.textContent; }).join(' \\u203a ') : c.textContent;
    });
  });
"""


def main():
    basefmt, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bftest-report-")
    try:
        root = os.path.join(work, "c")
        make_collection(root)
        db = os.path.join(work, "cat.sqlite")
        page = os.path.join(work, "report.html")
        part = os.path.join(work, "part.html")
        subprocess.run([basefmt, "index", "-r", "-q", root, "--db", db], check=True)
        parts = os.path.join(work, "parts")
        os.makedirs(parts)
        with open(os.path.join(parts, "p0.jsonl"), "w") as f:
            f.writelines(json.dumps(o) + "\n" for o in cluster_lines(root))
        subprocess.run([basefmt, "index", "-q", "--from-jsonl", parts, "--db", db], check=True)
        subprocess.run([basefmt, "report", "--db", db, "-o", page], check=True)
        subprocess.run([basefmt, "report", "--db", db, "-o", part, "--max-items", "4"], check=True)
        con = sqlite3.connect(db)
        q = lambda sql, *a: con.execute(sql, a).fetchall()
        rel = lambda p: os.path.relpath(p, root)
        html = open(page, encoding="utf-8").read()
        check(not [c for c in CODES if c in html], "no result code is written in the page")

        def where(path, member):
            # The catalogue keeps a member's levels as a JSON array.
            levels = json.loads(member) if member and member.startswith("[") else [member] if member else []
            return rel(path) + (" \u203a " + " > ".join(levels) if levels else "")

        # What each archive should read, from the catalogue.
        expect = {}
        for path, member, result, enc in q(
                "SELECT f.path, a.member, a.result, (SELECT count(*) FROM items i WHERE i.archive_id = a.id "
                "AND i.encrypted) FROM archives a JOIN files f ON f.id = a.file_id"):
            expect[where(path, member)] = ("damaged" if result in ("BadArchive", "Endless") else
                                           "not opened" if result != "NoMoreItems" else
                                           "encrypted" if enc else "whole")
        check(set(expect.values()) == WORDS, "the fixture has every outcome: %r" % expect)

        driver = start_browser(os.path.join(work, "profile"))
        try:
            url = "file://" + page
            driver.get("about:blank")
            driver.get_log("performance")  # what the browser's own start page asked for

            def load(u):
                driver.get(u)
                WebDriverWait(driver, 20).until(
                    lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")

            def js(code, *a):
                return driver.execute_script(code, *a)

            def fits(what, first_screen=True):
                w, sw = js("return [window.innerWidth, document.documentElement.scrollWidth]")
                check(sw <= w, "%s: no sideways scrolling (%d px in a %d px window)" % (what, sw, w))
                top = js("var r = document.getElementById('filter').getBoundingClientRect();"
                         "return [r.top, r.bottom, window.innerHeight]")
                check(not first_screen or 0 <= top[0] and top[1] <= top[2], "%s: the search box is on the first screen: %r" % (what, top))
                for chart in ("chart-formats", "chart-years"):
                    right = js("return document.getElementById(arguments[0]).getBoundingClientRect().right", chart)
                    check(right <= w, "%s: the chart %s fits (%r)" % (what, chart, right))

            def shoot(name):
                driver.save_screenshot(os.path.join(outdir, name + ".png"))
                shot = driver.execute_cdp_cmd("Page.captureScreenshot",
                                              {"captureBeyondViewport": True, "format": "png"})
                with open(os.path.join(outdir, name + "-full.png"), "wb") as f:
                    f.write(base64.b64decode(shot["data"]))

            def sorted_by_every_column(table, want_rows):
                heads = driver.find_elements(By.CSS_SELECTOR, "#%s > thead th" % table)
                check(len(heads) >= 2, "%s has its column heads" % table)
                for c, th in enumerate(heads):
                    numeric = "n" in th.get_attribute("class").split()
                    for direction in ("ascending", "descending"):
                        th.click()
                        if th.get_attribute("aria-sort") != direction:
                            th.click()  # the first click only turned the column around
                        cells = js(CELLS, table)
                        col = [r[c] for r in cells]
                        keys = [int(v.replace(",", "")) for v in col] if numeric else [v.lower() for v in col]
                        want = sorted(keys, reverse=direction == "descending")
                        arrow = th.find_element(By.CLASS_NAME, "arrow").text
                        check(keys == want and sorted(map(tuple, cells)) == want_rows,
                              "%s sorted by %s, %s: %r" % (table, th.text, direction, col))
                        check(arrow == ("\u25b2" if direction == "ascending" else "\u25bc"),
                              "%s: the arrow of %s shows %s (%r)" % (table, th.text, direction, arrow))

            load(url)
            fits("1400x900")

            def bars(chart):
                return {b.get_attribute("data-label"): int(b.get_attribute("data-count"))
                        for b in driver.find_elements(By.CSS_SELECTOR, "#%s .bar" % chart)}

            check(bars("chart-formats") == dict(q("SELECT format, count(*) FROM archives GROUP BY format")),
                  "format bars match the catalogue")
            last = datetime.date.today().year + 1
            dated = dict(q("SELECT CAST(substr(datetime, 1, 4) AS INTEGER), count(*) FROM items "
                           "WHERE datetime IS NOT NULL GROUP BY 1"))
            plausible = {str(y): n for y, n in dated.items() if 1980 <= y <= last}
            years = bars("chart-years")
            check({y: n for y, n in years.items() if n} == plausible, "year bars match the catalogue: %r" % years)
            check(sorted(years) == [str(y) for y in range(int(min(plausible)), int(max(plausible)) + 1)],
                  "the histogram runs over the years that hold items, empty ones at 0")
            odd = driver.find_element(By.ID, "odd-dates")
            check(int(odd.get_attribute("data-late")) == sum(n for y, n in dated.items() if y > last) == 1,
                  "a date after next year is counted apart")
            check(int(odd.get_attribute("data-zero")) == q("SELECT count(*) FROM items WHERE dos_datetime = 0")[0][0]
                  == 1, "a zero date is counted apart")
            for what, sql in (("files", "SELECT count(*) FROM files"),
                              ("archives", "SELECT count(*) FROM archives"),
                              ("items", "SELECT count(*) FROM items"),
                              ("unreadable", "SELECT count(*) FROM files WHERE error IS NOT NULL"),
                              ("unrecognised", "SELECT count(*) FROM files f WHERE error IS NULL AND NOT EXISTS "
                                               "(SELECT 1 FROM archives a WHERE a.file_id = f.id)")):
                shown = driver.find_element(By.ID, "total-" + what).get_attribute("data-count")
                check(int(shown) == q(sql)[0][0], "total of %s" % what)
            for w in WORDS:
                shown = driver.find_element(By.ID, "total-" + w.replace(" ", "")).get_attribute("data-count")
                check(int(shown) == list(expect.values()).count(w), "total of %s archives" % w)
            legend = driver.find_element(By.ID, "legend").text
            check(all(w in legend for w in WORDS | {"unrecognised", "unreadable"}), "the legend names every word")

            text = driver.find_element(By.TAG_NAME, "body").text
            check(text.count(root + "/") == 1 and root + "/" in driver.find_element(By.ID, "root").text,
                  "the root is written once, above the tables")
            archive_rows = sorted(
                (where(p, m), str(o), fmt, expect[where(p, m)], "{:,}".format(n), "{:,}".format(s))
                for p, m, o, fmt, n, s in q("SELECT f.path, a.member, a.offset, a.format, a.item_count, f.size "
                                            "FROM archives a JOIN files f ON f.id = a.file_id"))
            shown = js(CELLS, "archives")
            check(sorted(tuple(r[:6]) for r in shown) == archive_rows,
                  "every archive is listed, with its outcome in words: %r" % shown)
            sorted_by_every_column("archives", sorted(map(tuple, shown)))

            # The long list of unrecognised files is folded, below the archives.
            folded = driver.find_element(By.ID, "unrecognised-box")
            check(folded.tag_name == "details" and folded.get_attribute("open") is None, "unrecognised files folded")
            check(folded.location["y"] > driver.find_element(By.ID, "archives").location["y"],
                  "the unrecognised files come after the archive table")

            box = driver.find_element(By.ID, "filter")
            box.send_keys("setup")
            found = sorted((i, where(p, m)) for i, p, m in q(
                "SELECT i.path, f.path, a.member FROM items i JOIN archives a ON a.id = i.archive_id "
                "JOIN files f ON f.id = a.file_id WHERE lower(i.path) LIKE '%setup%'"))
            matches = js(CELLS, "matches")
            check(sorted((r[0], r[1]) for r in matches) == found and ("SETUP/INSTALL.EXE", "cds/disc.iso \u203a GAMES/DUKE.ZIP") in found,
                  "the search lists the matching items with their archive and member: %r" % matches)
            held = sorted(where(p, m) for p, m in q(
                "SELECT f.path, a.member FROM archives a JOIN files f ON f.id = a.file_id WHERE EXISTS "
                "(SELECT 1 FROM items i WHERE i.archive_id = a.id AND lower(i.path) LIKE '%setup%')"))
            check(sorted(r[0] for r in js(CELLS, "archives")) == held, "and the archives that hold them")
            sorted_by_every_column("matches", sorted(map(tuple, matches)))
            clear(box)
            check(not driver.find_element(By.ID, "matches-box").is_displayed(), "no search, no item list")

            Select(driver.find_element(By.ID, "format")).select_by_value("QRK")
            check(sorted(r[0] for r in js(CELLS, "archives")) == ["tools/odd.qrk", "tools/pk.qrk"],
                  "the format filter")
            Select(driver.find_element(By.ID, "format")).select_by_value("")
            Select(driver.find_element(By.ID, "year")).select_by_value("1991")
            check([r[0] for r in js(CELLS, "archives")] == ["games/keen.zip"], "the year filter")
            Select(driver.find_element(By.ID, "year")).select_by_value("")
            driver.find_element(By.CSS_SELECTOR, "#totals [data-outcome=damaged]").click()
            check([r[0] for r in js(CELLS, "archives")] == ["games/cut.zip"], "the damaged total filters")
            Select(driver.find_element(By.ID, "outcome")).select_by_value("")

            # An opened archive: packed sizes, attributes and the encrypted mark.
            box.send_keys("secret")
            driver.find_element(By.CSS_SELECTOR, "#archives tr.archive").click()
            inner = js("return Array.prototype.map.call(document.querySelectorAll('table.archive-items tbody tr'),"
                       "function (r) { return Array.prototype.map.call(r.cells, function (c) {"
                       "return c.textContent; }); })")
            want = [[p, "{:,}".format(s), "{:,}".format(k), "encrypted" if e else "-"] for p, s, k, e in q(
                "SELECT i.path, i.size, i.packed, i.encrypted FROM items i JOIN archives a ON a.id = i.archive_id "
                "JOIN files f ON f.id = a.file_id WHERE f.path LIKE '%secret.zip' ORDER BY i.path")]
            check([[r[0], r[1], r[2], r[5]] for r in inner] == want and want[0][3] == "encrypted",
                  "an opened archive shows packed sizes and the encrypted mark: %r" % inner)
            check(inner and inner[0][4] == "-" and all(r[4] in ("-", "A") for r in inner),
                  "the encryption bit is not shown as an attribute: %r" % inner)
            clear(box)

            box.send_keys("hostile")
            driver.find_element(By.CSS_SELECTOR, "#archives tr.archive").click()
            names = [r[0] for r in js("return Array.prototype.map.call(document.querySelectorAll("
                                      "'table.archive-items tbody tr'), function (r) { return [r.cells[0].textContent]; })")]
            check(sorted(names) == sorted(["<img src=x onerror=alert(1)>.TXT", "</script><b>bold</b>.TXT"]),
                  "names are shown as text: %r" % names)
            check(not driver.find_elements(By.CSS_SELECTOR, "img, #archives b"), "no name became markup")
            check(not driver.find_elements(By.ID, "partial"), "the whole catalogue is carried")
            clear(box)
            load(url)
            driver.find_element(By.ID, "filter").send_keys("setup")
            shoot("report-1400")

            # A phone: the same page, its rows as cards.
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
            load(url)
            fits("390x844")
            check(js("return getComputedStyle(document.querySelector('#archives tr.archive')).display") != "table-row",
                  "on a phone the rows are cards")
            box = driver.find_element(By.ID, "filter")
            box.send_keys("install")
            check([r[0] for r in js(CELLS, "matches")] == ["SETUP/INSTALL.EXE"], "a name search on a phone")
            fits("390x844 with a search")
            clear(box)
            driver.find_element(By.CSS_SELECTOR, "#archives > thead th[data-col='4']").click()
            items = [int(r[4].replace(",", "")) for r in js(CELLS, "archives")]
            check(items == sorted(items), "sorting on a phone: %r" % items)
            driver.find_element(By.CSS_SELECTOR, "#archives > thead th[data-col='0']").click()
            driver.find_element(By.ID, "unrecognised-box").click()
            fits("390x844 with the unrecognised files unfolded", False)
            load(url)
            driver.find_element(By.ID, "filter").send_keys("setup")
            fits("390x844 with the items found")
            shoot("report-390")
            driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

            load("file://" + part)
            check(bool(driver.find_elements(By.ID, "partial")), "a page with a part says so")
            check(len(js(CELLS, "archives")) == q("SELECT count(*) FROM archives")[0][0],
                  "a part still lists every archive")

            requests = []
            for entry in driver.get_log("performance"):
                m = json.loads(entry["message"])["message"]
                if m.get("method") == "Network.requestWillBeSent":
                    requests.append(m["params"]["request"]["url"])
            check(requests and all(u in (url, "file://" + part) for u in requests),
                  "no request leaves the page: %r" % requests)
            check(js("return performance.getEntriesByType('resource').length") == 0, "no resource was loaded")
            errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
            check(not errors, "no script error or policy violation: %r" % errors)
        finally:
            driver.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name in ("report-1400", "report-390"):
        print("screenshot: " + os.path.join(outdir, name + ".png"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
