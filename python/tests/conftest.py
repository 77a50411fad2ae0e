"""Fixtures shared by the Python tests: archives laid by hand, the CLI's JSON."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

import basefmt

CLI = os.environ.get("BASEFMT_CLI", "basefmt")
DATA = Path(os.environ.get("BASEFMT_TEST_DATA", Path(__file__).parents[2] / "tests" / "data"))

def pytest_configure(config):
    """Each run's tmp_path folders under a root of its own (mkdtemp), so that
    two checkouts, or two of these suites, testing at once share nothing."""
    if config.option.basetemp is None:
        config.option.basetemp = tempfile.mkdtemp(prefix="basefmt-pytest-")
        config.basefmt_scratch = config.option.basetemp


def pytest_unconfigure(config):
    scratch = getattr(config, "basefmt_scratch", None)
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)


DT = 0x2B9FBF7D  # 2001-12-31 23:59:58 (a valid DOS date-time)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def qrk(entries, tail=b""):
    """Quark: "7", 04 10 00 and four bytes, then per entry three bytes, the name
    length and the name, attr (16 bits), date-time, size, packed, three bytes,
    the data. An entry is (name bytes, size, packed, attr)."""
    out = bytearray(b"7\x04\x10\x00" + b"\x33" * 4)
    for name, size, packed, attr in entries:
        out += b"\x77" * 3 + bytes([len(name)]) + name
        out += u16(attr) + u32(DT) + u32(size) + u32(packed) + b"\x44" * 3
        out += b"\xaa" * packed
    return bytes(out + tail)


def ufa(entries):
    """UFA: "UFA" and five bytes, then per entry 42 bytes, date-time, packed,
    size, the name length (16 bits), the name and the data. An entry is
    (name bytes, size, packed)."""
    out = bytearray(b"UFA" + b"\x01" * 5)
    for name, size, packed in entries:
        out += b"\x66" * 42 + u32(DT) + u32(packed) + u32(size) + u16(len(name)) + name
        out += b"\xaa" * packed
    return bytes(out)


def hap(members):
    """HAP: 91 "3HF" and ten zeros, then per member 00 8E "hJW", packed, nine
    zeros, attr, date-time, size, the name with its NUL, two bytes and the
    start byte 15 that opens the packed data. A member is (name, size, packed,
    attr)."""
    out = bytearray(b"\x913HF" + b"\x00" * 10)
    for name, size, packed, attr in members:
        out += b"\x00\x8ehJW" + u32(packed) + b"\x00" * 9 + bytes([attr]) + u32(DT) + u32(size)
        out += name + b"\x00" + b"\x01\x02" + b"\x15" + b"\xaa" * (packed - 1)
    return bytes(out)


def cli_archives(paths, *args, command="list"):
    """The `archives` of `basefmt list --json` (or scan) for the files."""
    run = subprocess.run([CLI, command, "--json", *args, "--", *map(str, paths)],
                         capture_output=True, check=False)
    assert run.returncode in (0, 1, 2), run.stderr
    return json.loads(run.stdout)["archives"]


def cli_lines(*args):
    """The JSON Lines `basefmt` prints with these arguments, as objects."""
    run = subprocess.run([CLI, *map(str, args)], capture_output=True, check=False)
    assert run.returncode in (0, 1, 2), run.stderr
    return [json.loads(line) for line in run.stdout.splitlines()]


def as_stable(o: dict) -> dict:
    """A CLI object laid out in the cluster's schema: the field table's keys
    in order, absent lists empty, other absent values null, `encrypted`
    false where the CLI leaves it out."""
    archive, item = basefmt._basefmt._fields()
    row = {k: o.get(k, [] if t.startswith("builtins.list") else None) for k, t, _ in archive}
    row["items"] = [{k: it.get(k, False if t == "bool" else None) for k, t, _ in item}
                    for it in o.get("items", [])]
    return row


def without_bytes(archive):
    """The dict as the CLI writes it: every key but name_bytes, which JSON
    cannot hold (name_hex carries the same bytes)."""
    out = dict(archive)
    out["items"] = [{k: v for k, v in it.items() if k != "name_bytes"} for it in archive["items"]]
    return out


def zip_recognised():
    return basefmt.detect(DATA / "hello.zip") == "ZIP"


needs_zip = pytest.mark.skipif(not zip_recognised(), reason="the ZIP reader is not in this build")
