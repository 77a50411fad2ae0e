// The HPack archives of the corpus (made with HPACK 0.79a0), listed
// through automatic detection and compared with HPACK's own listing
// (`hpack v -r`).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/dates.h"
#include "tests/support/listing.h"

namespace {

using bftest::CorpusFile;
using bftest::Item;

bool ParseDate(const std::string& date, const std::string& time, u32& dos) {
  int mo = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(date.c_str(), "%d/%d/%d", &mo, &d, &y) != 3 ||
      std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &s) != 3)
    return false;
  dos = bftest::Dos(1900 + y, mo, d, h, mi, s);  // HPACK prints the year less 1900
  return true;
}

// `hpack v -r` prints the root's entries, then a "Directory: /A/B" section
// for each directory. A directory's line holds its date, time and "/NAME";
// a file's line the system, sizes, ratio, date, time and the name ("*" in
// front of an encrypted one). The archive comment's text stands in place
// of its own line and is passed over.
std::vector<Item> ParseHpackV(const std::string& text) {
  std::vector<Item> items;
  std::istringstream in(text);
  std::string line, dir;
  int rules = 0;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line[first] == '-' &&
        line.find_first_not_of("- ") == std::string::npos) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    if (line.rfind("Directory: /", 0) == 0) {
      dir = line.substr(12);
      while (!dir.empty() && dir.back() == ' ') dir.pop_back();
      dir += '/';
      continue;
    }
    std::istringstream w(line);
    std::vector<std::string> t;
    for (std::string s; w >> s;) t.push_back(s);
    Item it;
    if (t.size() == 3 && t[2][0] == '/' && ParseDate(t[0], t[1], it.datetime)) {
      it.name = dir + t[2].substr(1) + "/";
      items.push_back(it);
    } else if (t.size() == 7 && ParseDate(t[4], t[5], it.datetime)) {
      it.size = u32(std::stoul(t[1]));
      it.packed = u32(std::stoul(t[2]));
      it.name = dir + (t[6][0] == '*' ? t[6].substr(1) : t[6]);
      items.push_back(it);
    }
  }
  return items;
}

// The trailer's flags: 08 the whole directory is encrypted.
bool DirectoryEncrypted(const bftest::Bytes& b) { return b.size() >= 15 && (b[b.size() - 5] & 0x08); }

// Items are compared as sets: HPACK prints each directory's entries
// together, the reader lists the directories first, then the files in
// the order of their headers. Attributes are not compared (the reader
// gives 0; HPACK shows none).
TEST(HpkCorpus, ListsLikeHpack) {
  BF_REQUIRE_CORPUS();
  const auto files = bftest::CorpusFiles("HPK");
  ASSERT_FALSE(files.empty());
  int encrypted = 0;
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    [&] {  // an ASSERT ends this file only
      const bftest::Bytes bytes = bftest::ReadFileBytes(f.full);
      const bftest::Listed l = bftest::List("", bytes);
      EXPECT_EQ(l.tag, "HPK");
      if (DirectoryEncrypted(bytes)) {
        // hpack v asks for the password (its output with it is kept as
        // .hpack.err.txt); without it nothing can be listed.
        EXPECT_TRUE(bftest::ToolListing(f, "hpack.err"));
        EXPECT_TRUE(l.items.empty());
        EXPECT_EQ(l.last, BadArchive);
        ++encrypted;
        return;
      }
      EXPECT_EQ(l.last, NoMoreItems);
      const auto text = bftest::ToolListing(f, "hpack");
      ASSERT_TRUE(text) << "no hpack v listing";
      std::vector<Item> expected = ParseHpackV(*text), ours = l.items;
      ASSERT_FALSE(expected.empty());
      auto byName = [](const Item& a, const Item& b) { return a.name < b.name; };
      std::sort(expected.begin(), expected.end(), byName);
      std::sort(ours.begin(), ours.end(), byName);
      EXPECT_EQ(ours, expected);
    }();
  }
  EXPECT_EQ(encrypted, 1);  // hpk_tree_crypt.hpk
}

// Every prefix of every HPack archive lists to an end.
TEST(HpkCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("HPK")) {
    SCOPED_TRACE(f.path);
    bftest::SweepPrefixes("HPK", bftest::ReadFileBytes(f.full));
  }
}

}  // namespace
