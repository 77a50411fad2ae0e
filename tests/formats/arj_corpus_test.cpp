// Every ARJ archive of the corpus, listed and compared field by field with
// what lsar and arj print for it. Where our listing differs on purpose, one
// named function below says why.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/dates.h"
#include "tests/support/listing.h"

namespace bftest {
namespace {

// ---- the named normalisations --------------------------------------------

// Entries made on Unix store Unix seconds, which are read as a signed 32-bit
// count: a stamp past 2038-01-19 comes out 2^32 seconds earlier, and then,
// before 1980, is held at 1980-01-01 (HeldToDos). lsar and arj read it
// unsigned.
int64_t SignedUnixTime(int64_t t, bool madeOnUnix) {
  return madeOnUnix && t >= 0x80000000LL ? t - 0x100000000LL : t;
}

// We append the delimiter to a directory's name; lsar and arj do not.
std::string WithoutDirectoryDelimiter(std::string ours, u8 attr) {
  if ((attr & 0x10) && !ours.empty() && ours.back() == '/') ours.pop_back();
  return ours;
}

// lsar shows a byte that its code page (here UTF-8) cannot decode as %XX.
std::string LsarUnescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- arj v ------------------------------------------------------------------

struct Row {
  std::string name;
  std::string host;
  u32 size = 0, packed = 0;
  int64_t stamp = 0;  // the date-time shown, as seconds in UTC
};

// "001) name", then " 11 UNIX  size packed ratio YY-MM-DD HH:MM:SS ...";
// two-digit years from 80 are 19xx.
std::vector<Row> ParseArjListing(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  int rules = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("------------ ", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    const size_t paren = line.find(") ");
    if (paren == std::string::npos || paren == 0 || line.find_first_not_of("0123456789") != paren)
      continue;
    Row r;
    r.name = line.substr(paren + 2);
    std::string details;
    std::getline(in, details);
    std::istringstream d(details);
    std::string rev, ratio, date, time;
    d >> rev >> r.host >> r.size >> r.packed >> ratio >> date >> time;
    int yy = 0, mo = 0, dd = 0, h = 0, mi = 0, s = 0;
    std::sscanf(date.c_str(), "%d-%d-%d", &yy, &mo, &dd);
    std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &s);
    r.stamp = UtcSeconds(yy + (yy >= 80 ? 1900 : 2000), mo, dd, h, mi, s);
    rows.push_back(r);
  }
  return rows;
}

void CompareWithLsar(const Listed& l, const rapidjson::Value& lsar) {
  SCOPED_TRACE("lsar -j");
  ASSERT_EQ(l.items.size(), lsar.Size());
  for (size_t i = 0; i < l.items.size(); ++i) {
    const Item& ours = l.items[i];
    const rapidjson::Value& e = lsar[rapidjson::SizeType(i)];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + e["XADFileName"].GetString());
    EXPECT_EQ(WithoutDirectoryDelimiter(ours.name.value_or(""), ours.attr),
              LsarUnescaped(e["XADFileName"].GetString()));
    EXPECT_EQ(ours.size, e["XADFileSize"].GetUint());
    EXPECT_EQ(ours.packed, e["XADCompressedSize"].GetUint());
    EXPECT_EQ((ours.attr & 0x02) != 0, e.HasMember("XADIsEncrypted"));
    EXPECT_EQ((ours.attr & 0x10) != 0, e.HasMember("XADIsDirectory"));
    const auto t = ParseLsarDate(e["XADLastModificationDate"].GetString());
    ASSERT_TRUE(t);
    const bool unix = e["ARJOS"].GetInt() == 2;
    EXPECT_EQ(ours.datetime, DosOfUnix(HeldToDos(SignedUnixTime(t->seconds(), unix))))
        << std::hex << ours.datetime;
  }
}

