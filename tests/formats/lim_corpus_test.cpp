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

struct LimitRow {
  std::string name;  // as the reader gives it: directory, "/", name
  u32 size = 0, packed = 0, datetime = 0;
};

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

// Names: the directory block's path as stored ("\" between levels), the
// host's delimiter, the entry's name. Attributes are not compared: the
// reader gives 0 for every item, LIMIT shows the stored ones (-a---).
TEST(LimCorpus, ListsLikeLimit) {
  BF_REQUIRE_CORPUS();
  const auto files = bftest::CorpusFiles("LIM");
  ASSERT_FALSE(files.empty());
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    [&] {  // an ASSERT ends this file only
      const auto text = bftest::ToolListing(f, "limit");
      ASSERT_TRUE(text) << "no limit l listing";
      const bftest::Listed l = bftest::List("", bftest::ReadFileBytes(f.full));
      EXPECT_EQ(l.tag, "LIM");
      EXPECT_EQ(l.last, NoMoreItems);
      const std::vector<LimitRow> rows = ParseLimitL(*text);
      ASSERT_FALSE(rows.empty());
      ASSERT_EQ(l.items.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(l.items[i].name, rows[i].name);
        EXPECT_EQ(l.items[i].size, rows[i].size);
        EXPECT_EQ(l.items[i].packed, rows[i].packed);
        EXPECT_EQ(l.items[i].datetime, rows[i].datetime) << std::hex << l.items[i].datetime;
        EXPECT_EQ(l.items[i].attr, 0);
      }
    }();
  }
}

// Every prefix of every Limit archive lists to an end.
TEST(LimCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("LIM")) {
    SCOPED_TRACE(f.path);
    bftest::SweepPrefixes("LIM", bftest::ReadFileBytes(f.full));
  }
}

}  // namespace
