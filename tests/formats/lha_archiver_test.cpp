// LHA archives made at test time by jlha (and by lha when it is another
// program), at header levels 0, 1 and 2, listed through the module and the
// CLI. Each test skips when its archiver is missing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

constexpr time_t kStamp = 981173106;  // 2001-02-03 04:05:06 UTC
constexpr u32 kStampDos = 0x2A4320A3;

const std::string kName120 = std::string(120, 'n') + ".txt";
const std::string kName240(240, 'L');  // the level-2 header passes 256 bytes

// tree/: a.txt (12 bytes), zero.dat (0), empty/, sub/deep/ with a 124- and
// a 240-character name; every file and directory dated kStamp.
void MakeTree(const Scratch& s, bool longNames) {
  const fs::path t = s / "tree";
  s.Write("tree/a.txt", "hello world\n");
  s.Write("tree/zero.dat", "");
  fs::create_directories(t / "empty");
  fs::create_directories(t / "sub" / "deep");
  if (longNames) {
    s.Write(fs::path("tree/sub/deep") / kName120, std::string(500, 'x') + "\n");
    s.Write(fs::path("tree/sub/deep") / kName240, "hi\n");
  } else {
    s.Write("tree/sub/b.txt", "bee\n");
  }
  for (const auto& e : fs::recursive_directory_iterator(t)) ASSERT_TRUE(Stamp(e.path(), kStamp));
  ASSERT_TRUE(Stamp(t / "sub" / "deep", kStamp));
  ASSERT_TRUE(Stamp(t / "sub", kStamp));
  ASSERT_TRUE(Stamp(t, kStamp));
}

// What the stored (z) tree lists as at levels 1 and 2. Level 1's packed
// sizes also count the extended headers (at least a CRC and a directory
// header), so they are set apart.
std::vector<Item> TreeItems() {
  const auto it = [](std::string name, u32 size) {
    return Item{name, size, size, kStampDos, 0x20};
  };
  return SortedByName({it("tree/", 0), it("tree/a.txt", 12), it("tree/empty/", 0), it("tree/sub/", 0),
                 it("tree/sub/deep/", 0), it("tree/sub/deep/" + kName120, 501),
                 it("tree/sub/deep/" + kName240, 3), it("tree/zero.dat", 0)});
}

Listed ListMade(const Scratch& s, const std::string& archive) {
  return List("LHA", ReadFileBytes(s.path() / archive));
}

TEST(LhaArchiver, JlhaLevel0KeepsTheStoredBackslashes) {
  BF_REQUIRE_PROGRAM("jlha");
  Scratch s("lha");
  MakeTree(s, false);  // jlha refuses long names at level 0
  ASSERT_EQ(s.Run({"jlha", "c0z", "l0.lzh", "tree"}).code, 0);
  const Listed l = ListMade(s, "l0.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  const auto it = [](std::string name, u32 size) {
    return Item{name, size, size, kStampDos, 0x20};
  };
  EXPECT_EQ(SortedByName(l.items), SortedByName({it("tree\\", 0), it("tree\\a.txt", 12), it("tree\\empty\\", 0),
                                     it("tree\\sub\\", 0), it("tree\\sub\\b.txt", 4),
                                     it("tree\\sub\\deep\\", 0), it("tree\\zero.dat", 0)}));
}

TEST(LhaArchiver, JlhaLevel1TakesNamesAndDirectoriesFromExtendedHeaders) {
  BF_REQUIRE_PROGRAM("jlha");
  Scratch s("lha");
  MakeTree(s, true);
  ASSERT_EQ(s.Run({"jlha", "c1z", "l1.lzh", "tree"}).code, 0);
  const Listed l = ListMade(s, "l1.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = SortedByName(l.items);
  std::vector<Item> expected = TreeItems();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].name.value_or(""));
    // Stored (z): the packed size shown is the data's, without the CRC and
    // directory headers that the field counts too.
    EXPECT_EQ(items[i].packed, items[i].size);
    items[i].packed = expected[i].packed;
  }
  EXPECT_EQ(items, expected);
}

TEST(LhaArchiver, JlhaLevel2ListsHeadersOf256BytesAndMore) {
  BF_REQUIRE_PROGRAM("jlha");
  Scratch s("lha");
  MakeTree(s, true);
  ASSERT_EQ(s.Run({"jlha", "c2z", "l2.lzh", "tree"}).code, 0);
  const Listed l = ListMade(s, "l2.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(SortedByName(l.items), TreeItems());
}

TEST(LhaArchiver, JlhaCompressedEntriesKeepTheirSizes) {
  BF_REQUIRE_PROGRAM("jlha");
  Scratch s("lha");
  MakeTree(s, true);
  ASSERT_EQ(s.Run({"jlha", "c2", "c.lzh", "tree"}).code, 0);
  const Listed l = ListMade(s, "c.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = SortedByName(l.items);
  const std::vector<Item> expected = TreeItems();
  ASSERT_EQ(items.size(), expected.size());
  const auto n120 = std::find_if(items.begin(), items.end(), [](const Item& i) {
    return i.name == "tree/sub/deep/" + kName120;
  });
  ASSERT_NE(n120, items.end());
  EXPECT_LT(n120->packed, n120->size) << "500 x's pack well";
  for (size_t i = 0; i < items.size(); ++i) items[i].packed = expected[i].packed;
  EXPECT_EQ(items, expected);
}

TEST(LhaArchiver, ListsAnArchiveBehindJunkAtItsOffset) {
  BF_REQUIRE_PROGRAM("jlha");
  Scratch s("lha");
  MakeTree(s, true);
  ASSERT_EQ(s.Run({"jlha", "c2z", "l2.lzh", "tree"}).code, 0);
  Bytes file(1000, 'J');
  const Bytes archive = ReadFileBytes(s.path() / "l2.lzh");
  file.insert(file.end(), archive.begin(), archive.end());
  EXPECT_EQ(List("LHA", file).last, kNotRecognised) << "not at offset 0";
  ListOptions at1000;
  at1000.offset = 1000;
  const Listed l = List("LHA", file, at1000);
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(SortedByName(l.items), TreeItems());

  // End to end: the CLI, told the offset, finds LHA there.
  const fs::path junk = s.Write("junk.bin", file);
  const rapidjson::Document d = CliListJson({"--offset", "1000", junk.string()});
  ASSERT_TRUE(d.IsObject());
  const rapidjson::Value& a = d["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "LHA");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  std::vector<std::string> names;
  for (const Item& item : JsonItems(a)) names.push_back(item.name.value_or(""));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const Item& it : TreeItems()) expected.push_back(*it.name);
  EXPECT_EQ(names, expected);
}

// On systems where "lha" is LHa for UNIX rather than jlha, its own layout
// (level 2 with Unix extended headers by default) lists the same tree.
TEST(LhaArchiver, LhaForUnixWhereInstalled) {
  BF_REQUIRE_PROGRAM("lha");
  if (HaveProgram("jlha") && ProgramPath("lha") == ProgramPath("jlha"))
    GTEST_SKIP() << "lha is jlha here (" << ProgramPath("lha") << "): covered above";
  Scratch s("lha");
  MakeTree(s, true);
  ASSERT_EQ(s.Run({"lha", "a", "u.lzh", "tree"}).code, 0);
  const Listed l = ListMade(s, "u.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = SortedByName(l.items);
  const std::vector<Item> expected = TreeItems();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].size, expected[i].size);
    EXPECT_EQ(items[i].datetime, expected[i].datetime);
  }
}

}  // namespace
}  // namespace bftest
