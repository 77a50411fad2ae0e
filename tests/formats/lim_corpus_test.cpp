// The Limit archives of the corpus (made with LIMIT 1.0), listed through
// automatic detection and compared with LIMIT's own listing (`limit l`).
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

class LimCorpusFile : public bftest::CorpusFileTest {};

using LimitRow = bftest::ArchiverRow;  // name as the reader gives it: directory, "/", name

// `limit l` prints a section per directory ("[Root directory]",
// "[\DOCS\SUB]") and a line per entry: the 8.3 name in two columns, sizes,
// attributes, MM-DD-YY HH:MM:SS. Directory entries ("<DIR>") are left out:
// the reader passes them over, their names come back in the paths.
std::vector<LimitRow> ParseLimitL(const std::string& text) {
  std::vector<LimitRow> rows;
  std::istringstream in(text);
  std::string line, dir;
  int rules = 0;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) == 0) {
      ++rules;
      continue;
    }
    if (line.rfind("[Root directory]", 0) == 0) {
      dir.clear();
      continue;
    }
    if (line.size() > 2 && line[0] == '[' && line[1] == '\\' && line.back() == ']') {
      dir = line.substr(2, line.size() - 3);
      continue;
    }
    if (rules != 1 || line.size() < 15 || line.find("Filename") != std::string::npos) continue;
    if (line.find("<DIR>") != std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    const std::string base = trim(line.substr(2, 8)), ext = trim(line.substr(11, 3));
    std::istringstream w(line.substr(14));
    LimitRow r;
    std::string attr, date, time;
    if (!(w >> r.size >> r.packed >> attr >> date >> time)) {
      ADD_FAILURE() << "unexpected limit l line: " << line;
      continue;
    }
    int mo = 0, d = 0, yy = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(date.c_str(), "%d-%d-%d", &mo, &d, &yy) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) {
      ADD_FAILURE() << "unexpected limit l date: " << line;
      continue;
    }
    r.name = dir + "/" + base + (ext.empty() ? "" : "." + ext);
    r.datetime = bftest::Dos(yy < 80 ? 2000 + yy : 1900 + yy, mo, d, h, mi, s);
    rows.push_back(r);
  }
  return rows;
}

BF_CORPUS_FILES(LimCorpusFile, "LIM");

TEST(LimCorpus, HoldsArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("LIM").empty());
}

// Names: the directory block's path as stored ("\" between levels), the
// host's delimiter, the entry's name. Attributes are not compared: the
// reader gives 0 for every item, LIMIT shows the stored ones (-a---).
TEST_P(LimCorpusFile, ListsLikeLimit) {
  const auto text = bftest::ToolListing(GetParam(), "limit");
  ASSERT_TRUE(text) << "no limit l listing";
  bftest::ExpectListsLikeArchiver(GetParam(), "LIM", ParseLimitL(*text));
}

TEST(LimCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  bftest::SweepCorpusPrefixes("LIM");
}

}  // namespace
