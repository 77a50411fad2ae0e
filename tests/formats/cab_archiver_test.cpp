// Cabinets written by gcab at test time (TZ=UTC), listed through the
// module and, end to end, through the basefmt CLI.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "tests/support/corpus.h"
#include "tests/support/listing.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using bftest::Bytes;
using bftest::Item;

struct Calendar {
  int year, month, day, hour, minute, second;
};

// A file with its size and modification time, the time read as UTC.
struct Source {
  std::string path;  // relative, with "/"
  size_t size;
  Calendar when;
};

void Write(const bftest::Scratch& dir, const Source& s) {
  const Calendar& w = s.when;
  const fs::path p = dir.Write(s.path, std::string(s.size, 'x'));
  ASSERT_TRUE(bftest::Stamp(p, bftest::UtcSeconds(w.year, w.month, w.day, w.hour, w.minute,
                                                  w.second)))
      << p;
}

// gcab stores paths with "\" and marks every file with the archive bit
// (0x20) alone; its DOS time keeps seconds / 2.
Item Expected(const Source& s) {
  std::string name = s.path;
  for (char& c : name)
    if (c == '/') c = '\\';
  const Calendar& w = s.when;
  return {name, u32(s.size), 0,
          bf::PackDosDateTime(w.year, w.month, w.day, w.hour, w.minute, w.second), 0x20};
}

class GcabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BF_REQUIRE_PROGRAM("gcab") << ": no cabinets made at test time";
    dir_ = std::make_unique<bftest::Scratch>("gcab");
  }
  // Writes the sources and packs them, in this order, into `cab`; with
  // `whole` the one directory is handed to gcab, which walks it itself.
  Bytes Make(const std::vector<Source>& sources, const std::string& cab,
             const std::string& whole = "", const std::string& flags = "") {
    std::vector<std::string> argv = {"gcab", "-c"};
    if (!flags.empty()) argv.push_back(flags);
    argv.push_back(cab);
    for (const Source& s : sources) {
      Write(*dir_, s);
      if (whole.empty()) argv.push_back(s.path);
    }
    if (!whole.empty()) argv.push_back(whole);
    const bftest::RunResult r = dir_->Run(argv);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return bftest::ReadFileBytes(*dir_ / cab);
  }
  std::unique_ptr<bftest::Scratch> dir_;
};

const std::string kLong100 = "tree/" + std::string(95, 'L');  // stored as 100 characters

const std::vector<Source> kTree = {
    {"tree/README.TXT", 1500, {1999, 12, 31, 23, 59, 59}},
    {"tree/zero.dat", 0, {1980, 1, 1, 0, 0, 0}},
    {"tree/docs/sub/deep/source.c", 520, {1995, 6, 15, 12, 34, 56}},
    {kLong100, 7, {2040, 6, 1, 12, 0, 0}},
};

TEST_F(GcabTest, ListsATreeWithAZeroByteFileAndA100CharacterName) {
  const Bytes cab = Make(kTree, "tree.cab");
  std::vector<Item> expected;
  for (const Source& s : kTree) expected.push_back(Expected(s));
  const bftest::Listed l = bftest::List("CAB", cab);
  EXPECT_EQ(l.tag, "CAB");
  EXPECT_EQ(l.items, expected);
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(bftest::DetectTag(cab), "CAB");
  bftest::SweepPrefixes("CAB", cab);
}

// gcab walks a directory in the order the file system gives, so the
// items are compared in name order; MSZIP packing changes nothing listed.
TEST_F(GcabTest, HalfACabinetListsItsEntriesButIsDamaged) {
  // Its directory is whole, its data is not: 7zz says "Unexpected end of
  // archive", and the listing must not end as whole either.
  const Bytes cab = Make(kTree, "half.cab");
  ASSERT_GT(cab.size(), 200u);
  const Bytes half(cab.begin(), cab.begin() + std::ptrdiff_t(cab.size() / 2));
  const bftest::Listed whole = bftest::List("CAB", cab), cut = bftest::List("CAB", half);
  EXPECT_EQ(whole.last, NoMoreItems);
  EXPECT_EQ(cut.items, whole.items);
  EXPECT_EQ(cut.last, BadArchive);
}

TEST_F(GcabTest, ListsADirectoryGcabWalksItself) {
  const Bytes cab = Make(kTree, "walked.cab", "tree", "-z");
  std::vector<Item> expected;
  for (const Source& s : kTree) expected.push_back(Expected(s));
  bftest::Listed l = bftest::List("CAB", cab);
  const auto byName = [](const Item& a, const Item& b) { return a.name < b.name; };
  std::sort(l.items.begin(), l.items.end(), byName);
  std::sort(expected.begin(), expected.end(), byName);
  EXPECT_EQ(l.items, expected);
  EXPECT_EQ(l.last, NoMoreItems);
}

// gcab writes names of more than 100 characters; the reader's limit is
// 100, so such an entry ends the listing as damaged.
// Cabinets hold names of up to 255 bytes, and gcab writes them.
TEST_F(GcabTest, NamesOfUpTo255CharactersAreListed) {
  const std::vector<Source> sources = {{"first.txt", 3, {2001, 2, 3, 4, 5, 6}},
                                       {std::string(101, 'N'), 1, {2001, 2, 3, 4, 5, 6}},
                                       {std::string(255, 'M'), 2, {2001, 2, 3, 4, 5, 6}},
                                       {"after.txt", 1, {2001, 2, 3, 4, 5, 6}}};
  const bftest::Listed l = bftest::List("CAB", Make(sources, "long.cab"));
  std::vector<Item> expected;
  for (const Source& s : sources) expected.push_back(Expected(s));
  EXPECT_EQ(l.items, expected);
  EXPECT_EQ(l.last, NoMoreItems);
}

// End to end: junk before the cabinet, listed with --offset by the CLI.
TEST_F(GcabTest, CliListsACabinetBehindJunkAtItsOffset) {
  const Bytes cab = Make(kTree, "tree.cab");
  Bytes file = cab;
  file.insert(file.begin(), 1000, 'J');
  const fs::path junk = dir_->Write("junk.bin", file);

  const rapidjson::Document d = bftest::CliListJson({"--offset", "1000", junk.string()});
  ASSERT_TRUE(d.IsObject());
  const auto& a = d["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "CAB");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  std::vector<Item> expected;
  for (const Source& s : kTree) expected.push_back(Expected(s));  // packed 0
  EXPECT_EQ(bftest::JsonItems(a), expected);

  const bftest::RunResult noOffset = bftest::RunCli({"list", junk.string()});
  EXPECT_NE(noOffset.code, 0) << "no search: at offset 0 the junk is not a cabinet";
  EXPECT_NE((noOffset.out + noOffset.err).find(": unrecognised"), std::string::npos)
      << noOffset.out << noOffset.err;
}

}  // namespace
