"""base.fmt for Python: recognise and list the items of 26 DOS-era archive formats.

    >>> import basefmt
    >>> basefmt.detect("tests/data/hello.zip")
    'ZIP'
    >>> basefmt.list("tests/data/hello.zip")["items"][1]["name"]
    'readme/HELLO.TXT'

`list` returns the object `basefmt list --json` prints for the file (plus each
item's exact name bytes as ``name_bytes``); `scan` finds archives that do not
start at offset 0; `walk` gives the files `basefmt list -r` takes, in its
order; `list_lines` lists many files into JSON Lines in one call, and
`list_many` many files on the host's threads into the dicts `list` gives.
Every call releases the GIL while the file is read (except for a small file
already in the page cache), so threads list side by side; for many small
files `list_many` is the fast way.
`basefmt.cluster` spreads the listing of a whole collection over a Dask
cluster.
"""

import builtins as _builtins
import json as _json

from . import _basefmt
from ._basefmt import (
    FileChanged,
    FileTooLarge,
    __version__,
    detect,
    formats,
    list_lines,
    list_many,
    walk,
)

MAX_MEMBER = 256 << 20
MAX_TOTAL = 4 << 30


def _into(path, scan, delimiter, charset, max_member, max_total, depth):
    """The objects `basefmt list|scan --into --jsonl` prints for the
    file, each item also with its `name_bytes`."""
    text, _ = _basefmt._into_lines(path, scan, False, delimiter, charset, max_member,
                                   max_total, depth)
    out = []
    for line in text.splitlines():
        a = _json.loads(line)
        for it in a.get("items", ()):
            it["name_bytes"] = bytes.fromhex(it["name_hex"])
        out.append(a)
    return out


def list(path, format=None, offset=None, delimiter="/", listing=None, *, charset="auto",
         into=False, max_member=MAX_MEMBER, max_total=MAX_TOTAL, depth=3):
    if not into:
        return _basefmt.list(path, format, offset, delimiter, listing, charset=charset)
    if format is not None or offset is not None or listing is not None:
        raise ValueError("into=True takes no format, offset or listing")
    return _into(path, False, delimiter, charset, max_member, max_total, depth)


def scan(path, format=None, delimiter="/", *, charset="auto", into=False,
         max_member=MAX_MEMBER, max_total=MAX_TOTAL, depth=3):
    if not into:
        return _basefmt.scan(path, format, delimiter, charset=charset)
    if format is not None:
        raise ValueError("into=True takes no format")
    return _into(path, True, delimiter, charset, max_member, max_total, depth)


list.__doc__ = _basefmt.list.__doc__ + (
    "\n\ninto=True goes into containers (CD and FAT images, tar, cpio, 7z, ZIP, RAR, CAB, "
    "LHArc, gz/bz2/xz/zstd files) and returns a list: the objects `basefmt list --into "
    "--jsonl` prints for the file, each archive found inside with 'member' (the "
    "names that lead to it, one per level), damaged containers and skipped members as "
    "{'file', 'member', 'format': None, 'error'}. max_member, max_total and depth are "
    "--max-member, --max-total and --depth.")
scan.__doc__ = _basefmt.scan.__doc__ + (
    "\n\ninto=True goes into containers as list(into=True) does, searching each member; "
    "an image (ISO, FAT, tar, ...) is not searched byte by byte.")

# `list` is reached as basefmt.list: `from basefmt import *` must not hide
# the built-in list of whoever imports it.
__all__ = [
    "FileChanged",
    "FileTooLarge",
    "__version__",
    "detect",
    "formats",
    "list_lines",
    "list_many",
    "scan",
    "walk",
]
