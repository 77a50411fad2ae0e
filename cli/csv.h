// CSV for spreadsheets and collection databases (RFC 4180): a header row,
// CRLF line ends, fields with a comma, quote or line break quoted and their
// quotes doubled. One row per item.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/types.h"

namespace bfcli {

// The header row: the CSV columns of the field table (host/fields.h),
// archive fields first, then the item's; "\r\n" at its end.
const std::string& CsvHeader();

// The field as RFC 4180 wants it. Control characters (line breaks too)
// become U+FFFD first, so no cell can drive a terminal; name_hex keeps the
// exact bytes.
void AppendCsvField(std::string& out, std::string_view utf8);

struct CsvItem {
  std::string_view File, Format;
  uint64_t Offset = 0;
  bool HasName = false;
  std::string_view Name;       // decoded, valid UTF-8
  std::string_view Path;       // normalised
  std::string_view NameBytes;  // the archive's bytes
  u32 Size = 0, Packed = 0, DosDateTime = 0;
  u8 Attr = 0;
  bool Encrypted = false;
};
void AppendCsvRow(std::string& out, const CsvItem& item);

}  // namespace bfcli
