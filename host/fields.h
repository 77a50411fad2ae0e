// The fields of an archive and of an item, in one table that every writer
// and reader follows: the JSON and JSON Lines objects, the JSON Lines
// reader of `index --from-jsonl`, the CSV columns, the catalogue's columns,
// Python's dict keys and stubs, and the man page. A new field is a new row
// here and a line in each writer that shows it; tests/host/fields_test.cpp
// and python/tests/test_fields.py fail when one of them disagrees.
#pragma once
#include <cstddef>

namespace bfhost {

struct Field {
  const char* Key;     // the JSON key, CSV column and Python key
  const char* Python;  // its type in the Python stubs
  // Where it appears: always, or only where it applies (encrypted entries,
  // archives inside containers, failures).
  bool Always;
  bool Csv;             // a CSV column (in this order, archive fields first)
  const char* Column;   // the catalogue's column (items or archives table), or nullptr
  const char* Doc;      // the man page's words (roff)
};

// An item of an archive, in the order the JSON writer lays them out.
extern const Field kItemFields[];
extern const size_t kItemFieldCount;

// An archive object of `list --json` (and the CSV's leading columns), in
// the order the JSON writer lays them out. "items" holds the item objects.
extern const Field kArchiveFields[];
extern const size_t kArchiveFieldCount;

// Python's item dicts add the name's bytes as bytes ("name_bytes").
inline constexpr const char* kPythonNameBytes = "name_bytes";

}  // namespace bfhost
