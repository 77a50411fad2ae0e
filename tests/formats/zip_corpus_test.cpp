// ZIP reader over the real archives of the corpus, against `zipinfo -l`
// (names, sizes, encryption, entry count) and `lsar -j` (the raw DOS
// date-time and the flags of each entry). Both tools read the central
// directory; the reader walks the local headers, which hold the same
// entries in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"

namespace {

using bftest::Bytes;
using bftest::CorpusFile;
using bftest::Item;

struct Reference {
  std::string name;
  u32 size = 0;
  u32 packed = 0;
  bool encrypted = false;
  bool descriptor = false;  // flag bit 3: the sizes follow the data
  std::optional<u32> dos;   // the DOS date-time field
  std::string minute;       // zipinfo's "YY-Mon-DD HH:MM"
};

struct ZipInfo {
  int entries = -1;  // "number of entries" of the header line
  std::vector<Reference> refs;
};

// zipinfo -l: attributes, version, os, size, type (t/b, upper case when
// encrypted; l or X for a data descriptor), packed size, method, date, time,
// name (the rest of the line).
std::optional<ZipInfo> ParseZipInfo(const std::string& text) {
  static const std::regex kEntries(R"(number of entries: (\d+))");
  static const std::regex kLine(
      R"(^\S+\s+\d+\.\d+\s+\S+\s+(\d+)\s+([tTbB])([-lxX])\s+(\d+)\s+\S+\s+(\d\d-\w\w\w-\d\d \d\d:\d\d) (.*)$)");
  ZipInfo z;
  std::smatch m;
  if (std::regex_search(text, m, kEntries)) z.entries = std::stoi(m[1]);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!std::regex_match(line, m, kLine)) continue;
    Reference r;
    r.size = u32(std::stoul(m[1]));
    r.encrypted = m[2] == "T" || m[2] == "B";
    r.descriptor = m[3] == "l" || m[3] == "X";
    r.packed = u32(std::stoul(m[4]));
    r.minute = m[5];
    r.name = m[6];
    z.refs.push_back(r);
  }
  return z;
}

std::optional<ZipInfo> Zipinfo(const CorpusFile& f) {
  const auto text = bftest::ToolListing(f, "zipinfo");
  if (!text) return std::nullopt;
  auto z = ParseZipInfo(*text);
  if (z) {  // the raw DOS field, which zipinfo does not print whole
    if (const auto lsar = bftest::LsarJson(f)) {
      const auto& c = (*lsar)["lsarContents"];
      for (rapidjson::SizeType i = 0; i < c.Size() && i < z->refs.size(); ++i) {
        z->refs[i].dos = u32(c[i]["ZipLocalDate"].GetInt64());
        if (c[i].HasMember("ZipFlags") && (c[i]["ZipFlags"].GetInt() & 8))
          z->refs[i].descriptor = true;
      }
    }
  }
  return z;
}

// zipinfo shows a name with bytes above 0x7F translated (OEM to ISO 8859-1
// for entries made on FAT, or the text of a Unicode path extra field), while
// the reader hands over the stored bytes: compare the ASCII around them.
std::string AsciiSkeleton(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (u8(c) < 0x80)
      out += c;
    else if (out.empty() || out.back() != '\x7F')
      out += '\x7F';
  }
  return out;
}

// A name Info-ZIP could not store in the entry's code page is stored with
// "#Uxxxx" escapes, and zipinfo shows the Unicode path extra field instead:
// the escapes as UTF-8.
std::string DecodeHashU(const std::string& s) {
  static const std::regex kEscape(R"(#U([0-9A-Fa-f]{4}))");
  std::string out;
  auto from = s.cbegin();
  for (std::sregex_iterator it(s.begin(), s.end(), kEscape), end; it != end; ++it) {
    out.append(from, (*it)[0].first);
    const u32 c = u32(std::stoul((*it)[1], nullptr, 16));
    if (c < 0x80)
      out += char(c);
    else if (c < 0x800)
      out += {char(0xC0 | c >> 6), char(0x80 | (c & 63))};
    else
      out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
    from = (*it)[0].second;
  }
  return out.append(from, s.cend());
}

bool SameName(const std::string& stored, const std::string& shown) {
  return stored == shown || AsciiSkeleton(stored) == AsciiSkeleton(shown) ||
         DecodeHashU(stored) == shown;
}

