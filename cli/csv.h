// CSV for spreadsheets and collection databases (RFC 4180): a header row,
// CRLF line ends, fields with a comma, quote or line break quoted and their
// quotes doubled. One row per item, and one for an archive without items,
// so its result shows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/types.h"

namespace bfcli {

// The columns are the CSV columns of the field table (host/fields.h):
// file, member, format, offset, result: the archive; then the item's.
std::string CsvHeader();      // the header row, CRLF ended
std::string CsvColumnList();  // "file, member, ...", for the man page

// The field as RFC 4180 wants it. Control characters (line breaks too)
// become U+FFFD first, so no cell can drive a terminal; name_hex keeps the
// exact bytes. Unless `raw`, a cell a spreadsheet would take for a formula
// (it begins with =, +, -, @, a tab or a carriage return) gets a ' before
// it, which spreadsheets show as text and hide.
void AppendCsvField(std::string& out, std::string_view utf8, bool raw = false);

struct CsvArchive {
  std::string_view File;
  std::string_view Member;  // the way inside containers, levels joined by " > "
  std::string_view Format;
  uint64_t Offset = 0;
  std::string_view Result;  // as the JSON writes it; empty for null
};

struct CsvItem {
  bool HasName = false;
  std::string_view Name;       // decoded, valid UTF-8
  std::string_view Path;       // normalised
  std::string_view NameBytes;  // the archive's bytes
  u32 Size = 0, Packed = 0, DosDateTime = 0;
  u8 Attr = 0;
  bool Encrypted = false;
};

// One row; `item` null: the archive's row without an item (its item cells
// empty).
void AppendCsvRow(std::string& out, const CsvArchive& a, const CsvItem* item, bool raw);

// A listing's rows of one archive: the result is known only when the walk
// has ended, so the item cells wait until then (about 100 bytes an item,
// as many items as the walk's item-count guard lets through).
class CsvArchiveRows {
 public:
  void Start(std::string file, std::string member, std::string format, uint64_t offset, bool raw);
  void Add(const CsvItem& item);
  // Appends the rows with the archive's result: one without an item when
  // none was added.
  void End(std::string& out, std::string_view result);

 private:
  std::string file_, member_, format_;
  uint64_t offset_ = 0;
  bool raw_ = false;
  size_t items_ = 0;
  std::string cells_;  // the item cells, a row a line (CRLF never occurs in a cell)
};

}  // namespace bfcli
