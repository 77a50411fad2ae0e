/*
 * Turns archive listings into CSV text, appending to a string the caller owns. The header takes
 * its columns from the shared field table, while the two cell writers below emit theirs in a fixed
 * order, so a column added to the table or moved there needs the same change here. Text cells go
 * through one escaping function, which is what lets finished rows be split again at their CRLF. A
 * row can be written directly, or item cells can be collected between Start and End and joined to
 * the archive's cells once the result is known.
 */
#include "cli/csv.h"

#include "host/fields.h"
#include "host/text.h"

#include <vector>

namespace bfcli {

namespace {

// The CSV columns of the field table (host/fields.h): the archive's
// (file, member, format, offset, result), then the item's.
std::vector<std::string> Columns(bool archive) {
  std::vector<std::string> out;
  const bfhost::Field* f = archive ? bfhost::kArchiveFields : bfhost::kItemFields;
  const size_t n = archive ? bfhost::kArchiveFieldCount : bfhost::kItemFieldCount;
  for (size_t i = 0; i < n; ++i)
    if (f[i].Csv) out.emplace_back(f[i].Key);
  return out;
}

std::string Joined(const char* between) {
  std::string h;
  for (const bool archive : {true, false})
    for (const std::string& c : Columns(archive)) h += (h.empty() ? "" : between) + c;
  return h;
}

}  // namespace

std::string CsvHeader() { return Joined(",") + "\r\n"; }

std::string CsvColumnList() { return Joined(", "); }

namespace {

// C0 controls but tabs (line breaks too: a CR redraws a line), DEL, and C1
// (U+0080-U+009F, C2 80-9F in UTF-8).
bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const u8 c = u8(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && u8(s[i + 1]) >= 0x80 && u8(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::string WithoutControls(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const u8 c = u8(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < s.size() && u8(s[i + 1]) >= 0x80 && u8(s[i + 1]) <= 0x9F) {
      out += "\xEF\xBF\xBD";
      // Skips the second byte of the pair, so a two-byte control becomes one U+FFFD and no stray
      // continuation byte is left.
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

// The first character a spreadsheet reads as the start of a formula (a CR
// cannot be first once controls are replaced; tested all the same).
bool LooksLikeFormula(std::string_view s) {
  return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' ||
                        s[0] == '\r');
}

void AppendNumber(std::string& out, uint64_t v) { out += std::to_string(v); }

void AppendItemCells(std::string& out, const CsvItem& it, bool raw) {
  // An item without a name leaves both cells empty, but the commas are still written so that later
  // cells stay in their columns.
  if (it.HasName) AppendCsvField(out, it.Name, raw);
  out += ',';
  if (it.HasName) AppendCsvField(out, it.Path, raw);
  out += ',';
  out += bfhost::Hex(it.NameBytes);
  out += ',';
  AppendNumber(out, it.Size);
  out += ',';
  AppendNumber(out, it.Packed);
  out += ',';
  AppendNumber(out, it.DosDateTime);
  out += ',';
  // A date and time that does not convert leaves this cell empty; the number before it is still
  // there.
  if (const auto iso = bfhost::DosDateTimeIso(it.DosDateTime)) out += *iso;
  out += ',';
  AppendNumber(out, it.Attr);
  out += it.Encrypted ? ",1\r\n" : ",0\r\n";
}

void AppendArchiveCells(std::string& out, const CsvArchive& a, bool raw) {
  AppendCsvField(out, bfhost::SanitizeUtf8(a.File), raw);
  out += ',';
  AppendCsvField(out, bfhost::SanitizeUtf8(a.Member), raw);
  out += ',';
  AppendCsvField(out, a.Format, raw);
  out += ',';
  AppendNumber(out, a.Offset);
  out += ',';
  AppendCsvField(out, a.Result, raw);
  out += ',';
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view s, bool raw) {
  // Declared outside the block because `s` may point into it until the end of the function.
  std::string clean;
  if (HasControl(s)) {
    clean = WithoutControls(s);
    s = clean;
  }
  // Tested after the replacement, on the text that is really written. The mark goes inside the
  // quotes: =A1,"x" becomes "'=A1,""x""".
  const bool mark = !raw && LooksLikeFormula(s);
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (mark) out += '\'';
    out.append(s);
    return;
  }
  out += '"';
  if (mark) out += '\'';
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvRow(std::string& out, const CsvArchive& a, const CsvItem* item, bool raw) {
  AppendArchiveCells(out, a, raw);
  if (item) {
    AppendItemCells(out, *item, raw);
    return;
  }
  static const size_t itemColumns = Columns(false).size();
  // The archive's cells already end with a comma, so n empty item cells need n - 1 more: eight for
  // nine columns.
  out.append(itemColumns - 1, ',');
  out += "\r\n";
}

void CsvArchiveRows::Start(std::string file, std::string member, std::string format, uint64_t offset,
                           bool raw) {
  file_ = std::move(file);
  member_ = std::move(member);
  format_ = std::move(format);
  offset_ = offset;
  raw_ = raw;
  items_ = 0;
  cells_.clear();
}

void CsvArchiveRows::Add(const CsvItem& item) {
  AppendItemCells(cells_, item, raw_);
  ++items_;
}

void CsvArchiveRows::End(std::string& out, std::string_view result) {
  // Holds views of the members, so these must stay unchanged until the rows are written.
  const CsvArchive a{file_, member_, format_, offset_, result};
  if (!items_) {
    AppendCsvRow(out, a, nullptr, raw_);
    return;
  }
  std::string head;
  AppendArchiveCells(head, a, raw_);
  // Every row of the archive starts alike; its item cells follow.
  for (size_t at = 0; at < cells_.size();) {
    // Each collected row ends with CRLF and no cell contains one, so the search always succeeds
    // and stops at the row's true end.
    const size_t end = cells_.find("\r\n", at) + 2;
    out += head;
    out.append(cells_, at, end - at);
    at = end;
  }
  items_ = 0;
  cells_.clear();
  cells_.shrink_to_fit();
}

}  // namespace bfcli
