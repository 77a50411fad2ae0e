// ARJ archives made at test time by arj, listed through the module and the
// CLI: a directory tree with a long name and a zero-byte file, stored and
// packed, garbled, and behind junk. Each test skips when arj is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

constexpr time_t kStamp = 981173106;  // 2001-02-03 04:05:06 UTC
constexpr u32 kStampDos = 0x2A4320A3;

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh directory under the system's temporary one, removed afterwards.
class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("basefmt-arj-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Runs the command in the directory with TZ=UTC; its exit status.
  int Run(const std::string& command) const {
    return std::system(
        ("cd '" + path_.string() + "' && TZ=UTC " + command + " >/dev/null 2>&1").c_str());
  }

 private:
  fs::path path_;
};

void Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}
void Stamp(const fs::path& p) {
  const timespec ts[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

const std::string kLongName = std::string(200, 'n') + ".txt";

// tree/: a.txt (12 bytes), zero.dat (0), empty/, sub/deep/ with a
// 204-character name; every file and directory dated kStamp.
void MakeTree(const fs::path& root) {
  const fs::path t = root / "tree";
  Write(t / "a.txt", "hello world\n");
  Write(t / "zero.dat", "");
  fs::create_directories(t / "empty");
  Write(t / "sub" / "deep" / kLongName, std::string(500, 'x') + "\n");
  for (const auto& e : fs::recursive_directory_iterator(t)) Stamp(e.path());
  Stamp(t);
}

std::vector<Item> Sorted(std::vector<Item> items) {
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name.value_or("") < b.name.value_or(""); });
  return items;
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
  return Sorted({file("tree/a.txt", 12), dir("tree/empty/"), dir("tree/sub/"),
                 dir("tree/sub/deep/"), file("tree/sub/deep/" + kLongName, 501),
                 file("tree/zero.dat", 0)});
}

Listed ListMade(const Scratch& s, const std::string& archive) {
  return List("ARJ", ReadFileBytes(s.path() / archive));
}

#define BF_REQUIRE_ARJ() \
  if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed"

TEST(ArjArchiver, ListsAStoredTree) {
  BF_REQUIRE_ARJ();
  Scratch s;
  MakeTree(s.path());
  ASSERT_EQ(s.Run("arj a -r -a1 -m0 -y t.arj tree"), 0);
  const Listed l = ListMade(s, "t.arj");
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(Sorted(l.items), TreeItems(0));
}

TEST(ArjArchiver, ListsAPackedTree) {
  BF_REQUIRE_ARJ();
  Scratch s;
  MakeTree(s.path());
  ASSERT_EQ(s.Run("arj a -r -a1 -m1 -y p.arj tree"), 0);
  const Listed l = ListMade(s, "p.arj");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = Sorted(l.items);
  const std::vector<Item> expected = TreeItems(0);
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].size > 100) EXPECT_LT(items[i].packed, items[i].size) << *items[i].name;
    items[i].packed = expected[i].packed;
  }
  EXPECT_EQ(items, expected);
}

TEST(ArjArchiver, MarksGarbledEntries) {
  BF_REQUIRE_ARJ();
  Scratch s;
  MakeTree(s.path());
  ASSERT_EQ(s.Run("arj a -r -a1 -m0 -gsecret -y g.arj tree"), 0);
  const Listed l = ListMade(s, "g.arj");
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(Sorted(l.items), TreeItems(0x02));
}

TEST(ArjArchiver, ListsAnArchiveBehindJunkAtItsOffset) {
  BF_REQUIRE_ARJ();
  Scratch s;
  MakeTree(s.path());
  ASSERT_EQ(s.Run("arj a -r -a1 -m0 -y t.arj tree"), 0);
  Bytes file(777, 'J');
  const Bytes archive = ReadFileBytes(s.path() / "t.arj");
  file.insert(file.end(), archive.begin(), archive.end());
  EXPECT_EQ(List("ARJ", file).last, kNotRecognised) << "not at offset 0";
  ListOptions at777;
  at777.offset = 777;
  const Listed l = List("ARJ", file, at777);
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(Sorted(l.items), TreeItems(0));

  // End to end: the CLI, told the offset, finds ARJ there.
  std::ofstream(s.path() / "junk.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const std::string cmd = std::string(BASEFMT_CLI) + " list --json --offset 777 '" +
                          (s.path() / "junk.bin").string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  for (char buf[4096]; size_t n = std::fread(buf, 1, sizeof buf, p);) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  rapidjson::Document d;
  d.Parse(out.c_str());
  ASSERT_FALSE(d.HasParseError()) << out;
  const rapidjson::Value& a = d["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "ARJ");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  std::vector<Item> items;
  for (const auto& it : a["items"].GetArray())
    items.push_back({it["name"].GetString(), it["size"].GetUint(), it["packed"].GetUint(),
                     it["dos_datetime"].GetUint(), u8(it["attr"].GetUint())});
  EXPECT_EQ(Sorted(items), TreeItems(0));
}

}  // namespace
}  // namespace bftest
