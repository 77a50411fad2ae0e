// The SQZ archives of the corpus (made with SQZ 1.08.2), listed through
// automatic detection and compared with the archiver's own listing
// (`sqz v`).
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

class SqzCorpusFile : public bftest::CorpusFileTest {};

using SqzRow = bftest::ArchiverRow;

// Between the first two rules each member takes two lines: its name, then
// original and compressed size, ratio, MM-DD-YYYY, H:MM, am/pm, the flags
// MPASHR (method, path, then A S H R or a CP437 dot) and the CRC. The clock
// is SQZ's own: "pm" after 12:59 only, so 12:30 prints as "12:30 am".
std::vector<SqzRow> ParseSqzV(const std::string& text) {
  std::vector<SqzRow> rows;
  std::istringstream in(text);
  std::string line, name;
  int rules = 0;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("----------") != std::string::npos || line.find("=====") != std::string::npos) {
      ++rules;
      continue;
    }
    if (rules != 1 || line.empty()) continue;
    if (line[0] != ' ') {
      name = line;
      continue;
    }
    std::istringstream w(line);
    SqzRow r;
    std::string ratio, date, time, half, flags;
    if (!(w >> r.size >> r.packed >> ratio >> date >> time >> half >> flags) || name.empty() ||
        flags.size() != 6) {
      ADD_FAILURE() << "unexpected sqz v line: " << line;
      continue;
    }
    int mo = 0, d = 0, y = 0, h = 0, mi = 0;
    if (std::sscanf(date.c_str(), "%d-%d-%d", &mo, &d, &y) != 3 ||
        std::sscanf(time.c_str(), "%d:%d", &h, &mi) != 2) {
      ADD_FAILURE() << "unexpected sqz v date: " << line;
      continue;
    }
    if (half == "pm") h += 12;
    r.name = name;
    r.datetime = bftest::Dos(y, mo, d, h, mi, 0);
    r.attr = u8((flags[2] == 'A' ? 0x20 : 0) | (flags[3] == 'S' ? 0x04 : 0) |
                (flags[5] == 'R' ? 0x01 : 0));  // the reader clears H (0x02)
    rows.push_back(r);
    name.clear();
  }
  return rows;
}

BF_CORPUS_FILES(SqzCorpusFile, "SQZ");

TEST(SqzCorpus, HoldsArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("SQZ").empty());
}

// Names keep the stored "\" between directories. sqz v prints times to
// the minute, so seconds are not compared.
TEST_P(SqzCorpusFile, ListsLikeSqz) {
  const auto text = bftest::ToolListing(GetParam(), "sqz");
  ASSERT_TRUE(text) << "no sqz v listing";
  bftest::ExpectListsLikeArchiver(GetParam(), "SQZ", ParseSqzV(*text), ~0x1Fu);
}

TEST(SqzCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  bftest::SweepCorpusPrefixes("SQZ");
}

}  // namespace
