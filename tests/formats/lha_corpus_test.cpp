// Every LHA archive of the corpus, listed and compared field by field with
// what lsar, jlha and lhasa print for it. Where our listing differs on
// purpose, one named function below says why.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/dates.h"
#include "tests/support/listing.h"

namespace bftest {
namespace {

// ---- dates --------------------------------------------------------------

int64_t DosSeconds(u32 dos) {
  tm t{};
  t.tm_year = int(dos >> 25) + 80;
  t.tm_mon = int(dos >> 21 & 15) - 1;
  t.tm_mday = int(dos >> 16 & 31);
  t.tm_hour = int(dos >> 11 & 31);
  t.tm_min = int(dos >> 5 & 63);
  t.tm_sec = int(dos & 31) * 2;
  return timegm(&t);
}
// ---- the named normalisations --------------------------------------------

// Levels 2 and 3 store Unix seconds, read as a signed 32-bit count: a stamp
// past 2038-01-19 comes out 2^32 seconds earlier (jlha lists it so too);
// lsar reads it unsigned. A time before 1980, which DOS cannot show, is held
// at 1980-01-01.
int64_t SignedUnixTime(int64_t t, int level) {
  if (level < 2) return t;
  return HeldToDos(t >= 0x80000000LL ? t - 0x100000000LL : t);
}

// jlha prints a Unix time before 1980 with its year (1970, or 1904 for a
// stamp past 2038 read as signed); we list such a time as 1980-01-01.
bool JlhaShowsYearBeforeDos(u32 ours, const std::optional<int>& year) {
  return year && *year < 1980 && ours >> 16 == 0x0021;
}

// Level-0 and level-1 headers made on Unix carry a Unix time besides the DOS
// stamp (the maker's local time) that we list; lsar shows the Unix time in
// UTC. lsar marks such entries with their POSIX fields; they differ by the
// maker's zone offset: whole quarter hours, at most 14 hours.
bool LsarShowsUnixStampInUtc(u32 ours, u32 lsarDos, int level, bool posix) {
  const int64_t d = DosSeconds(ours) - DosSeconds(lsarDos);
  return level <= 1 && posix && d % 900 == 0 && d >= -14 * 3600 && d <= 14 * 3600;
}

// lsar reads the Windows time header (0x41) as nonsense (years such as 1658
// and 17417); entries that carry one, which lsar shows with a creation time,
// are dated by jlha alone.
bool LsarMisreadsWindowsTimes(const rapidjson::Value& e) { return e.HasMember("XADCreationDate"); }

// The stored attribute byte, which lsar shows, is listed with its hidden
// bit (0x02) cleared.
u32 WithoutHiddenBit(u32 attr) { return attr & ~0x02u; }

// Only '/' takes the host delimiter; a stored '\' stays, where the other
// listers show '/'.
std::string BackslashAsSlash(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// lsar names a directory entry without the delimiter its path ends with.
std::string LsarDirectoryName(std::string ours, bool isDirectory) {
  if (isDirectory && !ours.empty() && ours.back() == '/') ours.pop_back();
  return ours;
}

// lsar decodes bytes above 0x7F by a guessed code page, or takes a UTF-16
// name header over the code-page one we list: such names are compared with
// lhasa's listing instead.
bool HasLegacyBytes(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// lhasa lower-cases all-capital MS-DOS names, shows each byte above 0x7F as
// '?', a '\' as '/' unless it is the second byte of a Shift-JIS character,
// and a link as "name -> target" where the name holds "name|target".
std::string AsLhasaShowsIt(const std::string& ours) {
  std::string s;
  for (size_t i = 0; i < ours.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(ours[i]);
    const bool trail = i > 0 && static_cast<unsigned char>(ours[i - 1]) >= 0x80;
    s += c >= 0x80 ? '?' : c == '\\' && !trail ? '/' : char(std::tolower(c));
  }
  return s;
}
std::string LhasaName(std::string name) {
  const size_t arrow = name.find(" -> ");
  if (arrow != std::string::npos) name.replace(arrow, 4, "|");
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// jlha, like the layout rule it follows, puts no delimiter between a
// directory stored without its closing 0xFF (Amiga archives) and the name;
// we put one.
bool JlhaRunsDirectoryIntoName(const std::string& ours, const std::string& jlha) {
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] == '/' && ours.substr(0, i) + ours.substr(i + 1) == jlha) return true;
  return false;
}

// ---- the text listings ----------------------------------------------------

struct Row {
  std::string name;
  u32 size = 0, packed = 0;
  std::optional<u32> date;  // DOS date word; none when the stamp shows a time, not a year
  std::optional<int> year;  // the year as printed, when it is
};

// jlha v and lhasa v print the same columns: attributes or [system], a
// uid/gid for Unix entries, packed, size, ratio, method, CRC, a stamp of
// three words and the name.
std::vector<Row> ParseVListing(const std::string& text) {
  static const std::map<std::string, int> kMonths = {
      {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
      {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  std::vector<Row> rows;
  std::istringstream in(text);
  int rules = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("----------", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::vector<std::pair<size_t, std::string>> words;  // start, text
    for (size_t i = 0; i < line.size() && words.size() < 11;) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      const size_t end = line.find(' ', i);
      words.push_back({i, line.substr(i, end == std::string::npos ? std::string::npos : end - i)});
      i = end == std::string::npos ? line.size() : end;
    }
    size_t w = 1;
    if (words.size() > 1 && words[1].second.find('/') != std::string::npos) ++w;  // uid/gid
    if (words.size() < w + 8) continue;
    Row r;
    r.packed = u32(std::stoul(words[w].second));
    r.size = u32(std::stoul(words[w + 1].second));
    const std::string& last = words[w + 7].second;
    if (last.find(':') == std::string::npos) {
      const u32 dos = Dos(std::stoi(last), kMonths.at(words[w + 5].second),
                          std::stoi(words[w + 6].second), 0, 0, 0);
      r.date = dos >> 16;
      r.year = std::stoi(last);
    }
    r.name = line.substr(words[w + 7].first + last.size() + 1);
    rows.push_back(r);
  }
  return rows;
}

// LHA 2.05's own `LHA v`: the name on a line of its own, then a line of
// original size, packed size, ratio, YY-MM-DD, HH:MM:SS, attributes, method
// and CRC.
struct Lha205Row {
  std::string name;
  u32 size = 0, packed = 0, datetime = 0;
};
std::vector<Lha205Row> ParseLha205V(const std::string& text) {
  std::vector<Lha205Row> rows;
  std::istringstream in(text);
  int rules = 0;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("----------", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1 || line.empty()) continue;
    if (line[0] != ' ') {
      name = line;
      continue;
    }
    Lha205Row r;
    std::string ratio, date, time;
    std::istringstream w(line);
    int yy = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (name.empty() || !(w >> r.size >> r.packed >> ratio >> date >> time) ||
        std::sscanf(date.c_str(), "%d-%d-%d", &yy, &mo, &d) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &sec) != 3) {
      ADD_FAILURE() << "unexpected LHA v line: " << line;
      continue;
    }
    r.name = name;
    r.datetime = Dos(yy < 80 ? 2000 + yy : 1900 + yy, mo, d, h, mi, sec);
    rows.push_back(r);
    name.clear();
  }
  return rows;
}

void CompareWithLha205(const Listed& l, const std::vector<Lha205Row>& rows) {
  SCOPED_TRACE("LHA v");
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Item& ours = l.items[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + rows[i].name);
    EXPECT_EQ(BackslashAsSlash(ours.name.value_or("")), rows[i].name);
    EXPECT_EQ(ours.size, rows[i].size);
    EXPECT_EQ(ours.packed, rows[i].packed);
    EXPECT_EQ(ours.datetime, rows[i].datetime) << std::hex << ours.datetime;
  }
}

// ---- the archives ----------------------------------------------------------

struct Outcome {
  i32 last;
  const char* why;
};
const std::map<std::string, Outcome> kOutcomes = {
    {"unlha32_h2_lhx.lzh", {kNotRecognised, "-lhx- is not one of the twelve methods recognised"}},
};

// LHa 2.01 for OS-9/68k leaves the chain's closing zero size out of its
// level-2 total. lhasa (and 7zz) read on past it; jlha lists nothing and
// exits 0, and lsar stops after the first entry or fails, so those two are
// not compared on these files.
const std::map<std::string, const char*> kMisreadByJlhaAndLsar = {
    {"lhasa_lha_osk_201_h2_lh1.lzh", "OS-9 level 2: jlha lists 0 files, lsar fails"},
    {"lhasa_lha_osk_201_h2_subdir.lzh", "OS-9 level 2: jlha lists 0 files, lsar only 1 of 3"},
};

void CompareWithLsar(const Listed& l, const rapidjson::Value& lsar) {
  SCOPED_TRACE("lsar -j");
  ASSERT_EQ(l.items.size(), lsar.Size());
  for (size_t i = 0; i < l.items.size(); ++i) {
    const Item& ours = l.items[i];
    const rapidjson::Value& e = lsar[rapidjson::SizeType(i)];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + e["XADFileName"].GetString());
    const std::string name = ours.name.value_or("");
    if (!HasLegacyBytes(name))
      EXPECT_EQ(LsarDirectoryName(BackslashAsSlash(name), e.HasMember("XADIsDirectory")),
                e["XADFileName"].GetString());
    EXPECT_EQ(ours.size, e["XADFileSize"].GetUint());
    EXPECT_EQ(ours.packed, e["XADCompressedSize"].GetUint());
    EXPECT_EQ(ours.attr, WithoutHiddenBit(e["XADDOSFileAttributes"].GetUint()));
    if (LsarMisreadsWindowsTimes(e)) continue;
    const auto t = ParseLsarDate(e["XADLastModificationDate"].GetString());
    ASSERT_TRUE(t);
    const u32 expected = DosOfUnix(SignedUnixTime(t->seconds(), e["LHAHeaderLevel"].GetInt()));
    if (ours.datetime != expected)
      EXPECT_TRUE(LsarShowsUnixStampInUtc(ours.datetime, expected, e["LHAHeaderLevel"].GetInt(),
                                          e.HasMember("XADPosixPermissions")))
          << std::hex << "ours 0x" << ours.datetime << ", lsar 0x" << expected;
  }
}

void CompareWithJlha(const Listed& l, const std::vector<Row>& rows) {
  SCOPED_TRACE("jlha v");
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Item& ours = l.items[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + rows[i].name);
    const std::string name = BackslashAsSlash(ours.name.value_or(""));
    const std::string jlha = BackslashAsSlash(rows[i].name);
    if (!HasLegacyBytes(name))  // jlha's output drops or recodes such bytes
      EXPECT_TRUE(name == jlha || JlhaRunsDirectoryIntoName(name, jlha)) << name << " / " << jlha;
    EXPECT_EQ(ours.size, rows[i].size);
    EXPECT_EQ(ours.packed, rows[i].packed);
    if (rows[i].date && !JlhaShowsYearBeforeDos(ours.datetime, rows[i].year))
      EXPECT_EQ(ours.datetime >> 16, *rows[i].date) << std::hex << ours.datetime;
  }
}

