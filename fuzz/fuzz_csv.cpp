// libFuzzer target for the CSV writer: names of any bytes give one row of
// the header's fields that an RFC 4180 reader takes back, with no control
// character but its CRLF, no cell a spreadsheet runs as a formula (unless
// raw), the names back as written (valid UTF-8 without controls) and
// name_hex the name's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/csv.h"
#include "host/text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ERROR: csv: %s\n", what);
  std::abort();
}

// The fields of one CRLF-ended row, or false when it is not RFC 4180.
bool ReadRow(std::string_view s, std::vector<std::string>& fields) {
  size_t i = 0;
  std::string f;
  for (;;) {
    f.clear();
    if (i < s.size() && s[i] == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) return false;
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            f += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        f += s[i];
      }
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') {
        if (s[i] == '"') return false;  // a quote inside an unquoted field
        f += s[i++];
      }
    }
    fields.push_back(f);
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    return s.substr(i) == "\r\n";
  }
}

bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t c = uint8_t(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

bool LooksLikeFormula(std::string_view s) {
  return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' ||
                        s[0] == '\r');
}

size_t Column(const std::vector<std::string>& head, const char* name) {
  for (size_t i = 0; i < head.size(); ++i)
    if (head[i] == name) return i;
  Fail("a column missing from the header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> head = [] {
    std::vector<std::string> h;
    if (!ReadRow(bfcli::CsvHeader(), h)) Fail("the header is not one row");
    return h;
  }();
  // Fields separated by 0xFF (which no UTF-8 holds): file, member, format,
  // result, name, path.
  std::vector<std::string> in(6);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && k + 1 < in.size()) ++k;
    else in[k] += char(data[i]);
  }
  const std::string name = bfhost::SanitizeUtf8(in[4]);
  const std::string path = bfhost::SanitizeUtf8(in[5]);
  const bool raw = size % 5 == 0, withItem = size % 7 != 0;
  bfcli::CsvArchive a;
  a.File = in[0];
  a.Member = in[1];
  a.Format = in[2];
  a.Offset = size * 977;
  a.Result = in[3];
  bfcli::CsvItem it;
  it.HasName = size % 2 == 0;
  it.Name = name;
  it.Path = path;
  it.NameBytes = in[4];
  it.Size = uint32_t(size * 2654435761u);
  it.DosDateTime = uint32_t(size * 40503u);
  it.Encrypted = size % 3 == 0;
  std::string out;
  bfcli::AppendCsvRow(out, a, withItem ? &it : nullptr, raw);
  std::vector<std::string> f;
  if (!ReadRow(out, f)) Fail("not one RFC 4180 row");
  if (f.size() != head.size()) Fail("not as many fields as the header has");
  for (const std::string& v : f) {
    if (HasControl(v)) Fail("a control character in a field");
    if (!raw && LooksLikeFormula(v)) Fail("a cell a spreadsheet takes for a formula");
  }
  const std::string& shown = f[Column(head, "name")];
  if (withItem && it.HasName && !HasControl(name)) {
    const std::string want = (!raw && LooksLikeFormula(name) ? "'" : "") + name;
    if (shown != want) Fail("the name does not read back");
  }
  if ((!withItem || !it.HasName) && !shown.empty()) Fail("a name where there is none");
  if (f[Column(head, "name_hex")] != (withItem ? bfhost::Hex(in[4]) : "")) Fail("name_hex is not the name's bytes");
  return 0;
}
