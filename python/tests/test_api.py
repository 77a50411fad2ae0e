"""The Python API against the CLI: the same objects for the same files, and
the errors as Python exceptions."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

import basefmt
from conftest import CLI, DATA, DT, cli_archives, hap, needs_zip, qrk, ufa, without_bytes

# One row per case: (why, file bytes, list() keyword arguments, the CLI's
# matching options, expected format, result, [(name, size, packed, attr)]).
CASES = [
    ("quark entries one after another",
     qrk([(b"A.TXT", 11, 6, 0x20), (b"LONGNAME.DAT", 0, 0, 0x20)]), {}, [],
     "QRK", "NoMoreItems", [("A.TXT", 11, 6, 0x20), ("LONGNAME.DAT", 0, 0, 0x20)]),
    ("a quark directory takes the delimiter of the call",
     qrk([(b"DOCS", 11, 0, 0x10), (b"DOCS\\SUB\\", 11, 0, 0x10)]), {"delimiter": "\\"},
     ["--delimiter", "\\"], "QRK", "NoMoreItems",
     [("DOCS\\", 11, 0, 0x10), ("DOCS\\SUB\\", 11, 0, 0x10)]),
    ("a quark cut inside its second entry is damaged, the first entry is there",
     qrk([(b"A", 11, 6, 0x20), (b"BBBB", 11, 6, 0x20)])[:8 + 4 + 1 + 17 + 6 + 4 + 2], {}, [],
     "QRK", "BadArchive", [("A", 11, 6, 0x20)]),
    ("CP437 bytes decode as the CLI decodes them",
     qrk([(b"\x81BER.TXT", 1, 1, 0x20), (b"\xe1\xfe\x01", 2, 2, 0x21)]), {}, [],
     "QRK", "NoMoreItems", [("\u00fcBER.TXT", 1, 1, 0x20), ("\u00df\u25a0\x01", 2, 2, 0x21)]),
    ("a quark behind 100 bytes of loader, at its offset",
     b"MZ" + b"\x00" * 98 + qrk([(b"IN.EXE", 5, 5, 0x20)]), {"offset": 100}, ["--offset", "100"],
     "QRK", "NoMoreItems", [("IN.EXE", 5, 5, 0x20)]),
    ("the format forced by a lower-case tag",
     qrk([(b"F", 1, 1, 0x20)]), {"format": "qrk"}, ["--format", "qrk"],
     "QRK", "NoMoreItems", [("F", 1, 1, 0x20)]),
    ("a format forced that does not fit is not recognised",
     qrk([(b"F", 1, 1, 0x20)]), {"format": "UFA"}, ["--format", "UFA"], None, None, []),
    ("UFA entries with a 300-byte name kept to 250",
     ufa([(b"A.TXT", 12, 5), (b"G" * 300, 12, 9), (b"NEXT", 3, 0)]), {}, [],
     "UFA", "NoMoreItems", [("A.TXT", 12, 5, 0), ("G" * 250, 12, 9, 0), ("NEXT", 3, 0, 0)]),
    ("HAP members found by their start byte",
     hap([(b"A.TXT", 9, 4, 0x20), (b"B.TXT", 3, 4, 0x21)]), {}, [],
     "HAP", "NoMoreItems", [("A.TXT", 9, 4, 0x20), ("B.TXT", 3, 4, 0x21)]),
    ("bytes no reader knows", b"just some text, not an archive\n" * 4, {}, [], None, None, []),
    ("an empty file", b"", {}, [], None, None, []),
]


@pytest.mark.parametrize("why,data,kwargs,cli_args,fmt,result,items", CASES,
                         ids=[c[0] for c in CASES])
def test_list_equals_the_cli(tmp_path, why, data, kwargs, cli_args, fmt, result, items):
    path = tmp_path / "archive.bin"
    path.write_bytes(data)
    got = basefmt.list(str(path), **kwargs)
    assert got["format"] == fmt
    assert got["result"] == result
    assert [(i["name"], i["size"], i["packed"], i["attr"]) for i in got["items"]] == items
    for it in got["items"]:
        assert it["name_bytes"] == bytes.fromhex(it["name_hex"])
        assert isinstance(it["name_bytes"], bytes)
    assert without_bytes(got) == cli_archives([path], *cli_args)[0]
    assert basefmt._basefmt._live_blocks() == 0


def test_item_fields_in_the_order_and_types_of_the_cli(tmp_path):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([(b"A.TXT", 11, 6, 0x20)]))
    got = basefmt.list(path)
    assert list(got) == ["file", "format", "offset", "items", "charset", "result"]
    assert got["charset"] == "CP437"  # auto, and no name says UTF-8
    assert got["items"] == [{
        "name": "A.TXT", "path": "A.TXT", "name_hex": "412e545854", "size": 11, "packed": 6,
        "dos_datetime": DT, "datetime": "2001-12-31T23:59:58", "attr": 0x20,
        "name_bytes": b"A.TXT"}]
    # The CLI's text, key for key (json keeps the order).
    run = subprocess.run([CLI, "list", "--json", str(path)], capture_output=True, check=True)
    cli = json.loads(run.stdout)["archives"][0]
    assert list(cli) == list(got)
    assert list(cli["items"][0]) == [k for k in got["items"][0] if k != "name_bytes"]


def test_an_invalid_dos_date_is_none(tmp_path):
    data = bytearray(qrk([(b"A", 1, 1, 0x20)]))
    data[8 + 3 + 1 + 1 + 2:8 + 3 + 1 + 1 + 2 + 4] = b"\x00\x00\x00\x00"  # date-time 0
    path = tmp_path / "a.qrk"
    path.write_bytes(bytes(data))
    got = basefmt.list(path)
    assert got["items"][0]["dos_datetime"] == 0
    assert got["items"][0]["datetime"] is None
    assert without_bytes(got) == cli_archives([path])[0]


@pytest.mark.parametrize("kind", ["str", "pathlib", "bytes"])
def test_paths_of_every_kind(tmp_path, kind):
    path = tmp_path / "a.ufa"
    path.write_bytes(ufa([(b"X", 1, 1)]))
    arg = {"str": str(path), "pathlib": path, "bytes": os.fsencode(path)}[kind]
    got = basefmt.list(arg)
    assert got["file"] == str(path)
    assert got["format"] == "UFA"
    assert basefmt.detect(arg) == "UFA"


def test_the_file_key_is_the_path_as_given(tmp_path, monkeypatch):
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "a.qrk").write_bytes(qrk([(b"A", 1, 1, 0x20)]))
    monkeypatch.chdir(tmp_path)
    assert basefmt.list("d/a.qrk")["file"] == "d/a.qrk"
    assert basefmt.list("d/a.qrk") == basefmt.list("d/../d/a.qrk") | {"file": "d/a.qrk"}


def test_detect(tmp_path):
    cases = [  # (why, bytes, offset, tag)
        ("a quark", qrk([(b"A", 1, 1, 0x20)]), 0, "QRK"),
        ("a quark behind a loader", b"\x00" * 7 + qrk([]), 7, "QRK"),
        ("a HAP", hap([(b"A", 2, 2, 0)]), 0, "HAP"),
        ("no archive", b"\x00" * 64, 0, None),
    ]
    for i, (why, data, offset, tag) in enumerate(cases):
        path = tmp_path / f"{i}.bin"
        path.write_bytes(data)
        assert basefmt.detect(path, offset) == tag, why
        assert basefmt.detect(path, offset=offset) == tag, why
        run = subprocess.run([CLI, "detect", "--offset", str(offset), str(path)],
                             capture_output=True, text=True, check=False)
        assert run.stdout == f"{path}: {tag or '-'}\n", why


def test_formats_equal_the_cli():
    run = subprocess.run([CLI, "formats", "--json"], capture_output=True, check=True)
    got = basefmt.formats()
    assert got == json.loads(run.stdout)
    assert len(got) == 26
    assert [f["Tag"] for f in got][:3] == ["ACE", "AIN", "ARC"]
    assert all(isinstance(f["Flags"], int) and isinstance(f["ModeByte"], int) for f in got)


@needs_zip
def test_hello_zip_equals_the_cli():
    got = basefmt.list(DATA / "hello.zip")
    assert got["format"] == "ZIP"
    assert [i["name"] for i in got["items"]] == ["readme/", "readme/HELLO.TXT", "readme/ABOUT.TXT"]
    assert without_bytes(got) == cli_archives([DATA / "hello.zip"])[0]


@needs_zip
@pytest.mark.skipif(not shutil.which("zip"), reason="zip is not installed")
def test_a_zip_made_by_zip_equals_the_cli(tmp_path):
    (tmp_path / "in" / "sub").mkdir(parents=True)
    (tmp_path / "in" / "a.txt").write_text("alpha\n" * 50)
    (tmp_path / "in" / "sub" / "b.dat").write_bytes(bytes(range(256)))
    subprocess.run(["zip", "-qr", str(tmp_path / "made.zip"), "in"], cwd=tmp_path, check=True,
                   env={**os.environ, "TZ": "UTC"})
    got = basefmt.list(tmp_path / "made.zip", delimiter="\\")
    assert got["format"] == "ZIP" and got["result"] == "NoMoreItems"
    assert "in\\sub\\b.dat" in [i["name"] for i in got["items"]]
    assert without_bytes(got) == cli_archives([tmp_path / "made.zip"], "--delimiter", "\\")[0]


# Errors: Python exceptions that name the file.

def test_a_missing_file(tmp_path):
    missing = tmp_path / "no such.arj"
    for call in (basefmt.list, basefmt.detect):
        with pytest.raises(FileNotFoundError) as e:
            call(missing)
        assert e.value.filename == missing
        assert str(missing) in str(e.value)


def test_a_directory(tmp_path):
    with pytest.raises(IsADirectoryError) as e:
        basefmt.list(tmp_path)
    assert e.value.filename == tmp_path


def test_an_unreadable_file(tmp_path):
    path = tmp_path / "locked.qrk"
    path.write_bytes(qrk([]))
    path.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError) as e:
            basefmt.list(path)
        assert e.value.filename == path
        return
    # Root reads files whatever their mode: ask as nobody, in a folder open
    # to other users, with a copy of the package there too (the build tree
    # may lie in a folder nobody cannot enter).
    if not shutil.which("setpriv"):
        pytest.skip("running as root without setpriv")
    probe = ("import basefmt, sys\n"
             "try:\n    basefmt.list(sys.argv[1])\n"
             "except PermissionError as e:\n    print('PermissionError', e.filename)\n")
    with tempfile.TemporaryDirectory() as open_dir:
        os.chmod(open_dir, 0o755)
        package = Path(open_dir) / "python"
        shutil.copytree(Path(basefmt.__file__).parent, package / "basefmt")
        for p in package.rglob("*"):
            p.chmod(0o755 if p.is_dir() else 0o644)
        package.chmod(0o755)
        locked = Path(open_dir) / "locked.qrk"
        shutil.copy(path, locked)
        locked.chmod(0)
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     "env", f"PYTHONPATH={package}", sys.executable]
        reach = subprocess.run([*as_nobody, "-c", "import basefmt"],
                               capture_output=True, text=True, check=False)
        if reach.returncode != 0:
            pytest.skip(f"user nobody cannot import basefmt from {package}: "
                        f"{reach.stderr.strip().splitlines()[-1:]}")
        run = subprocess.run([*as_nobody, "-c", probe, str(locked)],
                             capture_output=True, text=True, check=False)
    assert run.stdout == f"PermissionError {locked}\n", run.stderr


def test_a_missing_listing_text_names_the_listing(tmp_path):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([]))
    with pytest.raises(FileNotFoundError) as e:
        basefmt.list(path, listing=tmp_path / "listing.txt")
    assert e.value.filename == tmp_path / "listing.txt"


@pytest.mark.parametrize("size", [2**31 - 1, 2**31, 2**31 + 5, 5 * 2**30])
def test_files_of_any_size_are_listed(tmp_path, size):
    path = tmp_path / "huge.img"
    with open(path, "wb") as f:
        f.truncate(size)  # sparse: no disk space
    # Opened and shown to the readers through a window; the forced reader
    # looks at its first bytes only, and zeros are no archive.
    assert basefmt.list(path, format="QRK")["format"] is None
    assert basefmt.detect(path, offset=size - 10) is None


def test_an_archive_above_4_gib_is_listed_at_its_offset(tmp_path):
    path = tmp_path / "huge.img"
    at = 4 * 2**30 + 12345
    with open(path, "wb") as f:
        f.truncate(at)
        f.seek(at)
        f.write(qrk([(b"A.TXT", 5, 5, 0x20)]))
    got = basefmt.list(path, offset=at)
    assert (got["format"], got["offset"], got["result"]) == ("QRK", at, "NoMoreItems")
    assert [i["name"] for i in got["items"]] == ["A.TXT"]


@pytest.mark.parametrize("why,kwargs,error", [
    ("an unknown format tag", {"format": "XYZ"}, ValueError),
    ("a negative offset", {"offset": -1}, ValueError),
    ("a delimiter of two characters", {"delimiter": "ab"}, ValueError),
    ("an empty delimiter", {"delimiter": ""}, ValueError),
    ("a delimiter outside ASCII", {"delimiter": "\u00e9"}, ValueError),
    ("a delimiter that is not text", {"delimiter": 5}, TypeError),
])
def test_bad_arguments(tmp_path, why, kwargs, error):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([]))
    with pytest.raises(error):
        basefmt.list(path, **kwargs)


def test_a_path_that_is_not_a_path():
    with pytest.raises(TypeError):
        basefmt.list(None)


def test_a_bytes_delimiter(tmp_path):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([(b"D", 0, 0, 0x10)]))
    assert basefmt.list(path, delimiter=b"\\")["items"][0]["name"] == "D\\"


# list_lines: the JSON Lines the cluster writes.

def test_list_lines_equal_the_cli_objects(tmp_path):
    files = []
    for i, data in enumerate([qrk([(b"A", 1, 1, 0x20)]), hap([(b"H", 2, 2, 0)]), b"plain",
                              qrk([(b"A", 1, 1, 0x20), (b"BB", 1, 1, 0x20)])[:-8]]):
        files.append(tmp_path / f"{i}.bin")
        files[-1].write_bytes(data)
    files.append(tmp_path / "missing.bin")
    text, accounts = basefmt.list_lines(files)
    lines = text.decode().splitlines()
    assert [json.loads(line) for line in lines] == cli_archives(files)
    assert accounts == [("QRK", "NoMoreItems", 1, None), ("HAP", "NoMoreItems", 1, None),
                        (None, None, 0, None), ("QRK", "BadArchive", 1, None),
                        (None, None, 0, f"{files[-1]}: No such file or directory")]
    assert [json.loads(line) for line in lines[:4]] == [without_bytes(basefmt.list(f))
                                                        for f in files[:4]]


# list_many: list() of many files on the host's threads.

def test_list_many_gives_what_list_gives_and_errors_as_the_cli(tmp_path):
    files = []
    for i, data in enumerate([qrk([(b"D", 0, 0, 0x10), (b"D\\A", 1, 1, 0x20)]),
                              hap([(b"H", 2, 2, 0)]), b"plain", b"",
                              qrk([(b"A", 1, 1, 0x20), (b"BB", 1, 1, 0x20)])[:-8]] * 40):
        files.append(tmp_path / f"{i}.bin")
        files[-1].write_bytes(data)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    odd = [tmp_path / "missing.bin", tmp_path, fifo]
    paths = files[:100] + odd + files[100:]
    expected = [basefmt.list(f, delimiter=":") if f not in odd else None for f in paths]
    text, _ = basefmt.list_lines(odd)
    errors = [json.loads(line) for line in text.decode().splitlines()]
    expected[100:103] = errors
    assert [e["error"] for e in errors] == [
        f"{odd[0]}: No such file or directory", f"{odd[1]}: is a directory",
        f"{odd[2]}: not a regular file"]
    for threads in (1, 2, 8, None):
        assert basefmt.list_many(paths, ":", threads=threads) == expected, threads
    assert basefmt.list_many([]) == []
    assert basefmt._basefmt._live_blocks() == 0


@pytest.mark.parametrize("why, kwargs, error", [
    ("no threads at all", {"threads": 0}, ValueError),
    ("a delimiter of two characters", {"delimiter": "ab"}, ValueError),
    ("an unknown charset", {"charset": "EBCDIC"}, ValueError),
])
def test_list_many_refuses_what_list_refuses(tmp_path, why, kwargs, error):
    with pytest.raises(error):
        basefmt.list_many([tmp_path / "x"], **kwargs)


@pytest.mark.parametrize("enabled", [True, False])
def test_list_many_leaves_the_collector_as_it_found_it(tmp_path, enabled):
    import gc
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([(b"A", 1, 1, 0x20)]))
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        basefmt.list_many([path] * 50, threads=2)
        assert gc.isenabled() == enabled
    finally:
        gc.enable() if was else gc.disable()


def test_a_star_import_shadows_no_built_in():
    import builtins
    assert not [n for n in basefmt.__all__ if hasattr(builtins, n)]
    assert all(hasattr(basefmt, n) for n in basefmt.__all__)
    scope = {}
    exec("from basefmt import *", scope)
    assert "list" not in scope and "walk" in scope
    assert callable(basefmt.list)


def test_docstrings_and_stubs_are_there():
    for f in (basefmt.list, basefmt.detect, basefmt.formats, basefmt.list_lines,
              basefmt.list_many, basefmt.scan, basefmt.walk):
        assert f.__doc__ and f.__name__ in f.__doc__
    pkg = Path(basefmt.__file__).parent
    assert (pkg / "py.typed").exists() and (pkg / "_basefmt.pyi").exists()
    assert basefmt.__version__.count(".") == 2


# charset: how `name` decodes the bytes; name_hex and name_bytes keep them.

@pytest.mark.parametrize("charset,codec", [("CP437", "cp437"), ("cp866", "cp866"),
                                           ("CP850", "cp850"), ("LATIN1", "latin-1")])
def test_names_in_other_code_pages(tmp_path, charset, codec):
    raw = b"\x8f\xe0\xa8\xa2\xa5\xe2.TXT"  # "Привет" in CP866
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([(raw, 1, 1, 0x20)]))
    got = basefmt.list(path, charset=charset)
    assert without_bytes(got) == cli_archives([path], "--charset", charset)[0]
    got = got["items"][0]
    assert got["name"] == raw.decode(codec)
    assert got["name_bytes"] == raw
    text, _ = basefmt.list_lines([path], charset=charset)
    assert json.loads(text)["items"][0]["name"] == raw.decode(codec)


@pytest.mark.parametrize("names,used,codec", [
    ([b"README", "Привет_日本.txt".encode()], "UTF-8", "utf-8"),
    ([b"CAF\x90.TXT"], "CP437", "cp437"),
    ([b"\xc3\xa9.TXT", b"CAF\x90.TXT"], "CP437", "cp437"),  # one name not UTF-8: all CP437
])
def test_auto_charset_per_archive(tmp_path, names, used, codec):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([(n, 1, 1, 0x20) for n in names]))
    got = basefmt.list(path)
    assert got["charset"] == used
    assert [i["name"] for i in got["items"]] == [n.decode(codec) for n in names]
    assert without_bytes(got) == cli_archives([path])[0]
    text, _ = basefmt.list_lines([path])
    assert json.loads(text) == cli_archives([path])[0]


def test_an_unknown_charset(tmp_path):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([]))
    with pytest.raises(ValueError, match="CP866"):
        basefmt.list(path, charset="EBCDIC")


# scan: archives that do not start at offset 0.

def cli_scan(path):
    """`basefmt scan --json`'s archives for one file. The CLI gives a file with
    no archive one object with format null, so every file has its line; scan()
    gives an empty list for it."""
    return [a for a in cli_archives([path], command="scan") if a["format"] is not None]


def test_scan_finds_each_archive_once(tmp_path):
    q = qrk([(b"Q.TXT", 5, 5, 0x20)])
    u = ufa([(b"U.TXT", 3, 3)])
    inner = qrk([(b"INNER", 1, 1, 0x20)])
    holder = qrk([(b"HOLDS.QRK", len(inner), len(inner), 0x20)])
    holder = holder[:-len(inner)] + inner  # a quark's data that is itself a quark
    cases = [  # (why, bytes, [(offset, format, [names])])
        ("an archive at offset 0", q, [(0, "QRK", ["Q.TXT"])]),
        ("behind a loader", b"MZ" + b"\x90" * 300 + q, [(302, "QRK", ["Q.TXT"])]),
        ("a three-byte signature in text is passed over: its walk did not end well",
         b"README: UFA is ok\n" + q, [(18, "QRK", ["Q.TXT"])]),
        ("a UFA behind a loader", b"\x00" * 40 + u, [(40, "UFA", ["U.TXT"])]),
        ("an archive inside another's data is not reported again", holder,
         [(0, "QRK", ["HOLDS.QRK"])]),
        ("no archive", b"\x00\x01" * 500, []),
    ]
    for i, (why, data, want) in enumerate(cases):
        path = tmp_path / f"{i}.img"
        path.write_bytes(data)
        found = basefmt.scan(path)
        assert [(a["offset"], a["format"], [it["name"] for it in a["items"]])
                for a in found] == want, why
        # Each one as list() gives it at its offset, and as the CLI's scan.
        for a in found:
            assert a == basefmt.list(path, format=a["format"], offset=a["offset"]), why
        assert [without_bytes(a) for a in found] == cli_scan(path), why
    assert basefmt._basefmt._live_blocks() == 0


def test_scan_for_one_format_and_its_errors(tmp_path):
    path = tmp_path / "two.img"
    path.write_bytes(b"\x00" * 9 + ufa([(b"U", 1, 1)]))
    assert [a["format"] for a in basefmt.scan(path)] == ["UFA"]
    assert [a["format"] for a in basefmt.scan(path, format="ufa")] == ["UFA"]
    assert basefmt.scan(path, format="QRK") == []
    with pytest.raises(FileNotFoundError) as e:
        basefmt.scan(tmp_path / "missing.img")
    assert e.value.filename == tmp_path / "missing.img"
    with pytest.raises(ValueError):
        basefmt.scan(path, format="NOPE")


# walk: the files `basefmt list -r` takes, in its order.

def test_walk(tmp_path):
    for p in ["b/2", "b/1.ARJ", "a/z/9", "a/0.arj", "top", "B"]:
        (tmp_path / p).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / p).write_bytes(b"x")
    (tmp_path / "a" / "up").symlink_to("..")  # a loop
    (tmp_path / "b" / "again").symlink_to("../a/z")  # a folder reached twice
    (tmp_path / "b" / "gone").symlink_to("nowhere")
    os.mkfifo(tmp_path / "pipe")
    files, errors = basefmt.walk([tmp_path, tmp_path / "top", str(tmp_path / "no")])
    rel = [os.path.relpath(f, tmp_path) for f in files]
    assert rel == ["B", "a/0.arj", "a/z/9", "b/1.ARJ", "b/2", "top", "top", "no"]
    assert errors == [{"path": str(tmp_path / "b" / "gone"), "error": "No such file or directory"}]
    files, _ = basefmt.walk([str(tmp_path)], include=["*.arj"])
    assert [os.path.relpath(f, tmp_path) for f in files] == ["a/0.arj", "b/1.ARJ"]
    files, _ = basefmt.walk([str(tmp_path)], exclude=["a", "2"])
    assert [os.path.relpath(f, tmp_path) for f in files] == ["B", "b/1.ARJ", "top"]  # as find
    files, _ = basefmt.walk([str(tmp_path)], exclude=["a", "2"], follow=True)
    assert [os.path.relpath(f, tmp_path) for f in files] == ["B", "b/1.ARJ", "b/again/9", "top"]


def test_a_listing_text_is_left_alone_by_formats_that_read_headers(tmp_path):
    path = tmp_path / "a.qrk"
    path.write_bytes(qrk([(b"A", 1, 1, 0x20)]))
    text = tmp_path / "listing.txt"
    text.write_bytes(b"some archiver's listing\r\n")
    assert basefmt.list(path, listing=text) == basefmt.list(path)
    assert without_bytes(basefmt.list(path, listing=text)) == \
        cli_archives([path], "--listing", str(text))[0]


def test_list_lines_refuses_what_list_refuses(tmp_path):
    with pytest.raises(ValueError):
        basefmt.list_lines([tmp_path / "x"], "ab")
    with pytest.raises(ValueError):
        basefmt.list_lines([tmp_path / "x"], charset="KOI9")
    with pytest.raises(TypeError):
        basefmt.list_lines([None])
    assert basefmt.list_lines([]) == (b"", [])


def test_a_named_pipe_is_refused_at_once(tmp_path):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    outcome = {}

    def call():
        try:
            basefmt.list(pipe)
        except OSError as e:
            outcome["error"] = e
        try:
            outcome["lines"] = basefmt.list_lines([pipe])[1]
        except OSError as e:
            outcome["lines"] = e

    t = threading.Thread(target=call, daemon=True)  # opening a pipe would wait for a writer
    t.start()
    t.join(timeout=30)
    assert not t.is_alive()
    assert type(outcome["error"]) is OSError and outcome["error"].filename == pipe
    assert "not a regular file" in str(outcome["error"])
    assert outcome["lines"] == [(None, None, 0, f"{pipe}: not a regular file")]


def test_a_file_cut_short_while_listed_raises_file_changed(tmp_path):
    """Another process (here a thread) cuts mapped files short and writes
    them back while they are listed: no SIGBUS, each call lists the file or
    raises FileChanged naming it, and list_lines (the cluster's task) gives
    the file an "error" instead."""
    from conftest import ufa
    archive = ufa([(b"F%d" % i, 1000, 500) for i in range(4000)])  # about 2 MiB: mapped
    paths = [tmp_path / f"f{i}.ufa" for i in range(8)]
    for p in paths:
        p.write_bytes(archive)
    stop = threading.Event()

    def cutter():
        while not stop.is_set():
            for p in paths:
                with open(p, "r+b") as f:
                    f.truncate(4096)
                    time.sleep(0.0001)
                    f.seek(0)
                    f.write(archive)

    t = threading.Thread(target=cutter)
    t.start()
    listed = changed = 0
    line_errors = 0
    try:
        for _ in range(40):
            for p in paths:
                try:
                    basefmt.list(p)
                    listed += 1
                except basefmt.FileChanged as e:
                    assert e.filename == p
                    assert isinstance(e, OSError)
                    changed += 1
            text, accounts = basefmt.list_lines([str(p) for p in paths])
            for line, (fmt, result, items, error) in zip(text.splitlines(), accounts):
                obj = json.loads(line)
                if error:
                    assert error.endswith(": changed while it was read"), error
                    assert obj["error"] == error
                    line_errors += 1
                else:
                    assert "error" not in obj
    finally:
        stop.set()
        t.join()
    assert listed + changed == 40 * len(paths)
    print(f"{changed} FileChanged of {listed + changed} calls, {line_errors} changed lines")
