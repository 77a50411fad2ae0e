// Every CAB file of the corpus, listed and compared with the listings of
// cabextract, 7zz and lsar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "tests/support/corpus.h"

namespace {

using bftest::Bytes;
using bftest::CorpusFile;
using bftest::Item;
using bftest::Listed;

// What one tool shows of an entry; fields it does not show stay empty.
struct Shown {
  std::string name;
  u32 size = 0;
  u32 datetime = 0;
  std::optional<u8> attr;
};

// The tools show "/" where the cabinet stores "\"; the reader keeps the
// stored backslashes.
std::string CabSeparators(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A cabinet compresses whole folders, so no entry has a packed size of its
// own: the reader gives 0 where lsar shows a share of the folder.
constexpr u32 CabPackedSize() { return 0; }

// 7zz writes the DOS attributes as letters; the reader clears the hidden
// bit (0x02) and passes the others.
u8 AttrFrom7zz(const std::string& letters) {
  u8 a = 0;
  for (const char c : letters) {
    switch (c) {
      case 'R':
        a |= 0x01;
        break;
      case 'H':
        a |= 0x02;
        break;
      case 'S':
        a |= 0x04;
        break;
      case 'D':
        a |= 0x10;
        break;
      case 'A':
        a |= 0x20;
        break;
      default:
        ADD_FAILURE() << "unknown 7zz attribute " << c;
    }
  }
  return u8(a & ~0x02);
}

// "  1500 | 31.12.1999 23:59:58 | tree/README.TXT": DOS values as stored.
std::vector<Shown> FromCabextract(const std::string& text) {
  static const std::regex row(
      R"(^\s*(\d+) \| (\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) \| (.*)$)");
  std::vector<Shown> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    out.push_back({CabSeparators(m[8]), u32(std::stoul(m[1])),
                   bf::PackDosDateTime(std::stoi(m[4]), std::stoi(m[3]), std::stoi(m[2]),
                                       std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])),
                   std::nullopt});
  }
  return out;
}

u32 DosFromText(const std::string& s) {  // "1999-12-31 23:59:58", local time = UTC
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6)
    ADD_FAILURE() << "unexpected date " << s;
  return bf::PackDosDateTime(y, mo, d, h, mi, sec);
}

// 7zz -slt: one "Path = ..." block per entry after the "----------" line.
std::vector<Shown> From7zz(const std::string& text) {
  std::vector<Shown> out;
  std::istringstream in(text);
  bool entries = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "----------") entries = true;
    if (!entries) continue;
    const auto value = [&](const char* key) -> std::optional<std::string> {
      const std::string k = std::string(key) + " = ";
      if (line.rfind(k, 0) != 0) return std::nullopt;
      return line.substr(k.size());
    };
    if (auto v = value("Path")) out.push_back({CabSeparators(*v)});
    if (out.empty()) continue;
    if (auto v = value("Size")) out.back().size = u32(std::stoul(*v));
    if (auto v = value("Modified")) out.back().datetime = DosFromText(*v);
    if (auto v = value("Attributes")) out.back().attr = AttrFrom7zz(*v);
  }
  return out;
}

std::vector<Shown> FromLsar(const rapidjson::Document& d) {
  std::vector<Shown> out;
  for (const auto& e : d["lsarContents"].GetArray()) {
    const std::string date = e["XADLastModificationDate"].GetString();
    EXPECT_NE(date.find("+0000"), std::string::npos) << "listings are taken with TZ=UTC";
    out.push_back({CabSeparators(e["XADFileName"].GetString()),
                   e.HasMember("XADFileSize") ? u32(e["XADFileSize"].GetUint64()) : 0,
                   DosFromText(date), std::nullopt});
  }
  return out;
}

void ExpectShown(const std::vector<Item>& ours, const std::vector<Shown>& tool,
                 const char* toolName) {
  SCOPED_TRACE(toolName);
  ASSERT_EQ(ours.size(), tool.size()) << "item count";
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(ours[i].name, tool[i].name);
    EXPECT_EQ(ours[i].size, tool[i].size);
    EXPECT_EQ(ours[i].datetime, tool[i].datetime);
    EXPECT_EQ(ours[i].packed, CabPackedSize());
    if (tool[i].attr) EXPECT_EQ(ours[i].attr, *tool[i].attr);
  }
}

// lsar lists a set of cabinets as one archive and, when it cannot find the
// rest of the set, leaves out the entries that cross into the missing
// cabinet; cabextract and 7zz list each cabinet as stored, and those are
// what a part of a set is compared with. Header flags 0x0001 and 0x0002 at
// offset 30 mark a cabinet with a previous or a next one.
bool PartOfCabinetSet(const Bytes& b) { return b.size() > 30 && (b[30] & 0x03) != 0; }

class CabCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(CabCorpusFile, "CAB");

TEST(CabCorpus, HoldsCabinets) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("CAB").empty());
}

TEST_P(CabCorpusFile, ListsLikeTheTools) {
  const CorpusFile& f = GetParam();
  const Bytes bytes = bftest::ReadFileBytes(f.full);
  const Listed l = bftest::List("CAB", bytes);
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(bftest::DetectTag(bytes), "CAB");
  const auto cabextract = bftest::ToolListing(f, "cabextract");
  const auto sevenZip = bftest::ToolListing(f, "7zz");
  ASSERT_TRUE(cabextract && sevenZip) << "the corpus lists every cabinet with both";
  ExpectShown(l.items, FromCabextract(*cabextract), "cabextract");
  ExpectShown(l.items, From7zz(*sevenZip), "7zz");
  if (const auto doc = bftest::LsarJson(f); doc && !PartOfCabinetSet(bytes))
    ExpectShown(l.items, FromLsar(*doc), "lsar");
}

TEST(CabCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("CAB")) {
    SCOPED_TRACE(f.path);
    bftest::SweepPrefixes("CAB", bftest::ReadFileBytes(f.full));
  }
}

}  // namespace
