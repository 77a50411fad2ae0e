// LHA archives made at test time by jlha (and by lha when it is another
// program), at header levels 0, 1 and 2, listed through the module and the
// CLI. Each test skips when its archiver is missing.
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
fs::path ToolPath(const std::string& name) {
  FILE* p = popen(("command -v " + name).c_str(), "r");
  char buf[4096] = {};
  const bool got = p && std::fgets(buf, sizeof buf, p);
  if (p) pclose(p);
  std::string s = got ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  std::error_code ec;
  const fs::path real = s.empty() ? fs::path() : fs::canonical(s, ec);
  return ec ? fs::path(s) : real;
}

// A fresh directory under the system's temporary one, removed afterwards.
class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("basefmt-lha-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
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

const std::string kName120 = std::string(120, 'n') + ".txt";
const std::string kName240(240, 'L');  // the level-2 header passes 256 bytes

// tree/: a.txt (12 bytes), zero.dat (0), empty/, sub/deep/ with a 124- and
// a 240-character name; every file and directory dated kStamp.
void MakeTree(const fs::path& root, bool longNames) {
  const fs::path t = root / "tree";
  Write(t / "a.txt", "hello world\n");
  Write(t / "zero.dat", "");
  fs::create_directories(t / "empty");
  fs::create_directories(t / "sub" / "deep");
  if (longNames) {
    Write(t / "sub" / "deep" / kName120, std::string(500, 'x') + "\n");
    Write(t / "sub" / "deep" / kName240, "hi\n");
  } else {
    Write(t / "sub" / "b.txt", "bee\n");
  }
  for (const auto& e : fs::recursive_directory_iterator(t)) Stamp(e.path());
  Stamp(t / "sub" / "deep");
  Stamp(t / "sub");
  Stamp(t);
}

std::vector<Item> Sorted(std::vector<Item> items) {
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name.value_or("") < b.name.value_or(""); });
  return items;
}

// What the stored (z) tree lists as at levels 1 and 2. Level 1's packed
// sizes also count the extended headers (at least a CRC and a directory
// header), so they are set apart.
std::vector<Item> TreeItems() {
  const auto it = [](std::string name, u32 size) {
    return Item{name, size, size, kStampDos, 0x20};
  };
  return Sorted({it("tree/", 0), it("tree/a.txt", 12), it("tree/empty/", 0), it("tree/sub/", 0),
                 it("tree/sub/deep/", 0), it("tree/sub/deep/" + kName120, 501),
                 it("tree/sub/deep/" + kName240, 3), it("tree/zero.dat", 0)});
}

Listed ListMade(const Scratch& s, const std::string& archive) {
  return List("LHA", ReadFileBytes(s.path() / archive));
}

#define BF_REQUIRE_JLHA() \
  if (!HaveTool("jlha")) GTEST_SKIP() << "jlha is not installed"

TEST(LhaArchiver, JlhaLevel0KeepsTheStoredBackslashes) {
  BF_REQUIRE_JLHA();
  Scratch s;
  MakeTree(s.path(), false);  // jlha refuses long names at level 0
  ASSERT_EQ(s.Run("jlha c0z l0.lzh tree"), 0);
  const Listed l = ListMade(s, "l0.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  const auto it = [](std::string name, u32 size) {
    return Item{name, size, size, kStampDos, 0x20};
  };
  EXPECT_EQ(Sorted(l.items), Sorted({it("tree\\", 0), it("tree\\a.txt", 12), it("tree\\empty\\", 0),
                                     it("tree\\sub\\", 0), it("tree\\sub\\b.txt", 4),
                                     it("tree\\sub\\deep\\", 0), it("tree\\zero.dat", 0)}));
}

TEST(LhaArchiver, JlhaLevel1TakesNamesAndDirectoriesFromExtendedHeaders) {
  BF_REQUIRE_JLHA();
  Scratch s;
  MakeTree(s.path(), true);
  ASSERT_EQ(s.Run("jlha c1z l1.lzh tree"), 0);
  const Listed l = ListMade(s, "l1.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = Sorted(l.items);
  std::vector<Item> expected = TreeItems();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].name.value_or(""));
    EXPECT_GE(items[i].packed, items[i].size + 5 + 3 + 5) << "data, CRC and directory headers";
    items[i].packed = expected[i].packed;
  }
  EXPECT_EQ(items, expected);
}

TEST(LhaArchiver, JlhaLevel2ListsHeadersOf256BytesAndMore) {
  BF_REQUIRE_JLHA();
  Scratch s;
  MakeTree(s.path(), true);
  ASSERT_EQ(s.Run("jlha c2z l2.lzh tree"), 0);
  const Listed l = ListMade(s, "l2.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(Sorted(l.items), TreeItems());
}

TEST(LhaArchiver, JlhaCompressedEntriesKeepTheirSizes) {
  BF_REQUIRE_JLHA();
  Scratch s;
  MakeTree(s.path(), true);
  ASSERT_EQ(s.Run("jlha c2 c.lzh tree"), 0);
  const Listed l = ListMade(s, "c.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = Sorted(l.items);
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
  BF_REQUIRE_JLHA();
  Scratch s;
  MakeTree(s.path(), true);
  ASSERT_EQ(s.Run("jlha c2z l2.lzh tree"), 0);
  Bytes file(1000, 'J');
  const Bytes archive = ReadFileBytes(s.path() / "l2.lzh");
  file.insert(file.end(), archive.begin(), archive.end());
  EXPECT_EQ(List("LHA", file).last, kNotRecognised) << "not at offset 0";
  ListOptions at1000;
  at1000.offset = 1000;
  const Listed l = List("LHA", file, at1000);
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(Sorted(l.items), TreeItems());

  // End to end: the CLI, told the offset, finds LHA there.
  std::ofstream(s.path() / "junk.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const std::string cmd = std::string(BASEFMT_CLI) + " list --json --offset 1000 '" +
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
  EXPECT_STREQ(a["format"].GetString(), "LHA");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  std::vector<std::string> names;
  for (const auto& item : a["items"].GetArray()) names.push_back(item["name"].GetString());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const Item& it : TreeItems()) expected.push_back(*it.name);
  EXPECT_EQ(names, expected);
}

// On systems where "lha" is LHa for UNIX rather than jlha, its own layout
// (level 2 with Unix extended headers by default) lists the same tree.
TEST(LhaArchiver, LhaForUnixWhereInstalled) {
  if (!HaveTool("lha")) GTEST_SKIP() << "lha is not installed";
  if (HaveTool("jlha") && ToolPath("lha") == ToolPath("jlha"))
    GTEST_SKIP() << "lha is jlha here (" << ToolPath("lha") << "): covered above";
  Scratch s;
  MakeTree(s.path(), true);
  ASSERT_EQ(s.Run("lha a u.lzh tree"), 0);
  const Listed l = ListMade(s, "u.lzh");
  EXPECT_EQ(l.last, NoMoreItems);
  std::vector<Item> items = Sorted(l.items);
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
