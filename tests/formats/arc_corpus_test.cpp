// Every ARC archive of the corpus, listed through automatic detection and
// compared field by field with what lsar -j, arc v and nomarch -lv print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/formats/arc_listings.h"
#include "tests/support/corpus.h"
#include "tests/support/listing.h"

namespace {

using bftest::CorpusFile;
using bftest::Item;

using namespace arctest;

// lsar -j: the made archives were listed with TZ=UTC, so "+0000" shows the
// stored DOS time unchanged.
std::vector<Ref> FromLsar(const CorpusFile& f) {
  std::vector<Ref> out;
  const auto doc = bftest::LsarJson(f);
  if (!doc) {
    // The failure is only recorded here; the empty list returned then trips the caller's size
    // assertion for an archive that has items.
    ADD_FAILURE() << "no lsar -j listing";
    return out;
  }
  for (const auto& e : (*doc)["lsarContents"].GetArray()) {
    Ref r;
    r.name = e["XADFileName"].GetString();
    r.size = e["XADFileSize"].GetUint();
    r.packed = e["XADCompressedSize"].GetUint();
    const char* when = e["XADLastModificationDate"].GetString();
    const auto t = bftest::ParseLsarDate(when);
    // gtest's ASSERT macros need a void function, so an unreadable date is recorded with EXPECT
    // and the row keeps datetime 0, which leaves the rows in step with our items.
    EXPECT_TRUE(t) << when;
    EXPECT_EQ(t ? t->zone : "", "+0000") << when;
    r.datetime = t ? t->dos() : 0;
    out.push_back(r);
  }
  return out;
}

std::vector<Ref> FromArcV(const CorpusFile& f) {
  const auto text = bftest::ToolListing(f, "arc");
  if (!text) ADD_FAILURE() << "no arc v listing";
  return text ? ParseArcV(*text) : std::vector<Ref>();
}

std::vector<Ref> FromNomarch(const CorpusFile& f) {
  const auto text = bftest::ToolListing(f, "nomarch");
  if (!text) ADD_FAILURE() << "no nomarch listing";
  return text ? ParseNomarch(*text) : std::vector<Ref>();
}

class ArcCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(ArcCorpusFile, "ARC");

// Guards the parameterised suite, which would have no archive to compare, and so nothing to fail,
// if the corpus held none.
TEST(ArcCorpus, HoldsArcArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("ARC").empty());
}

TEST_P(ArcCorpusFile, ListsLikeTheIndependentTools) {
  const CorpusFile& f = GetParam();
  const bftest::Bytes bytes = bftest::ReadFileBytes(f.full);
  const bftest::Listed l = bftest::List("", bytes);
  EXPECT_EQ(l.tag, "ARC");
  EXPECT_EQ(l.last, NoMoreItems);

  const std::vector<Ref> lsar = FromLsar(f), arcv = FromArcV(f), nomarch = FromNomarch(f);
  // Rows are paired by index, not by name, so the tools have to list in the same order as we do.
  // ASSERT stops here on unequal counts, since the loop would otherwise read past the end of a
  // shorter list.
  ASSERT_EQ(l.items.size(), lsar.size());
  ASSERT_EQ(l.items.size(), arcv.size());
  ASSERT_EQ(l.items.size(), nomarch.size());
  for (size_t i = 0; i < l.items.size(); ++i) {
    const Item& it = l.items[i];
    SCOPED_TRACE(lsar[i].name);
    const std::string name = ArcNameBehindSpace(it.name);
    EXPECT_EQ(it.attr, 0);

    EXPECT_EQ(name, lsar[i].name);
    EXPECT_EQ(it.size, lsar[i].size);
    EXPECT_EQ(it.packed, lsar[i].packed);
    EXPECT_EQ(it.datetime, lsar[i].datetime);

    EXPECT_EQ(name, arcv[i].name);
    EXPECT_EQ(it.size, arcv[i].size);
    EXPECT_EQ(it.packed, arcv[i].packed);
    // arc v shows neither seconds nor century. For 0x42567612, 2013-02-22 14:48:36, ToTheMinute
    // gives 14:48:00 and TwoDigitYear turns year field 33 into 13, the value ParseArcV builds from
    // a printed 13.
    EXPECT_EQ(TwoDigitYear(ToTheMinute(it.datetime)), arcv[i].datetime);

    EXPECT_EQ(NomarchLowersNames(name), nomarch[i].name);
    EXPECT_EQ(it.size, nomarch[i].size);
    EXPECT_EQ(it.packed, nomarch[i].packed);
    // nomarch prints four-digit years, so just the seconds are dropped.
    EXPECT_EQ(ToTheMinute(it.datetime), nomarch[i].datetime);
  }
}

// Every prefix of every corpus archive lists to an end.
TEST(ArcCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("ARC")) {
    SCOPED_TRACE(f.path);
    bftest::SweepPrefixes("ARC", bftest::ReadFileBytes(f.full));
  }
}

// FreeArc's ".arc" files start with "ArC\x01", not an ARC member header.
TEST(ArcCorpus, FreeArcFileIsNotArc) {
  BF_REQUIRE_CORPUS();
  int seen = 0;
  for (const CorpusFile& f : bftest::CorpusFiles("_OTHER")) {
    SCOPED_TRACE(f.path);
    const bftest::Bytes bytes = bftest::ReadFileBytes(f.full);
    EXPECT_EQ(bftest::List("ARC", bytes).last, bftest::kNotRecognised);
    // The file's name goes in too: an .arc extension must not make up for the wrong first bytes.
    EXPECT_NE(bftest::DetectTag(bytes, 0, f.name()), "ARC");
    // Without a file so named, the loop could pass without having met the look-alike.
    if (f.name().ends_with(".arc")) ++seen;
  }
  EXPECT_GE(seen, 1) << "the corpus should hold the FreeArc look-alike";
}

}  // namespace
