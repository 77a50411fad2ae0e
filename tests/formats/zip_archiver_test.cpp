// ZIP archives made by Info-ZIP zip at test time (TZ=UTC), listed in process
// and through the basefmt binary: directory entries, encryption, data
// descriptors (-fd and streamed output) and zip64 sizes (-fz).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using bftest::Bytes;
using bftest::Item;

constexpr u32 kDosTime = u32(2003 - 1980) << 25 | 4u << 21 | 5u << 16 | 6u << 11 | 7u << 5 | 4u;
const time_t kStamp = bftest::UtcSeconds(2003, 4, 5, 6, 7, 8);

// A scratch folder with a small tree whose times are fixed:
//   tree/  tree/empty/  tree/sub/  tree/sub/z.bin (3000 bytes)
//   tree/a.txt (12 bytes)  tree/empty.dat (0 bytes)
class ZipArchiver : public ::testing::Test {
 protected:
  void SetUp() override {
    BF_REQUIRE_PROGRAM("zip");
    dir_ = std::make_unique<bftest::Scratch>("zip");
    const bftest::Scratch& d = *dir_;
    fs::create_directories(d / "tree" / "sub");
    fs::create_directories(d / "tree" / "empty");
    d.Write("tree/a.txt", "hello world\n");
    d.Write("tree/sub/z.bin", std::string(3000, 'z'));
    d.Write("tree/empty.dat", "");
    for (const char* p : {"tree/a.txt", "tree/sub/z.bin", "tree/empty.dat", "tree/sub",
                          "tree/empty", "tree"})
      ASSERT_TRUE(bftest::Stamp(d / p, kStamp)) << p;
  }

  // Runs a shell command in the scratch folder with TZ=UTC.
  void Make(const std::string& cmd) {
    const bftest::RunResult r = dir_->Shell(cmd);
    ASSERT_EQ(r.code, 0) << cmd << ": " << r.out << r.err;
  }
  Bytes Read(const std::string& name) { return bftest::ReadFileBytes(*dir_ / name); }
  std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  std::unique_ptr<bftest::Scratch> dir_;
};

Item It(std::string name, u32 packed, u32 size, u8 attr = 0) {
  return Item{std::move(name), size, packed, kDosTime, attr};
}

// The central directory's names and sizes, read here on its own: the
// reference for entries whose local sizes are only behind their data.
struct Central {
  std::string name;
  u32 size, packed;
  bool operator==(const Central&) const = default;
};
std::vector<Central> CentralDirectory(const Bytes& b) {
  const auto le = [&](size_t at, int n) { return bftest::Le(b, at, n); };
  std::vector<Central> out;
  for (size_t at = 0; at + 46 <= b.size(); ++at) {
    if (le(at, 4) != 0x02014B50) continue;
    const size_t n = le(at + 28, 2), extra = le(at + 30, 2);
    Central c{std::string(b.begin() + std::ptrdiff_t(at + 46),
                          b.begin() + std::ptrdiff_t(std::min(b.size(), at + 46 + n))),
              le(at + 24, 4), le(at + 20, 4)};
    // zip64: each size of FFFFFFFF is the next 8-byte value of extra field 1
    for (size_t e = at + 46 + n; e + 4 <= at + 46 + n + extra; e += 4 + le(e + 2, 2)) {
      if (le(e, 2) != 1) continue;
      size_t v = e + 4;
      if (c.size == 0xFFFFFFFF) c.size = le(v, 4), v += 8;
      if (c.packed == 0xFFFFFFFF) c.packed = le(v, 4);
      break;
    }
    out.push_back(c);
    at += 45 + n + extra + le(at + 32, 2);
  }
  return out;
}
std::vector<Central> Listed(const bftest::Listed& l) {
  std::vector<Central> out;
  for (const Item& it : l.items) out.push_back({it.name.value_or(""), it.size, it.packed});
  return out;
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
  // Deflated: the local compressed size is 0; the descriptor before the
  // next header gives the sizes the central directory holds.
  Make("zip -q -X -fd fd.zip tree/empty.dat tree/a.txt tree/sub/z.bin");
  const Bytes fd = Read("fd.zip");
  const bftest::Listed deflated = bftest::List("ZIP", fd);
  ASSERT_EQ(deflated.items.size(), 3u);
  EXPECT_GT(deflated.items[2].packed, 0u);
  EXPECT_EQ(Listed(deflated), CentralDirectory(fd));
  EXPECT_EQ(deflated.last, NoMoreItems);
}

