// ARJ archives made at test time by arj, listed through the module and the
// CLI: a directory tree with a long name and a zero-byte file, stored and
// packed, garbled, and behind junk. Each test skips when arj is missing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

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

const std::string kLongName = std::string(200, 'n') + ".txt";

// tree/: a.txt (12 bytes), zero.dat (0), empty/, sub/deep/ with a
// 204-character name; every file and directory dated kStamp.
void MakeTree(const Scratch& s) {
  const fs::path t = s / "tree";
  s.Write("tree/a.txt", "hello world\n");
  s.Write("tree/zero.dat", "");
  fs::create_directories(t / "empty");
  s.Write(fs::path("tree/sub/deep") / kLongName, std::string(500, 'x') + "\n");
  for (const auto& e : fs::recursive_directory_iterator(t)) ASSERT_TRUE(Stamp(e.path(), kStamp));
  ASSERT_TRUE(Stamp(t, kStamp));
}

// What the stored (-m0) tree lists as, with -a1 keeping the directories;
// arj lists the directories below the one named, not the one itself. Made on
// Unix, every stamp is Unix seconds; attr is 0x02 when garbled.
std::vector<Item> TreeItems(u8 garbled) {
  const auto file = [&](std::string name, u32 size) {
    return Item{name, size, size, kStampDos, garbled};
  };
  const auto dir = [&](std::string name) {
    return Item{name, 0, 0, kStampDos, u8(0x10 | garbled)};
  };
  return SortedByName({file("tree/a.txt", 12), dir("tree/empty/"), dir("tree/sub/"),
                 dir("tree/sub/deep/"), file("tree/sub/deep/" + kLongName, 501),
                 file("tree/zero.dat", 0)});
}

Listed ListMade(const Scratch& s, const std::string& archive) {
  return List("ARJ", ReadFileBytes(s.path() / archive));
}

TEST(ArjArchiver, ListsAStoredTree) {
  BF_REQUIRE_PROGRAM("arj");
  Scratch s("arj");
  MakeTree(s);
  ASSERT_EQ(s.Run({"arj", "a", "-r", "-a1", "-m0", "-y", "t.arj", "tree"}).code, 0);
  const Listed l = ListMade(s, "t.arj");
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(SortedByName(l.items), TreeItems(0));
}

TEST(ArjArchiver, ListsAPackedTree) {
  BF_REQUIRE_PROGRAM("arj");
  Scratch s("arj");
  MakeTree(s);
  ASSERT_EQ(s.Run({"arj", "a", "-r", "-a1", "-m1", "-y", "p.arj", "tree"}).code, 0);
  const Listed l = ListMade(s, "p.arj");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = SortedByName(l.items);
  const std::vector<Item> expected = TreeItems(0);
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].size > 100) EXPECT_LT(items[i].packed, items[i].size) << *items[i].name;
    items[i].packed = expected[i].packed;
  }
  EXPECT_EQ(items, expected);
}

TEST(ArjArchiver, MarksGarbledEntries) {
  BF_REQUIRE_PROGRAM("arj");
  Scratch s("arj");
  MakeTree(s);
  ASSERT_EQ(s.Run({"arj", "a", "-r", "-a1", "-m0", "-gsecret", "-y", "g.arj", "tree"}).code, 0);
  const Listed l = ListMade(s, "g.arj");
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(SortedByName(l.items), TreeItems(0x02));
}

TEST(ArjArchiver, ListsAnArchiveBehindJunkAtItsOffset) {
  BF_REQUIRE_PROGRAM("arj");
  Scratch s("arj");
  MakeTree(s);
  ASSERT_EQ(s.Run({"arj", "a", "-r", "-a1", "-m0", "-y", "t.arj", "tree"}).code, 0);
  Bytes file(777, 'J');
  const Bytes archive = ReadFileBytes(s.path() / "t.arj");
  file.insert(file.end(), archive.begin(), archive.end());
  EXPECT_EQ(List("ARJ", file).last, kNotRecognised) << "not at offset 0";
  ListOptions at777;
  at777.offset = 777;
  const Listed l = List("ARJ", file, at777);
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(SortedByName(l.items), TreeItems(0));

  // End to end: the CLI, told the offset, finds ARJ there.
  const fs::path junk = s.Write("junk.bin", file);
  const rapidjson::Document d = CliListJson({"--offset", "777", junk.string()});
  ASSERT_TRUE(d.IsObject());
  const rapidjson::Value& a = d["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "ARJ");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  const std::vector<Item> items = JsonItems(a);
  EXPECT_EQ(SortedByName(items), TreeItems(0));
}

}  // namespace
}  // namespace bftest
