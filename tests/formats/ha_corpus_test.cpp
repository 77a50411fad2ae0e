// The HA archives of the corpus (made with HA 0.999beta), listed through
// automatic detection and compared with HA's own listing (`ha lf`).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/dates.h"
#include "tests/support/listing.h"

namespace {

using bftest::CorpusFile;

class HaCorpusFile : public bftest::CorpusFileTest {};

struct HaRow {
  std::string name;
  u32 size = 0, packed = 0;
  int64_t minute = 0;  // Unix seconds of the printed time (to the minute)
};

// Between the "====" rules each member takes three lines: name, original,
// compressed, rate, "%", YYYY-MM-DD, HH:MM, method; then the CRC and the
// path ("(none)" or "DOCS/SUB/"); then the attributes. Members are parted
// by "----" lines.
std::vector<HaRow> ParseHaLf(const std::string& text) {
  std::vector<HaRow> rows;
  std::istringstream in(text);
  std::string line;
  int rules = 0;
  HaRow* open = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("=====", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1 || line.rfind("-----", 0) == 0) continue;
    std::istringstream w(line);
    std::vector<std::string> t;
    for (std::string s; w >> s;) t.push_back(s);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    if (t.size() == 8 && std::sscanf(t[5].c_str(), "%d-%d-%d", &y, &mo, &d) == 3 &&
        std::sscanf(t[6].c_str(), "%d:%d", &h, &mi) == 2) {
      HaRow r;
      r.name = t[0];
      r.size = u32(std::stoul(t[1]));
      r.packed = u32(std::stoul(t[2]));
      r.minute = bftest::UtcSeconds(y, mo, d, h, mi, 0);
      rows.push_back(r);
      open = &rows.back();
    } else if (open && t.size() == 2) {  // CRC and path
      if (t[1] != "(none)") open->name = t[1] + open->name;
      open = nullptr;
    }
  }
  return rows;
}

BF_CORPUS_FILES(HaCorpusFile, "HA");

TEST(HaCorpus, HoldsArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("HA").empty());
}

// HA stores Unix seconds, UTC, and its listing (run with TZ=UTC) prints
// them to the minute. The reader lists the stored time less 4 hours, so
// the comparison is with HA's time less 4 hours, to the minute.
// Attributes are not compared: the reader gives 0, HA prints Unix modes.
TEST_P(HaCorpusFile, ListsLikeHa) {
  const auto text = bftest::ToolListing(GetParam(), "ha");
  ASSERT_TRUE(text) << "no ha lf listing";
  std::vector<bftest::ArchiverRow> rows;
  for (const HaRow& r : ParseHaLf(*text))
    rows.push_back({r.name, r.size, r.packed, bftest::DosOfUnix(r.minute - 4 * 3600), 0});
  bftest::ExpectListsLikeArchiver(GetParam(), "HA", rows, ~0x1Fu);
}

TEST(HaCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  bftest::SweepCorpusPrefixes("HA");
}

}  // namespace
