// Every Zoo archive of the corpus, listed through automatic detection and
// compared field by field with what lsar -j or zoo v prints.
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
using bftest::Item;

class ZooCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(ZooCorpusFile, "ZOO");

TEST(ZooCorpus, HoldsZooArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("ZOO").empty());
}

TEST_P(ZooCorpusFile, ListsLikeLsar) {
  const CorpusFile& f = GetParam();
  const bftest::Listed l = bftest::List("", bftest::ReadFileBytes(f.full));
  EXPECT_EQ(l.tag, "ZOO");
  EXPECT_EQ(l.last, NoMoreItems);
  const auto doc = bftest::LsarJson(f);
  if (!doc) {  // zoo's own listing instead: ListsLikeZoo
    EXPECT_TRUE(bftest::ToolListing(f, "zoo")) << "neither an lsar -j nor a zoo v listing";
    return;
  }
  const auto& entries = (*doc)["lsarContents"];
  ASSERT_EQ(l.items.size(), entries.Size());
  for (size_t i = 0; i < l.items.size(); ++i) {
    const Item& it = l.items[i];
    const auto& e = entries[rapidjson::SizeType(i)];
    SCOPED_TRACE(e["XADFileName"].GetString());
    EXPECT_EQ(it.name, std::string(e["XADFileName"].GetString()));
    EXPECT_EQ(it.size, e["XADFileSize"].GetUint());
    EXPECT_EQ(it.packed, e["XADCompressedSize"].GetUint());
    EXPECT_EQ(it.attr, 0);
    // Listed with TZ=UTC: lsar shows the stored DOS time unchanged.
    const char* when = e["XADLastModificationDate"].GetString();
    const auto t = bftest::ParseLsarDate(when);
    ASSERT_TRUE(t) << when;
    EXPECT_EQ(t->zone, "+0000");
    EXPECT_EQ(it.datetime, t->dos()) << when;
  }
}

// One file line of `zoo v`: "     310  38%      193   5 May 85 10:00:00     NAME".
struct ZooRow {
  u32 size = 0, packed = 0, datetime = 0;
  std::string name;
};
std::vector<ZooRow> ParseZooV(const std::string& text) {
  static const std::map<std::string, int> kMonths = {
      {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
      {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  std::vector<ZooRow> rows;
  std::istringstream in(text);
  std::string line;
  int rules = 0;
  while (std::getline(in, line)) {
    if (line.rfind("--------", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::istringstream w(line);
    ZooRow r;
    std::string ratio, month;
    int d = 0, yy = 0, h = 0, mi = 0, s = 0;
    char c1 = 0, c2 = 0;
    if (!(w >> r.size >> ratio >> r.packed >> d >> month >> yy >> h >> c1 >> mi >> c2 >> s)) {
      ADD_FAILURE() << "unexpected zoo v line: " << line;
      continue;
    }
    w >> std::ws;
    std::getline(w, r.name);
    r.datetime = bftest::Dos(yy < 80 ? 2000 + yy : 1900 + yy, kMonths.at(month), d, h, mi, s);
    rows.push_back(r);
  }
  return rows;
}

// The archives made with zoo 2.1, compared with zoo v: names with their
// directories, deleted entries left out, sizes and the stored date-time
// (zoo v prints it to the second).
TEST(ZooCorpus, HoldsZooListings) {
  BF_REQUIRE_CORPUS();
  int listed = 0;
  for (const CorpusFile& f : bftest::CorpusFiles("ZOO"))
    listed += bftest::ToolListing(f, "zoo").has_value();
  EXPECT_GE(listed, 2);  // zoo_deleted.zoo and zoo_tree.zoo
}

TEST_P(ZooCorpusFile, ListsLikeZoo) {
  const CorpusFile& f = GetParam();
  const auto text = bftest::ToolListing(f, "zoo");
  if (!text) GTEST_SKIP() << "no zoo v listing";
  const bftest::Listed l = bftest::List("", bftest::ReadFileBytes(f.full));
  EXPECT_EQ(l.tag, "ZOO");
  EXPECT_EQ(l.last, NoMoreItems);
  const std::vector<ZooRow> rows = ParseZooV(*text);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(l.items[i].name, rows[i].name);  // directory and long name, as zoo v shows them
    EXPECT_EQ(l.items[i].size, rows[i].size);
    EXPECT_EQ(l.items[i].packed, rows[i].packed);
    EXPECT_EQ(l.items[i].datetime, rows[i].datetime);
    EXPECT_EQ(l.items[i].attr, 0);  // zoo v shows no attributes
  }
}

// Every prefix of every corpus archive lists to an end.
TEST(ZooCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("ZOO")) {
    SCOPED_TRACE(f.path);
    bftest::SweepPrefixes("ZOO", bftest::ReadFileBytes(f.full));
  }
}

// The look-alikes (FreeArc, PMarc) carry no Zoo header.
TEST(ZooCorpus, LookAlikesAreNotZoo) {
  BF_REQUIRE_CORPUS();
  const auto files = bftest::CorpusFiles("_OTHER");
  ASSERT_FALSE(files.empty());
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(bftest::List("ZOO", bftest::ReadFileBytes(f.full)).last, bftest::kNotRecognised);
  }
}

}  // namespace
