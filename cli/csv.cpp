#include "cli/csv.h"

#include "host/fields.h"
#include "host/text.h"

namespace bfcli {

const std::string& CsvHeader() {
  static const std::string header = [] {
    std::string h;
    for (size_t i = 0; i < bfhost::kArchiveFieldCount; ++i)
      if (bfhost::kArchiveFields[i].Csv) h += std::string(h.empty() ? "" : ",") + bfhost::kArchiveFields[i].Key;
    for (size_t i = 0; i < bfhost::kItemFieldCount; ++i)
      if (bfhost::kItemFields[i].Csv) h += std::string(",") + bfhost::kItemFields[i].Key;
    return h + "\r\n";
  }();
  return header;
}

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
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

void AppendNumber(std::string& out, uint64_t v) { out += std::to_string(v); }

}  // namespace

void AppendCsvField(std::string& out, std::string_view s) {
  std::string clean;
  if (HasControl(s)) {
    clean = WithoutControls(s);
    s = clean;
  }
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(s);
    return;
  }
  out += '"';
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvRow(std::string& out, const CsvItem& it) {
  AppendCsvField(out, bfhost::SanitizeUtf8(it.File));
  out += ',';
  AppendCsvField(out, it.Format);
  out += ',';
  out += std::to_string(it.Offset);
  out += ',';
  if (it.HasName) AppendCsvField(out, it.Name);
  out += ',';
  if (it.HasName) AppendCsvField(out, it.Path);
  out += ',';
  out += bfhost::Hex(it.NameBytes);
  out += ',';
  AppendNumber(out, it.Size);
  out += ',';
  AppendNumber(out, it.Packed);
  out += ',';
  AppendNumber(out, it.DosDateTime);
  out += ',';
  if (const auto iso = bfhost::DosDateTimeIso(it.DosDateTime)) out += *iso;
  out += ',';
  AppendNumber(out, it.Attr);
  out += it.Encrypted ? ",1\r\n" : ",0\r\n";
}

}  // namespace bfcli
