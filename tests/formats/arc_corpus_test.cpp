// Every ARC archive of the corpus, listed through automatic detection and
// compared field by field with what lsar -j, arc v and nomarch -lv print.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"

namespace {

using bftest::CorpusFile;
using bftest::Item;

// Our reader lists every ARC name behind one space (the listing convention
// of the format's row); the tools print the stored name alone.
std::string ArcNameBehindSpace(const std::optional<std::string>& name) {
  if (!name || name->empty() || (*name)[0] != ' ') return "<no leading space>";
  return name->substr(1);
}

// nomarch prints every name in lower case; arc v and lsar keep the stored
// case, which the exact comparisons with them check.
std::string NomarchLowersNames(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// arc v and nomarch print times to the minute; lsar prints the seconds.
u32 ToTheMinute(u32 dos) { return dos & ~0x1Fu; }

u32 Dos(int y, int mo, int d, int h, int mi, int s) {
  return u32(y - 1980) << 25 | u32(mo) << 21 | u32(d) << 16 | u32(h) << 11 | u32(mi) << 5 |
         u32(s / 2);
}

struct Ref {
  std::string name;
  u32 size = 0, packed = 0, datetime = 0;
};

// lsar -j: the made archives were listed with TZ=UTC, so "+0000" shows the
// stored DOS time unchanged.
std::vector<Ref> FromLsar(const CorpusFile& f) {
  std::vector<Ref> out;
  const auto doc = bftest::LsarJson(f);
  if (!doc) {
    ADD_FAILURE() << "no lsar -j listing";
    return out;
  }
  for (const auto& e : (*doc)["lsarContents"].GetArray()) {
    Ref r;
    r.name = e["XADFileName"].GetString();
    r.size = e["XADFileSize"].GetUint();
    r.packed = e["XADCompressedSize"].GetUint();
    int y, mo, d, h, mi, s;
    char zone[8] = {};
    const char* when = e["XADLastModificationDate"].GetString();
    EXPECT_EQ(std::sscanf(when, "%d-%d-%d %d:%d:%d %7s", &y, &mo, &d, &h, &mi, &s, zone), 7);
    EXPECT_STREQ(zone, "+0000") << when;
    r.datetime = Dos(y, mo, d, h, mi, s);
    out.push_back(r);
  }
  return out;
}

// arc v: "NAME  Length  Stowage  SF  Size-now  dd Mon yy  h:mm[ap]  CRC"
// between the ==== rules; two-digit years, 12-hour times.
std::vector<Ref> FromArcV(const CorpusFile& f) {
  std::vector<Ref> out;
  const auto text = bftest::ToolListing(f, "arc");
  if (!text) {
    ADD_FAILURE() << "no arc v listing";
    return out;
  }
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::istringstream in(*text);
  std::string line;
  int rules = 0;
  while (std::getline(in, line)) {
    if (line.find("====") != std::string::npos) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::istringstream w(line);
    std::string name, stowage, sf, mon, time, crc;
    u32 length = 0, now = 0;
    int day = 0, yy = 0;
    w >> name >> length >> stowage >> sf >> now >> day >> mon >> yy >> time >> crc;
    EXPECT_FALSE(w.fail()) << line;
    int month = 0;
    for (int m = 0; m < 12; ++m)
      if (mon == kMonths[m]) month = m + 1;
    int h = 0, mi = 0;
    char ap = 0;
    EXPECT_EQ(std::sscanf(time.c_str(), "%d:%d%c", &h, &mi, &ap), 3) << line;
    h = h % 12 + (ap == 'p' ? 12 : 0);
    // The year field holds the two digits arc v prints (see TwoDigitYear).
    out.push_back({name, length, now, Dos(1980 + yy, month, day, h, mi, 0)});
  }
  return out;
}

// nomarch -lv: "name \t method (Name) \t packed unpacked yyyy-mm-dd hh:mm crc"
std::vector<Ref> FromNomarch(const CorpusFile& f) {
  std::vector<Ref> out;
  const auto text = bftest::ToolListing(f, "nomarch");
  if (!text) {
    ADD_FAILURE() << "no nomarch listing";
    return out;
  }
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    std::string name = line.substr(0, tab1);
    name.erase(name.find_last_not_of(' ') + 1);
    Ref r{name};
    int y, mo, d, h, mi;
    EXPECT_EQ(std::sscanf(line.c_str() + tab2 + 1, "%u %u %d-%d-%d %d:%d", &r.packed, &r.size, &y,
                          &mo, &d, &h, &mi),
              7)
        << line;
    r.datetime = Dos(y, mo, d, h, mi, 0);
    out.push_back(r);
  }
  return out;
}

// arc v prints two-digit years (99 for 1999, 40 for 2040): our year is
// compared modulo 100, the rest of the value exactly.
u32 TwoDigitYear(u32 dos) {
  const u32 year = 1980 + (dos >> 25);
  return (dos & 0x01FFFFFFu) | (year % 100) << 25;
}

TEST(ArcCorpus, ListsLikeTheIndependentTools) {
  BF_REQUIRE_CORPUS();
  const auto files = bftest::CorpusFiles("ARC");
  ASSERT_FALSE(files.empty());
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    const bftest::Bytes bytes = bftest::ReadFileBytes(f.full);
    const bftest::Listed l = bftest::List("", bytes);
    EXPECT_EQ(l.tag, "ARC");
    EXPECT_EQ(l.last, NoMoreItems);

    const std::vector<Ref> lsar = FromLsar(f), arcv = FromArcV(f), nomarch = FromNomarch(f);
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
      EXPECT_EQ(TwoDigitYear(ToTheMinute(it.datetime)), arcv[i].datetime);

      EXPECT_EQ(NomarchLowersNames(name), nomarch[i].name);
      EXPECT_EQ(it.size, nomarch[i].size);
      EXPECT_EQ(it.packed, nomarch[i].packed);
      EXPECT_EQ(ToTheMinute(it.datetime), nomarch[i].datetime);
    }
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
    EXPECT_NE(bftest::DetectTag(bytes, 0, f.name()), "ARC");
    if (f.name().ends_with(".arc")) ++seen;
  }
  EXPECT_GE(seen, 1) << "the corpus should hold the FreeArc look-alike";
}

}  // namespace