TEST_F(ZipArchiver, StreamedToAPipe) {
  // Output that cannot be sought back: every entry has a data descriptor.
  Make("zip -q -X -r - tree | cat > sr.zip");
  const Bytes sr = Read("sr.zip");
  const bftest::Listed tree = bftest::List("ZIP", sr);
  ASSERT_EQ(tree.items.size(), 6u);
  EXPECT_EQ(Listed(tree), CentralDirectory(sr));
  EXPECT_EQ(tree.last, NoMoreItems);

  // Standard input as the one entry "-": its sizes are only behind the data.
  Make("printf 'streamed data\\n' | zip -q - - | cat > stdin.zip");
  const Bytes stdinZip = Read("stdin.zip");
  const bftest::Listed in = bftest::List("ZIP", stdinZip);
  ASSERT_EQ(in.items.size(), 1u);
  EXPECT_EQ(in.items[0].name, "-");
  EXPECT_EQ(in.items[0].size, 14u);
  EXPECT_EQ(Listed(in), CentralDirectory(stdinZip));
  EXPECT_EQ(in.last, NoMoreItems);
}

TEST_F(ZipArchiver, PythonZipfileToAPipe) {
  BF_REQUIRE_PROGRAM("python3");
  // Python's zipfile on an unseekable stream: flag bit 3, local sizes 0, and
  // with force_zip64 a zip64 extra field and 8-byte descriptor sizes.
  Make("python3 -c 'import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED)\n"
       "z.writestr(\"a.txt\", \"hello \" * 300)\n"
       "with z.open(\"big.bin\", \"w\", force_zip64=True) as f: f.write(bytes(range(256)) * 40)\n"
       "z.writestr(zipfile.ZipInfo(\"dir/\"), \"\")\n"
       "z.writestr(\"s.txt\", \"stored\", zipfile.ZIP_STORED)\n"
       "z.close()' | cat > py.zip");
  const Bytes py = Read("py.zip");
  const bftest::Listed l = bftest::List("ZIP", py);
  ASSERT_EQ(l.items.size(), 4u);
  EXPECT_EQ(l.items[1].size, 10240u);
  EXPECT_EQ(Listed(l), CentralDirectory(py));
  EXPECT_EQ(l.last, NoMoreItems);
}

TEST_F(ZipArchiver, Zip64SizesFromTheExtraField) {
  // -fz writes FFFFFFFF as both local sizes; the zip64 field holds them.
  Make("zip -q -X -0 -fz z.zip tree/a.txt tree/sub/z.bin tree/empty.dat");
  const bftest::Listed l = bftest::List("ZIP", Read("z.zip"));
  EXPECT_EQ(l.items, (std::vector<Item>{It("tree/a.txt", 12, 12), It("tree/sub/z.bin", 3000, 3000),
                                        It("tree/empty.dat", 0, 0)}));
  EXPECT_EQ(l.last, NoMoreItems);
  // Streamed with -fz: the field holds 0 for the compressed size; the
  // descriptor with 8-byte sizes before the next header holds them.
  Make("zip -q -X -fz - tree/a.txt tree/sub/z.bin | cat > zs.zip");
  const Bytes zs = Read("zs.zip");
  const bftest::Listed s = bftest::List("ZIP", zs);
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_GT(s.items[1].packed, 0u);
  EXPECT_EQ(Listed(s), CentralDirectory(zs));
  EXPECT_EQ(s.last, NoMoreItems);
}

TEST_F(ZipArchiver, CliListsJson) {
  Make("zip -q -X -0 -P secret c.zip tree/ tree/a.txt && zip -q -X -0 -fd c.zip tree/sub/z.bin");
  for (const std::string d : {"/", "\\"}) {
    SCOPED_TRACE(d);
    const auto doc = bftest::CliListJson({"--delimiter", d, Path("c.zip")});
    ASSERT_TRUE(doc.IsObject());
    const auto& a = doc["archives"][0];
    EXPECT_STREQ(a["format"].GetString(), "ZIP");
    EXPECT_EQ(a["offset"].GetInt(), 0);
    EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
    EXPECT_EQ(bftest::JsonItems(a),
              (std::vector<Item>{It("tree" + d, 0, 0), It("tree" + d + "a.txt", 24, 12, 2),
                                 It("tree" + d + "sub" + d + "z.bin", 3000, 3000)}));
    const auto& items = a["items"];
    ASSERT_EQ(items.Size(), 3u);
    for (rapidjson::SizeType i = 0; i < 3; ++i)
      EXPECT_STREQ(items[i]["datetime"].GetString(), "2003-04-05T06:07:08");
  }
}

// The small archive the repository ships, as its README lists it.
TEST(ZipShipped, CliListsHelloZip) {
  const auto doc = bftest::CliListJson({std::string(BASEFMT_TEST_DATA) + "/hello.zip"});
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
