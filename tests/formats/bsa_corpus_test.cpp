// The BSArc v1 archives of the corpus (made with BS ARChiver 1.6), listed
// through automatic detection and compared with the archiver's own listing
// (`bsa -lr`).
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

class BsaCorpusFile : public bftest::CorpusFileTest {};

using BsaRow = bftest::ArchiverRow;

// Between the first two rules each member takes two lines: its name, then
// size, packed, ratio, DD/MM/YY, HH:MM:SS, attributes and method. The
// header and total lines are CP866 text; the member lines are ASCII here.
std::vector<BsaRow> ParseBsaL(const std::string& text) {
  std::vector<BsaRow> rows;
  std::istringstream in(text);
  std::string line, name;
  int rules = 0;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1 || line.empty()) continue;
    if (line[0] != ' ') {
      name = line;
      continue;
    }
    std::istringstream w(line);
    BsaRow r;
    std::string ratio, date, time;
    if (!(w >> r.size >> r.packed >> ratio >> date >> time) || name.empty()) {
      ADD_FAILURE() << "unexpected bsa -l line: " << line;
      continue;
    }
    int d = 0, mo = 0, yy = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d", &d, &mo, &yy) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) {
      ADD_FAILURE() << "unexpected bsa -l date: " << line;
      continue;
    }
    r.name = name;
    r.datetime = bftest::Dos(yy < 80 ? 2000 + yy : 1900 + yy, mo, d, h, mi, s);
    rows.push_back(r);
    name.clear();
  }
  return rows;
}

BF_CORPUS_FILES(BsaCorpusFile, "BSA");

TEST(BsaCorpus, HoldsArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("BSA").empty());
}

// Names keep the stored "/" (the host's delimiter in these tests).
// Attributes are not compared: the reader gives 0 for every member, the
// archiver shows the stored ones (a--w).
TEST_P(BsaCorpusFile, ListsLikeBsArchiver) {
  const auto text = bftest::ToolListing(GetParam(), "bsarc");
  ASSERT_TRUE(text) << "no bsa -lr listing";
  bftest::ExpectListsLikeArchiver(GetParam(), "BSA", ParseBsaL(*text));
}

TEST(BsaCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  bftest::SweepCorpusPrefixes("BSA");
}

}  // namespace
