#!/usr/bin/python3
"""`basefmt report` in a real browser: headless Chromium (Debian's chromium and
chromium-driver, through python3-selenium) opens the page from a file URL,
types into the filter, and the checks compare what it shows with the
catalogue: the rows, the bars of both charts, the totals, and that no request
leaves the page. A screenshot goes to OUTDIR/report.png.

    report_browser_test.py BASEFMT OUTDIR

Exits 77 (skipped) when Chromium, its driver or Selenium is not installed.
"""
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

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def qrk(names, dos):
    """A Quark archive: header, then per entry its fields and no data."""
    out = b"7\x04\x10\x00" + bytes(4)
    for n in names:
        out += bytes(3) + bytes([len(n)]) + n + struct.pack("<HIII", 0x20, dos, 7, 0) + bytes(3)
    return out


def make_collection(root):
    os.makedirs(os.path.join(root, "games"))
    os.makedirs(os.path.join(root, "tools"))

    def zipped(path, entries):
        with zipfile.ZipFile(path, "w") as z:
            for name, when, data in entries:
                z.writestr(zipfile.ZipInfo(name, when), data)

    zipped(os.path.join(root, "games", "doom.zip"),
           [("DISK1/SETUP.EXE", (1993, 12, 10, 0, 0, 0), b"x" * 40),
            ("DISK1/DOOM.WAD", (1993, 12, 10, 0, 0, 0), b"y" * 90)])
    zipped(os.path.join(root, "games", "keen.zip"),
           [("KEEN4.EXE", (1991, 6, 1, 0, 0, 0), b"k" * 30), ("Setup.Exe", (1991, 6, 1, 0, 0, 0), b"s")])
    zipped(os.path.join(root, "tools", "hostile.zip"),
           [("<img src=x onerror=alert(1)>.TXT", (1996, 2, 29, 12, 0, 0), b"h"),
            ("</script><b>bold</b>.TXT", (1996, 3, 1, 12, 0, 0), b"h")])
    with open(os.path.join(root, "tools", "pk.qrk"), "wb") as f:
        f.write(qrk([b"PKZIP.EXE", b"PKUNZIP.EXE", b"README"], (16 << 25) | (1 << 21) | (1 << 16)))
    with open(os.path.join(root, "games", "doom.zip"), "rb") as f:
        whole = f.read()
    with open(os.path.join(root, "games", "cut.zip"), "wb") as f:
        f.write(whole[:60])  # the second local header is cut: damaged
    with open(os.path.join(root, "tools", "notes.txt"), "w") as f:
        f.write("not an archive\n")


def clear(box):
    box.clear()
    box.send_keys("x", Keys.BACK_SPACE)  # clear() alone fires no input event


def start_browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=1280,2000"):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=opts)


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
        subprocess.run([basefmt, "report", "--db", db, "-o", page], check=True)
        subprocess.run([basefmt, "report", "--db", db, "-o", part, "--max-items", "4"], check=True)
        con = sqlite3.connect(db)
        q = lambda sql, *a: con.execute(sql, a).fetchall()

        driver = start_browser(os.path.join(work, "profile"))
        try:
            url = "file://" + page
            driver.get("about:blank")
            driver.get_log("performance")  # what the browser's own start page asked for
            driver.get(url)
            WebDriverWait(driver, 20).until(
                lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")

            def bars(chart):
                return {b.get_attribute("data-label"): int(b.get_attribute("data-count"))
                        for b in driver.find_elements(By.CSS_SELECTOR, "#%s rect.bar" % chart)}

            check(bars("chart-formats") == dict(q("SELECT format, count(*) FROM archives GROUP BY format")),
                  "format bars match the catalogue")
            per_year = dict(q("SELECT substr(datetime, 1, 4), count(*) FROM items "
                              "WHERE datetime IS NOT NULL GROUP BY 1"))
            years = bars("chart-years")
            check({y: n for y, n in years.items() if n} == per_year, "year bars match the catalogue")
            check(sorted(years) == [str(y) for y in range(int(min(per_year)), int(max(per_year)) + 1)],
                  "the histogram has every year between, empty ones at 0")
            for what, sql in (("files", "SELECT count(*) FROM files"),
                              ("archives", "SELECT count(*) FROM archives"),
                              ("items", "SELECT count(*) FROM items"),
                              ("damaged", "SELECT count(*) FROM archives WHERE result = 'BadArchive'")):
                shown = driver.find_element(By.ID, "total-" + what).get_attribute("data-count")
                check(int(shown) == q(sql)[0][0], "total of %s" % what)

            def rows():
                return [r.find_elements(By.TAG_NAME, "td")[0].text
                        for r in driver.find_elements(By.CSS_SELECTOR, "#archive-rows tr.archive")]

            check(len(rows()) == q("SELECT count(*) FROM archives")[0][0], "every archive is listed")
            box = driver.find_element(By.ID, "filter")
            box.send_keys("setup")
            want = [r[0] for r in q(
                "SELECT f.path FROM archives a JOIN files f ON f.id = a.file_id WHERE "
                "lower(f.path) LIKE '%setup%' OR EXISTS (SELECT 1 FROM items i WHERE "
                "i.archive_id = a.id AND lower(i.path) LIKE '%setup%') ORDER BY f.path")]
            check(rows() == want and len(want) == 3, "the filter shows the archives holding SETUP: %r" % rows())
            clear(box)
            Select(driver.find_element(By.ID, "format")).select_by_value("QRK")
            check(rows() == [root + "/tools/pk.qrk"], "the format filter")
            Select(driver.find_element(By.ID, "format")).select_by_value("")
            Select(driver.find_element(By.ID, "year")).select_by_value("1991")
            check(rows() == [root + "/games/keen.zip"], "the year filter")
            Select(driver.find_element(By.ID, "year")).select_by_value("")

            box.send_keys("hostile")
            driver.find_element(By.CSS_SELECTOR, "#archive-rows tr.archive").click()
            inner = [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#archive-rows tr.items td.path")]
            check(inner == ["<img src=x onerror=alert(1)>.TXT", "</script><b>bold</b>.TXT"],
                  "names are shown as text: %r" % inner)
            check(not driver.find_elements(By.CSS_SELECTOR, "img, #archives b"), "no name became markup")
            check(not driver.find_elements(By.ID, "partial"), "the whole catalogue is carried")
            clear(box)
            driver.save_screenshot(os.path.join(outdir, "report.png"))

            driver.get("file://" + part)
            WebDriverWait(driver, 20).until(
                lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")
            check(bool(driver.find_elements(By.ID, "partial")), "a page with a part says so")
            check(len(rows()) == q("SELECT count(*) FROM archives")[0][0], "a part still lists every archive")

            requests = []
            for entry in driver.get_log("performance"):
                m = json.loads(entry["message"])["message"]
                if m.get("method") == "Network.requestWillBeSent":
                    requests.append(m["params"]["request"]["url"])
            check(requests and all(u in (url, "file://" + part) for u in requests),
                  "no request leaves the page: %r" % requests)
            check(driver.execute_script("return performance.getEntriesByType('resource').length") == 0,
                  "no resource was loaded")
            errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
            check(not errors, "no script error or policy violation: %r" % errors)
        finally:
            driver.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("screenshot: " + os.path.join(outdir, "report.png"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