void CompareWithLhasa(const Listed& l, const std::vector<Row>& rows) {
  SCOPED_TRACE("lhasa v");
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Item& ours = l.items[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + rows[i].name);
    EXPECT_EQ(AsLhasaShowsIt(ours.name.value_or("")), LhasaName(rows[i].name));
    EXPECT_EQ(ours.size, rows[i].size);
    EXPECT_EQ(ours.packed, rows[i].packed);
  }
}

class LhaCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(LhaCorpusFile, "LHA");

// lsar fails on the two self-extractors and on -lhx-, and misreads the
// OS-9 archives; the others are all compared with it too.
TEST(LhaCorpus, MostArchivesHaveAnLsarListing) {
  BF_REQUIRE_CORPUS();
  int withLsar = 0;
  for (const CorpusFile& f : CorpusFiles("LHA"))
    withLsar += LsarJson(f).has_value() && !kMisreadByJlhaAndLsar.count(f.name());
  EXPECT_GE(withLsar, 37);
}

TEST_P(LhaCorpusFile, ListsEveryArchiveAsTheOtherListersDo) {
  const CorpusFile& f = GetParam();
  const Bytes bytes = ReadFileBytes(f.full);
  ListOptions opt;
  opt.offset = NotedOffset(f).value_or(0);
  const Listed l = List("LHA", bytes, opt);
  const auto outcome = kOutcomes.find(f.name());
  if (outcome != kOutcomes.end()) {
    SCOPED_TRACE(outcome->second.why);
    EXPECT_EQ(l.last, outcome->second.last);
    return;
  }
  EXPECT_EQ(l.last, NoMoreItems);

  const auto misread = kMisreadByJlhaAndLsar.find(f.name());
  if (misread != kMisreadByJlhaAndLsar.end()) {
    SCOPED_TRACE(misread->second);
    const auto lhasa = ToolListing(f, "lhasa");
    ASSERT_TRUE(lhasa);
    const std::vector<Row> rows = ParseVListing(*lhasa);
    ASSERT_FALSE(rows.empty());
    CompareWithLhasa(l, rows);
    return;
  }
  if (const auto lsar = LsarJson(f)) {
    CompareWithLsar(l, (*lsar)["lsarContents"]);
  }
  if (const auto lha205 = ToolListing(f, "lha-v")) CompareWithLha205(l, ParseLha205V(*lha205));
  const auto jlha = ToolListing(f, "lha");
  ASSERT_TRUE(jlha) << "every LHA archive has a jlha listing";
  CompareWithJlha(l, ParseVListing(*jlha));
  const auto lhasa = ToolListing(f, "lhasa");
  ASSERT_TRUE(lhasa) << "every LHA archive has a lhasa listing";
  CompareWithLhasa(l, ParseVListing(*lhasa));
}