void CompareWithArj(const Listed& l, const std::vector<Row>& rows) {
  SCOPED_TRACE("arj v");
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Item& ours = l.items[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + rows[i].name);
    EXPECT_EQ(WithoutDirectoryDelimiter(ours.name.value_or(""), ours.attr), rows[i].name);
    EXPECT_EQ(ours.size, rows[i].size);
    EXPECT_EQ(ours.packed, rows[i].packed);
    EXPECT_EQ(ours.datetime, DosOfUnix(HeldToDos(SignedUnixTime(rows[i].stamp, rows[i].host == "UNIX"))))
        << std::hex << ours.datetime;
  }
}

bool IsContinuationPart(const CorpusFile& f) {
  const std::string ext = f.full.extension().string();
  return ext.size() == 4 && ext[1] == 'a' && std::isdigit(static_cast<unsigned char>(ext[2]));
}

class ArjCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(ArjCorpusFile, "ARJ");

TEST(ArjCorpus, HoldsArchivesBesideTheContinuationParts) {
  BF_REQUIRE_CORPUS();
  int archives = 0;
  for (const CorpusFile& f : CorpusFiles("ARJ")) archives += !IsContinuationPart(f);
  EXPECT_GE(archives, 15);
}

TEST_P(ArjCorpusFile, ListsEveryArchiveAsTheOtherListersDo) {
  const CorpusFile& f = GetParam();
  if (IsContinuationPart(f)) GTEST_SKIP() << "a continuation part: no listings of its own";
  const Listed l = List("ARJ", ReadFileBytes(f.full));
  EXPECT_EQ(l.last, NoMoreItems);
  const auto lsar = LsarJson(f);
  ASSERT_TRUE(lsar) << "every ARJ archive has an lsar listing";
  CompareWithLsar(l, (*lsar)["lsarContents"]);
  const auto arj = ToolListing(f, "arj");
  ASSERT_TRUE(arj) << "every ARJ archive has an arj listing";
  CompareWithArj(l, ParseArjListing(*arj));
}

// A later volume starts with a main header of its own, so it lists: the file
// carried over from the part before has flag 0x08 and a start position, so
// Attr 4; its sizes are those of the piece in this part.
struct ArjPart {
  const char* name;
  std::vector<Item> items;
};
const u32 k1999 = 0x279FBF7D;  // 1999-12-31 23:59:58, stored as Unix seconds
const ArjPart kParts[] = {
    {"Arj.store.split.a01", {{"EXE/TEST.EXE", 19261, 19261, 0x58779997, 0x04}}},
    {"arj_multivol.a01", {{"tree/bin/random.bin", 99257, 99257, k1999, 0x04}}},
    {"arj_multivol.a02",
     {{"tree/bin/random.bin", 63630, 63630, k1999, 0x04},
      {"tree/README.TXT", 1500, 1500, k1999, 0}}},
};

TEST_P(ArjCorpusFile, ListsContinuationPartsByTheirOwnHeaders) {
  const CorpusFile& f = GetParam();
  if (!IsContinuationPart(f)) GTEST_SKIP() << "not a continuation part";
  const ArjPart* part = nullptr;
  for (const ArjPart& p : kParts)
    if (f.name() == p.name) part = &p;
  ASSERT_NE(part, nullptr) << "a continuation part this test does not know";
  const Listed l = List("ARJ", ReadFileBytes(f.full));
  EXPECT_EQ(l.items, part->items);
  EXPECT_EQ(l.last, NoMoreItems);
}

TEST(ArjCorpus, HoldsTheKnownContinuationParts) {
  BF_REQUIRE_CORPUS();
  for (const ArjPart& p : kParts) {
    bool seen = false;
    for (const CorpusFile& f : CorpusFiles("ARJ")) seen |= f.name() == p.name && IsContinuationPart(f);
    EXPECT_TRUE(seen) << p.name;
  }
}

TEST(ArjCorpus, EndsEveryTruncation) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : CorpusFiles("ARJ")) {
    SCOPED_TRACE(f.name());
    SweepPrefixes("ARJ", ReadFileBytes(f.full));
  }
}

}  // namespace
}  // namespace bftest
