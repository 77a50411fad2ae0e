// libFuzzer target for the lines `index --from-jsonl` reads: any bytes,
// line by line, give records or a refusal, and every archive's count is its
// items'. Each line is also read as a catalogue's member column, whose
// levels must write back to a text that reads as the same levels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/catalogue_lines.h"
#include "host/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string charset = "CP437";
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const bfhost::CatalogueLine l = bfhost::ReadCatalogueLine(all.substr(at, end - at), charset);
    if (l.What != bfhost::CatalogueLine::Kind::File && (l.Error || l.Archive || !l.File.empty())) {
      std::fprintf(stderr, "ERROR: jsonl: records from a line that is none\n");
      std::abort();
    }
    if (l.Error && l.Archive) {
      std::fprintf(stderr, "ERROR: jsonl: an error and an archive from one line\n");
      std::abort();
    }
    if (l.Archive && (l.Archive->ItemCount != l.Archive->Items.size() || l.Archive->Charset.empty())) {
      std::fprintf(stderr, "ERROR: jsonl: an archive's count or charset is wrong\n");
      std::abort();
    }
    const bfhost::MemberPath levels = bfhost::MemberFromText(std::string(all.substr(at, end - at)));
    if (!levels.empty() && bfhost::MemberFromText(bfhost::MemberText(levels)).size() != levels.size()) {
      std::fprintf(stderr, "ERROR: jsonl: a member path does not read back whole\n");
      std::abort();
    }
    at = end + 1;
  }
  return 0;
}