// The archives made with LHA 2.05 itself carry its listing.
TEST(LhaCorpus, HoldsAnArchiveListedByLha205) {
  BF_REQUIRE_CORPUS();
  int listed = 0;
  for (const CorpusFile& f : CorpusFiles("LHA")) listed += ToolListing(f, "lha-v").has_value();
  EXPECT_GE(listed, 1);  // lha205_tree.lzh
}

TEST(LhaCorpus, EndsEveryTruncation) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : CorpusFiles("LHA")) {
    SCOPED_TRACE(f.name());
    ListOptions opt;
    opt.offset = NotedOffset(f).value_or(0);
    SweepPrefixes("LHA", ReadFileBytes(f.full), opt);
  }
}

// PMarc's -pm2- archives have LHA-like headers; the method table keeps
// them out.
TEST(LhaCorpus, LeavesPmarcAlone) {
  BF_REQUIRE_CORPUS();
  bool seen = false;
  for (const CorpusFile& f : CorpusFiles("_OTHER")) {
    const Bytes bytes = ReadFileBytes(f.full);
    if (bytes.size() < 7 || std::string(bytes.begin() + 2, bytes.begin() + 5) != "-pm") continue;
    SCOPED_TRACE(f.name());
    seen = true;
    EXPECT_EQ(List("LHA", bytes).last, kNotRecognised);
    EXPECT_EQ(DetectTag(bytes), "");
  }
  EXPECT_TRUE(seen) << "the corpus holds a PMarc file";
}

}  // namespace
}  // namespace bftest
