"""base.fmt for Python: recognise and list the items of 26 DOS-era archive formats.

    >>> import basefmt
    >>> basefmt.detect("tests/data/hello.zip")
    'ZIP'
    >>> basefmt.list("tests/data/hello.zip")["items"][1]["name"]
    'readme/HELLO.TXT'

`list` returns the object `basefmt list --json` prints for the file (plus each
item's exact name bytes as ``name_bytes``); `scan` finds archives that do not
start at offset 0; `walk` gives the files `basefmt list -r` takes, in its
order; `list_lines` lists many files into JSON Lines in one call. Every call
releases the GIL while the file is read, so threads list side by side.
`basefmt.cluster` spreads the listing of a whole collection over a Dask
cluster.
"""

from ._basefmt import (
    FileTooLarge,
    __version__,
    detect,
    formats,
    list,
    list_lines,
    scan,
    walk,
)

# `list` is reached as basefmt.list: `from basefmt import *` must not hide
# the built-in list of whoever imports it.
__all__ = [
    "FileTooLarge",
    "__version__",
    "detect",
    "formats",
    "list_lines",
    "scan",
    "walk",
]
