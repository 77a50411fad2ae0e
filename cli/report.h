// `basefmt report`: one self-contained HTML page that shows a catalogue at a
// glance (totals, charts, damaged and unrecognised files, the largest
// archives, and a table of every archive with its items). No request leaves
// the page: its policy allows inline script and style only.
#pragma once
#include <cstdint>
#include <string>

namespace bfcli {

struct ReportOptions {
  std::string Db, Output;
  uint64_t MaxItems = 200000;  // items carried in the page; the page says when it shows a part
};

// Exit status: 0 written, 2 when the catalogue cannot be read, 74 when the
// page cannot be written (Output "-": standard output).
int WriteReport(const ReportOptions& o);

// Text made safe inside HTML elements and attribute values.
std::string HtmlEscape(const std::string& text);

}  // namespace bfcli