// zipinfo prints the time of a UT or PKWARE-Unix extra field when there is
// one (five corpus archives differ from their DOS field by whole hours or
// more), so the DOS value is compared with lsar's raw field; zipinfo's
// minute only serves when lsar could not list the archive.
std::string Minute(u32 dos) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const u32 date = dos >> 16, time = dos & 0xFFFF, month = date >> 5 & 15;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u-%s-%02u %02u:%02u", ((date >> 9) + 1980) % 100,
                month >= 1 && month <= 12 ? kMonths[month - 1] : "???", date & 31, time >> 11,
                time >> 5 & 63);
  return buf;
}

void ExpectSameEntry(const Item& it, const Reference& r) {
  SCOPED_TRACE(r.name);
  ASSERT_TRUE(it.name);
  EXPECT_TRUE(SameName(*it.name, r.name)) << *it.name;
  // An entry with a data descriptor too: the reader finds its sizes behind
  // the data.
  EXPECT_EQ(it.size, r.size);
  EXPECT_EQ(it.packed, r.packed);
  EXPECT_EQ(it.attr, r.encrypted ? 2 : 0);
  if (r.dos)
    EXPECT_EQ(it.datetime, *r.dos);
  else
    EXPECT_EQ(Minute(it.datetime), r.minute);
}

bool IsSplitPart(const CorpusFile& f) { return f.notes.find("split archive") != std::string::npos; }

// A split set is listed by zipinfo through its last part, the .zip.
std::filesystem::path SetListingFor(const CorpusFile& f) {
  auto p = f.full;
  return p.replace_extension(".zip");
}

i32 FirstLocalHeader(const Bytes& b) {
  static const std::string kSig = "PK\x03\x04";
  const auto it = std::search(b.begin(), b.end(), kSig.begin(), kSig.end());
  return it == b.end() ? -1 : i32(it - b.begin());
}

class ZipCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(ZipCorpusFile, "ZIP");

TEST(ZipCorpus, HoldsManyWholeArchives) {
  BF_REQUIRE_CORPUS();
  int plain = 0, described = 0;
  for (const CorpusFile& f : bftest::CorpusFiles("ZIP")) {
    if (IsSplitPart(f)) continue;
    ++plain;
    if (const auto z = Zipinfo(f))
      for (const auto& ref : z->refs) described += ref.descriptor && ref.packed > 0;
  }
  EXPECT_GT(plain, 30);
  EXPECT_GT(described, 3) << "entries with a data descriptor and data";
}

TEST_P(ZipCorpusFile, ListsLikeZipinfoAndLsar) {
  const CorpusFile& f = GetParam();
  if (IsSplitPart(f)) GTEST_SKIP() << "a part of a split set: tested below";
  const auto z = Zipinfo(f);
  ASSERT_TRUE(z) << "no zipinfo listing";
  ASSERT_EQ(int(z->refs.size()), z->entries) << "zipinfo lines not all parsed";
  const Bytes bytes = bftest::ReadFileBytes(f.full);
  bftest::ListOptions opt;
  if (const auto at = bftest::NotedOffset(f)) {
    // A self-extractor: the loader in front is no archive of ours.
    EXPECT_EQ(bftest::List("ZIP", bytes).last, bftest::kNotRecognised);
    opt.offset = *at;
  }
  const bftest::Listed l = bftest::List("ZIP", bytes, opt);
  EXPECT_EQ(l.last, NoMoreItems);
  ASSERT_EQ(l.items.size(), z->refs.size());
  for (size_t i = 0; i < l.items.size(); ++i) ExpectSameEntry(l.items[i], z->refs[i]);
}

