// Every Zoo archive of the corpus, listed through automatic detection and
// compared field by field with what lsar -j prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
  ASSERT_TRUE(doc) << "no lsar -j listing";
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
