// The UC2 archives of the corpus, listed from their dump text (`UC ~D`)
// and compared with UltraCompressor's own listing (`UC V`).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/dates.h"
#include "tests/support/listing.h"

namespace {

using bftest::CorpusFile;

class Uc2CorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(Uc2CorpusFile, "UC2");

struct Uc2Row {
  bftest::ArchiverRow row;
  bool dir = false;  // `UC V` prints no date for a folder
};

// `UC V` prints a section per folder ("--> Directory of \DOCS\") and a line
// per entry: the 8.3 name in two columns, then "<DIR>", or the size, the
// date as MON-DD-YYYY, the time and the attribute words.
std::vector<Uc2Row> ParseUcV(const std::string& text) {
  static const std::map<std::string, int> kMonths = {
      {"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4},  {"MAY", 5},  {"JUN", 6},
      {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12}};
  std::vector<Uc2Row> rows;
  std::istringstream in(text);
  std::string line, dir;
  bool inSection = false;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("--> Directory of ", 0) == 0) {
      dir = line.substr(17);
      for (char& c : dir) c = c == '\\' ? '/' : c;
      inSection = true;
      continue;
    }
    // A section ends with its count ("3 matching files", "no matching files").
    if (line.find("matching file") != std::string::npos) inSection = false;
    if (!inSection || line.size() < 13 || line[0] == ' ') continue;
    const auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    const std::string base = trim(line.substr(0, 9)), ext = trim(line.substr(9, 3));
    Uc2Row r;
    r.row.name = dir + base + (ext.empty() ? "" : "." + ext);
    std::istringstream w(line.substr(12));
    std::string first;
    w >> first;
    if (first == "<DIR>") {
      r.dir = true;
      r.row.name += "/";
      r.row.attr = 0x10;
      rows.push_back(r);
      continue;
    }
    std::string date, time, word;
    if (!(w >> date >> time)) {
      ADD_FAILURE() << "unexpected UC V line: " << line;
      continue;
    }
    r.row.size = r.row.packed = u32(std::stoul(first));
    int d = 0, y = 0, h = 0, mi = 0, s = 0;
    char mon[4] = {};
    if (std::sscanf(date.c_str(), "%3[A-Z]-%d-%d", mon, &d, &y) != 3 || !kMonths.count(mon) ||
        std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) {
      ADD_FAILURE() << "unexpected UC V date: " << line;
      continue;
    }
    r.row.datetime = bftest::Dos(y, kMonths.at(mon), d, h, mi, s);
    while (w >> word) {
      if (word == "Arch") r.row.attr |= 0x20;
      else ADD_FAILURE() << "unexpected UC V attribute " << word << ": " << line;
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(Uc2Corpus, HoldsArchivesWithBothListings) {
  BF_REQUIRE_CORPUS();
  const auto files = bftest::CorpusFiles("UC2");
  ASSERT_FALSE(files.empty());
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(bftest::ToolListing(f, "uc2-d"));
    EXPECT_TRUE(bftest::ToolListing(f, "uc2-v"));
  }
}

// Names: the folder's path with '/' for UC2's '\', the name, '/' after a
// folder. Folders are compared without a date: `UC V` prints none.
TEST_P(Uc2CorpusFile, ListsLikeUcV) {
  const CorpusFile& f = GetParam();
  const auto dump = bftest::ToolListing(f, "uc2-d");
  const auto shown = bftest::ToolListing(f, "uc2-v");
  ASSERT_TRUE(dump && shown) << "no UC ~D or UC V listing";
  bftest::ListOptions opt;
  opt.listing = bftest::B(*dump);
  const bftest::Listed l = bftest::List("", bftest::ReadFileBytes(f.full), opt);
  EXPECT_EQ(l.tag, "UC2");
  EXPECT_EQ(l.last, NoMoreItems);
  const std::vector<Uc2Row> rows = ParseUcV(*shown);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const bftest::ArchiverRow& r = rows[i].row;
    SCOPED_TRACE(r.name);
    EXPECT_EQ(l.items[i].name, r.name);
    EXPECT_EQ(l.items[i].size, r.size);
    EXPECT_EQ(l.items[i].packed, r.packed);
    EXPECT_EQ(l.items[i].attr, r.attr);
    if (!rows[i].dir) EXPECT_EQ(l.items[i].datetime, r.datetime);
  }
}

// The dump cut anywhere lists to an end.
TEST_P(Uc2CorpusFile, EveryCutOfTheDumpEnds) {
  const auto dump = bftest::ToolListing(GetParam(), "uc2-d");
  ASSERT_TRUE(dump);
  bftest::ListOptions opt;
  opt.listing = bftest::B(*dump);
  bftest::SweepPrefixes("UC2", bftest::ReadFileBytes(GetParam().full), opt);
}

}  // namespace
