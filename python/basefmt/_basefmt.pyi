"""Type stubs of basefmt._basefmt, the extension around base.fmt's host layer."""

import builtins
import os
from typing import NotRequired, Optional, Sequence, TypedDict, Union

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__version__: str

class FileTooLarge(OSError):
    """A file larger than this host can map (2 GiB on a 32-bit host)."""

class FileChanged(OSError):
    """The file shrank while it was read (another process truncated it): what was listed
    from it is not the file's, so nothing is returned."""

class Item(TypedDict):
    name: Optional[str]  # decoded with the archive's charset; None when the reader gave no name
    path: Optional[str]  # the name with "/" between folders, no leading space or "/", "/" after a folder
    name_hex: str  # the exact name bytes in lower-case hex
    size: int
    packed: int
    dos_datetime: int  # the DOS date and time as stored
    datetime: Optional[str]  # "1994-06-15T12:30:00"; None when not a valid date
    attr: int
    encrypted: NotRequired[bool]  # True on encrypted ZIP, ARJ and RAR entries, absent elsewhere
    name_bytes: bytes  # the exact name bytes

class Archive(TypedDict):
    file: str
    member: NotRequired[builtins.list[str]]  # inside a container (into=True): the names that lead to it
    member_hex: NotRequired[builtins.list[str]]  # beside member when a level is not UTF-8
    format: Optional[str]  # the tag; None when no format recognised the file
    offset: int
    items: builtins.list[Item]
    charset: NotRequired[str]  # the charset of the names (when a format was found)
    result: Optional[str]  # "NoMoreItems", "BadArchive", "Endless" or None

def formats() -> builtins.list[dict[str, Union[str, int, None]]]:
    """The registered formats in registration order, one dict per descriptor row."""

def detect(path: _Path, offset: Optional[int] = None) -> Optional[str]:
    """The tag of the first format that recognises an archive at `offset`, or None."""

def list(
    path: _Path,
    format: Optional[str] = None,
    offset: Optional[int] = None,
    delimiter: Union[str, bytes] = "/",
    listing: Optional[_Path] = None,
    *,
    charset: str = "auto",
) -> Archive:
    """Lists the archive in the file: the object `basefmt list --json` prints for it."""

def scan(
    path: _Path,
    format: Optional[str] = None,
    delimiter: Union[str, bytes] = "/",
    *,
    charset: str = "auto",
) -> builtins.list[Archive]:
    """The archives found in the file, also behind a loader or inside an image, by offset."""

class WalkError(TypedDict):
    path: str
    error: str

def walk(
    roots: builtins.list[_Path],
    recursive: bool = True,
    include: builtins.list[str] = ...,
    exclude: builtins.list[str] = ...,
    follow: bool = False,
) -> tuple[builtins.list[str], builtins.list[WalkError]]:
    """(files, errors): the files `basefmt list -r` takes, in its order (links to folders
    followed only with `follow`, as with -L), and the entries it could not read."""

def list_lines(
    paths: builtins.list[_Path], delimiter: Union[str, bytes] = "/", *, charset: str = "auto"
) -> tuple[
    bytes, builtins.list[tuple[Optional[str], Optional[str], int, Optional[str]]]
]:
    """JSON Lines for many files, and (format, result, items, error) for each."""

class ListError(TypedDict):
    file: str
    format: None
    error: str  # the text `basefmt list --json` writes for the file

def list_many(
    paths: builtins.list[_Path],
    delimiter: Union[str, bytes] = "/",
    *,
    charset: str = "auto",
    threads: Optional[int] = None,
) -> builtins.list[Union[Archive, ListError]]:
    """list() of every path on the host's threads (default: one per core the process may run on), in order; a
    file that cannot be read or changed while read gives {'file', 'format': None, 'error'}."""

def _live_blocks() -> int: ...
def _into_lines(
    path: _Path, scan: bool, all: bool, delimiter: Union[str, bytes], charset: str,
    max_member: int, max_total: int, depth: int,
) -> tuple[bytes, builtins.list[tuple[Optional[str], Optional[str], int, Optional[str]]]]: ...
def _walk_entries(
    roots: Sequence[_Path], include: Sequence[str], exclude: Sequence[str], follow: bool = False,
    split: bool = False,
) -> builtins.list[Union[str, tuple[str, str], tuple[str, str, str]]]: ...
def _stable_lines(text: bytes, flat: bool) -> bytes: ...