// The parts of a split set are separate files: only the part that holds a
// local header can be listed, from that header, and only what it holds.
// 7-Zip with -mcu=on sets flag bit 11 on its UTF-8 name and keeps another
// name in raw CP437: the lister decodes each as its entry says, as lsar
// does, and the archive's charset says so.
TEST(ZipCorpus, Utf8FlaggedNamesBesideCp437Ones) {
  BF_REQUIRE_CORPUS();
  const auto files = bftest::CorpusFiles("ZIP");
  const auto f = std::find_if(files.begin(), files.end(),
                              [](const CorpusFile& c) { return c.name() == "7zz_utf8names.zip"; });
  ASSERT_NE(f, files.end());
  const auto lsar = bftest::LsarJson(*f);
  ASSERT_TRUE(lsar);
  const bftest::RunResult r = bftest::RunCli({"list", "--json", f->full.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  rapidjson::Document d;
  d.Parse(r.out.c_str());
  ASSERT_FALSE(d.HasParseError());
  const auto& a = d["archives"][0];
  EXPECT_STREQ(a["charset"].GetString(), "mixed");
  const auto& items = a["items"];
  const auto& entries = (*lsar)["lsarContents"];
  ASSERT_EQ(items.Size(), entries.Size());
  int utf8 = 0;
  for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
    const std::string name = entries[i]["XADFileName"].GetString();
    SCOPED_TRACE(name);
    if (name.find("caf\xC3\xA9") == std::string::npos) continue;  // the flagged one
    ++utf8;
    EXPECT_EQ(items[i]["name"].GetString(), name);
  }
  EXPECT_EQ(utf8, 1);
  const auto cp437 = std::count_if(items.Begin(), items.End(), [](const auto& it) {
    return std::string(it["name"].GetString()) == "tree/CAF\u00E9 \u00C4B.TXT";
  });
  EXPECT_EQ(cp437, 1) << "the unflagged name in CP437";
}

TEST(ZipCorpus, SplitPartsListWhatTheyHold) {
  BF_REQUIRE_CORPUS();
  int parts = 0;
  for (const CorpusFile& f : bftest::CorpusFiles("ZIP")) {
    if (!IsSplitPart(f)) continue;
    SCOPED_TRACE(f.name());
    ++parts;
    const Bytes bytes = bftest::ReadFileBytes(f.full);
    // No part begins with a local header: the first starts with the split
    // mark PK 07 08, the others inside an entry's data.
    EXPECT_EQ(bftest::List("ZIP", bytes).last, bftest::kNotRecognised);
    const i32 first = FirstLocalHeader(bytes);
    if (first < 0) continue;  // a middle part of nothing but data
    const Bytes set = bftest::ReadFileBytes(SetListingFor(f).string() + ".zipinfo.txt");
    const auto z = ParseZipInfo(std::string(set.begin(), set.end()));
    ASSERT_TRUE(z);
    bftest::ListOptions opt;
    opt.offset = first;
    const bftest::Listed l = bftest::List("ZIP", bytes, opt);
    ASSERT_FALSE(l.items.empty());
    ASSERT_LE(l.items.size(), z->refs.size());
    const bool lastPart = f.full.extension() == ".zip";
    // The last part ends at the set's central directory; an earlier part
    // ends inside an entry's data, which goes on in the next part.
    EXPECT_EQ(l.last, lastPart ? NoMoreItems : BadArchive);
    const size_t from = lastPart ? z->refs.size() - l.items.size() : 0;
    for (size_t i = 0; i < l.items.size(); ++i) ExpectSameEntry(l.items[i], z->refs[from + i]);
  }
  EXPECT_GE(parts, 4);
}

TEST(ZipCorpus, BackslashDelimiterReplacesEverySlash) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("ZIP")) {
    if (IsSplitPart(f) || bftest::NotedOffset(f)) continue;
    SCOPED_TRACE(f.name());
    const Bytes bytes = bftest::ReadFileBytes(f.full);
    bftest::ListOptions back;
    back.delimiter = '\\';
    const auto slash = bftest::List("ZIP", bytes), backslash = bftest::List("ZIP", bytes, back);
    ASSERT_EQ(slash.items.size(), backslash.items.size());
    for (size_t i = 0; i < slash.items.size(); ++i) {
      std::string want = slash.items[i].name.value_or("");
      std::replace(want.begin(), want.end(), '/', '\\');
      EXPECT_EQ(backslash.items[i].name.value_or(""), want);
    }
  }
}

TEST(ZipCorpus, EveryPrefixListsToAnEnd) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("ZIP")) {
    SCOPED_TRACE(f.name());
    bftest::ListOptions opt;
    if (const auto at = bftest::NotedOffset(f)) opt.offset = *at;
    bftest::SweepPrefixes("ZIP", bftest::ReadFileBytes(f.full), opt);
  }
}

}  // namespace
