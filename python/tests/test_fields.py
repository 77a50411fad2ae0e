"""Python's dicts and stubs against the one table of an archive's and an
item's fields that the JSON, CSV, catalogue and man page follow."""

import ast
from pathlib import Path

import basefmt
from basefmt import _basefmt

from conftest import DATA

STUBS = Path(basefmt.__file__).with_name("_basefmt.pyi")


def typed_dicts():
    """{class name: {key: annotation text}} of the TypedDicts in the stubs."""
    out = {}
    for node in ast.parse(STUBS.read_text()).body:
        if isinstance(node, ast.ClassDef) and any(
                getattr(b, "id", None) == "TypedDict" for b in node.bases):
            out[node.name] = {s.target.id: ast.unparse(s.annotation)
                              for s in node.body if isinstance(s, ast.AnnAssign)}
    return out


def test_item_dicts_hold_every_item_field_and_the_name_bytes():
    _, items = _basefmt._fields()
    archive = basefmt.list(DATA / "hello.zip")
    always = [k for k, _, a in items if a]
    for it in archive["items"]:
        keys = [k for k in it if k != "name_bytes"]
        assert keys == always, it  # no encrypted entry in this archive
        assert isinstance(it["name_bytes"], bytes)


def test_archive_dicts_hold_the_fields_that_always_apply():
    fields, _ = _basefmt._fields()
    archive = basefmt.list(DATA / "hello.zip")
    always = [k for k, _, a in fields if a]
    assert [k for k in archive if k != "charset"] == always


def test_the_stubs_declare_every_field_with_its_type():
    fields, items = _basefmt._fields()
    stubs = typed_dicts()
    want_item = {k: (t if a else f"NotRequired[{t}]") for k, t, a in items}
    want_item["name_bytes"] = "bytes"
    assert stubs["Item"] == want_item
    # The archive stub declares the fields of an archive found (not the
    # error and skipped objects, which stand instead of one).
    archive = {k: (t if a else f"NotRequired[{t}]") for k, t, a in fields
               if k not in ("error", "skipped")}
    assert stubs["Archive"] == archive
