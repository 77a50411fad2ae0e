// ZIP archives made by Info-ZIP zip at test time (TZ=UTC), listed in process
// and through the basefmt binary: directory entries, encryption, data
// descriptors (-fd and streamed output) and zip64 sizes (-fz).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"

namespace {

namespace fs = std::filesystem;
using bftest::Bytes;
using bftest::Item;

constexpr u32 kDosTime = u32(2003 - 1980) << 25 | 4u << 21 | 5u << 16 | 6u << 11 | 7u << 5 | 4u;
const char* kStamp = "200304050607.08";  // touch -t: 2003-04-05 06:07:08

struct Ran {
  int status = -1;
  std::string out;
};

Ran Sh(const std::string& cmd) {
  Ran r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// A scratch folder with a small tree whose times are fixed:
//   tree/  tree/empty/  tree/sub/  tree/sub/z.bin (3000 bytes)
//   tree/a.txt (12 bytes)  tree/empty.dat (0 bytes)
class ZipArchiver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Sh("command -v zip >/dev/null 2>&1").status != 0) GTEST_SKIP() << "zip is not installed";
    char tmpl[] = "/tmp/basefmt-zip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "tree" / "sub");
    fs::create_directories(dir_ / "tree" / "empty");
    std::ofstream(dir_ / "tree" / "a.txt") << "hello world\n";
    std::ofstream(dir_ / "tree" / "sub" / "z.bin") << std::string(3000, 'z');
    std::ofstream(dir_ / "tree" / "empty.dat");
    ASSERT_EQ(Sh("cd " + dir_.string() + " && TZ=UTC touch -t " + kStamp +
                 " tree/a.txt tree/sub/z.bin tree/empty.dat tree/sub tree/empty tree")
                  .status,
              0);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs a shell command in the scratch folder with TZ=UTC.
  void Make(const std::string& cmd) {
    const Ran r = Sh("cd " + dir_.string() + " && export TZ=UTC && " + cmd + " 2>&1");
    ASSERT_EQ(r.status, 0) << cmd << ": " << r.out;
  }
  Bytes Read(const std::string& name) { return bftest::ReadFileBytes(dir_ / name); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

Item It(std::string name, u32 packed, u32 size, u8 attr = 0) {
  return Item{std::move(name), size, packed, kDosTime, attr};
}

std::vector<Item> ByName(std::vector<Item> items) {
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

TEST_F(ZipArchiver, DirectoriesAndStoredFiles) {
  Make("zip -q -X -0 d.zip tree/ tree/empty/ tree/sub/ tree/sub/z.bin tree/a.txt");
  const bftest::Listed l = bftest::List("ZIP", Read("d.zip"));
  EXPECT_EQ(l.items,
            (std::vector<Item>{It("tree/", 0, 0), It("tree/empty/", 0, 0), It("tree/sub/", 0, 0),
                               It("tree/sub/z.bin", 3000, 3000), It("tree/a.txt", 12, 12)}));
  EXPECT_EQ(l.last, NoMoreItems);
  EXPECT_EQ(bftest::DetectTag(Read("d.zip")), "ZIP");

  bftest::ListOptions back;
  back.delimiter = '\\';
  const bftest::Listed b = bftest::List("ZIP", Read("d.zip"), back);
  EXPECT_EQ(b.items, (std::vector<Item>{It("tree\\", 0, 0), It("tree\\empty\\", 0, 0),
                                        It("tree\\sub\\", 0, 0), It("tree\\sub\\z.bin", 3000, 3000),
                                        It("tree\\a.txt", 12, 12)}));
}

TEST_F(ZipArchiver, EncryptedEntryNextToAPlainOne) {
  // The 12-byte encryption header is part of the packed data.
  Make("zip -q -X -0 -P secret e.zip tree/a.txt && zip -q -X -0 e.zip tree/sub/z.bin");
  const bftest::Listed l = bftest::List("ZIP", Read("e.zip"));
  EXPECT_EQ(l.items,
            (std::vector<Item>{It("tree/a.txt", 24, 12, 2), It("tree/sub/z.bin", 3000, 3000)}));
  EXPECT_EQ(l.last, NoMoreItems);
}

TEST_F(ZipArchiver, DataDescriptorsAreNoEntries) {
  // Stored: the local sizes are real and each PK 07 08 follows the data.
  Make("zip -q -X -0 -fd fd0.zip tree/empty.dat tree/a.txt tree/sub/z.bin");
  const bftest::Listed stored = bftest::List("ZIP", Read("fd0.zip"));
  EXPECT_EQ(stored.items, (std::vector<Item>{It("tree/empty.dat", 0, 0), It("tree/a.txt", 12, 12),
                                             It("tree/sub/z.bin", 3000, 3000)}));
  EXPECT_EQ(stored.last, NoMoreItems);
  // Deflated: the local compressed size is 0, the data is searched past.
  Make("zip -q -X -fd fd.zip tree/empty.dat tree/a.txt tree/sub/z.bin");
  const bftest::Listed deflated = bftest::List("ZIP", Read("fd.zip"));
  EXPECT_EQ(deflated.items, (std::vector<Item>{It("tree/empty.dat", 0, 0), It("tree/a.txt", 0, 12),
                                               It("tree/sub/z.bin", 0, 3000)}));
  EXPECT_EQ(deflated.last, NoMoreItems);
}

TEST_F(ZipArchiver, StreamedToAPipe) {
  // Output that cannot be sought back: every entry has a data descriptor.
  Make("zip -q -X -r - tree | cat > sr.zip");
  const bftest::Listed tree = bftest::List("ZIP", Read("sr.zip"));
  EXPECT_EQ(ByName(tree.items),
            (std::vector<Item>{It("tree/", 0, 0), It("tree/a.txt", 0, 12),
                               It("tree/empty.dat", 0, 0), It("tree/empty/", 0, 0),
                               It("tree/sub/", 0, 0), It("tree/sub/z.bin", 0, 3000)}));
  EXPECT_EQ(tree.last, NoMoreItems);

  // Standard input as the one entry "-": its sizes are only behind the data.
  Make("printf 'streamed data\\n' | zip -q - - | cat > stdin.zip");
  const bftest::Listed in = bftest::List("ZIP", Read("stdin.zip"));
  ASSERT_EQ(in.items.size(), 1u);
  EXPECT_EQ(in.items[0].name, "-");
  EXPECT_EQ(in.items[0].size, 0u);
  EXPECT_EQ(in.items[0].packed, 0u);
  EXPECT_EQ(in.last, NoMoreItems);
}

TEST_F(ZipArchiver, Zip64SizesFromTheExtraField) {
  // -fz writes FFFFFFFF as both local sizes; the zip64 field holds them.
  Make("zip -q -X -0 -fz z.zip tree/a.txt tree/sub/z.bin tree/empty.dat");
  const bftest::Listed l = bftest::List("ZIP", Read("z.zip"));
  EXPECT_EQ(l.items, (std::vector<Item>{It("tree/a.txt", 12, 12), It("tree/sub/z.bin", 3000, 3000),
                                        It("tree/empty.dat", 0, 0)}));
  EXPECT_EQ(l.last, NoMoreItems);
  // Streamed with -fz: the field holds 0 for the compressed size, so the
  // next header is searched for from the data.
  Make("zip -q -X -fz - tree/a.txt tree/sub/z.bin | cat > zs.zip");
  const bftest::Listed s = bftest::List("ZIP", Read("zs.zip"));
  EXPECT_EQ(s.items, (std::vector<Item>{It("tree/a.txt", 0, 12), It("tree/sub/z.bin", 0, 3000)}));
  EXPECT_EQ(s.last, NoMoreItems);
}

// The basefmt binary end to end: one JSON document per run.
rapidjson::Document ListJson(const std::string& args) {
  const Ran r = Sh(std::string(BASEFMT_CLI) + " list --json " + args);
  EXPECT_EQ(r.status, 0) << r.out;
  rapidjson::Document d;
  d.Parse(r.out.c_str());
  EXPECT_FALSE(d.HasParseError()) << r.out;
  return d;
}

TEST_F(ZipArchiver, CliListsJson) {
  Make("zip -q -X -0 -P secret c.zip tree/ tree/a.txt && zip -q -X -0 -fd c.zip tree/sub/z.bin");
  for (const std::string d : {"/", "\\"}) {
    SCOPED_TRACE(d);
    const auto doc = ListJson("--delimiter '" + d + "' " + Path("c.zip"));
    ASSERT_TRUE(doc.IsObject());
    const auto& a = doc["archives"][0];
    EXPECT_STREQ(a["format"].GetString(), "ZIP");
    EXPECT_EQ(a["offset"].GetInt(), 0);
    EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
    const auto& items = a["items"];
    ASSERT_EQ(items.Size(), 3u);
    const std::string names[] = {"tree" + d, "tree" + d + "a.txt",
                                 "tree" + d + "sub" + d + "z.bin"};
    const u32 sizes[] = {0, 12, 3000}, packed[] = {0, 24, 3000}, attrs[] = {0, 2, 0};
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(items[i]["name"].GetString(), names[i]);
      EXPECT_EQ(items[i]["size"].GetUint(), sizes[i]);
      EXPECT_EQ(items[i]["packed"].GetUint(), packed[i]);
      EXPECT_EQ(items[i]["attr"].GetUint(), attrs[i]);
      EXPECT_EQ(items[i]["dos_datetime"].GetUint(), kDosTime);
      EXPECT_STREQ(items[i]["datetime"].GetString(), "2003-04-05T06:07:08");
    }
  }
}

// The small archive the repository ships, as its README lists it.
TEST(ZipShipped, CliListsHelloZip) {
  const auto doc = ListJson(std::string(BASEFMT_TEST_DATA) + "/hello.zip");
  ASSERT_TRUE(doc.IsObject());
  const auto& a = doc["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "ZIP");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  const auto& items = a["items"];
  ASSERT_EQ(items.Size(), 3u);
  EXPECT_STREQ(items[0]["name"].GetString(), "readme/");
  EXPECT_STREQ(items[1]["name"].GetString(), "readme/HELLO.TXT");
  EXPECT_STREQ(items[2]["name"].GetString(), "readme/ABOUT.TXT");
}

}  // namespace
