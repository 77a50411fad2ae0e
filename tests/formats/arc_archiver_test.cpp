// Archives made by the real arc at test time (TZ=UTC in a temporary
// folder), listed by the module and compared with the files that went in
// and with what arc v prints. Skipped when arc is not installed.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/formats/arc_listings.h"
#include "tests/support/corpus.h"
#include "tests/support/layout.h"
#include "tests/support/listing.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using bftest::Bytes;
using bftest::Item;
using namespace arctest;

#define REQUIRE_ARC() BF_REQUIRE_PROGRAM("arc") << " (tools/install-deps.sh)"

using bftest::Scratch;

// Runs arc in the folder with TZ=UTC and nothing on its input to prompt on;
// the timeout only guards against a prompt loop. Gives the exit status and
// what arc printed.
int RunArc(const Scratch& dir, std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), {"timeout", "60", "arc"});
  const bftest::RunResult r = dir.Run(args);
  if (out) *out = r.out + r.err;
  return r.code;
}

struct Input {
  std::string name;  // 8.3: arc asks before it cuts a longer name
  std::string content;
  i64 mtime;  // Unix seconds; with TZ=UTC arc stores them as the DOS time
  u32 dos;
};

void Write(const Scratch& dir, const Input& in) {
  ASSERT_TRUE(bftest::Stamp(dir.Write(in.name, in.content), in.mtime)) << in.name;
}

std::string Noise(size_t n) {  // does not compress: arc stores it
  std::string s(n, '\0');
  u32 x = 12345;
  for (char& c : s) c = char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

std::string Lines(int n) {  // compresses well
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
  return s;
}

const std::vector<Input> kInputs = {
    {"hello.txt", "hello world\n", 946684798, Dos(1999, 12, 31, 23, 59, 58)},
    {"empty.dat", "", 981173106, Dos(2001, 2, 3, 4, 5, 6)},
    {"noise.bin", Noise(5000), 1361544516, Dos(2013, 2, 22, 14, 48, 36)},
    {"lines.txt", Lines(2000), 1700000000, Dos(2023, 11, 14, 22, 13, 20)},
    {"longname.txt", "twelve chars\n", 315532800, Dos(1980, 1, 1, 0, 0, 0)},
};
const Input kSecret = {"secret.txt", Lines(300), 1234567890, Dos(2009, 2, 13, 23, 31, 30)};

// Makes the archive once per test: every input, then a garbled entry.
Bytes MakeArchive(const Scratch& dir) {
  std::vector<std::string> names = {"a", "t.arc"};
  for (const Input& in : kInputs) {
    Write(dir, in);
    names.push_back(in.name);
  }
  Write(dir, kSecret);
  std::string out;
  EXPECT_EQ(RunArc(dir, names, &out), 0) << out;
  EXPECT_EQ(RunArc(dir, {"agsecret", "t.arc", kSecret.name}, &out), 0) << out;
  return bftest::ReadFileBytes(dir.path() / "t.arc");
}

std::map<std::string, Item> ByName(const std::vector<Item>& items) {
  std::map<std::string, Item> m;
  for (const Item& it : items) m[ArcNameBehindSpace(it.name)] = it;
  return m;
}

TEST(ArcArchiver, ListsWhatArcWrote) {
  REQUIRE_ARC();
  Scratch dir("arc");
  const Bytes bytes = MakeArchive(dir);
  ASSERT_FALSE(bytes.empty());
  const bftest::Listed l = bftest::List("", bytes);
  EXPECT_EQ(l.tag, "ARC");
  EXPECT_EQ(l.last, NoMoreItems);
  ASSERT_EQ(l.items.size(), kInputs.size() + 1);

  // What went in: names, sizes, times; the garbled entry looks like any
  // other, since ARC headers carry no mark for it.
  const auto items = ByName(l.items);
  std::vector<Input> all = kInputs;
  all.push_back(kSecret);
  for (const Input& in : all) {
    SCOPED_TRACE(in.name);
    ASSERT_EQ(items.count(in.name), 1u);
    const Item& it = items.at(in.name);
    EXPECT_EQ(it.size, in.content.size());
    EXPECT_EQ(it.datetime, in.dos);
    EXPECT_EQ(it.attr, 0);
  }
  EXPECT_EQ(items.at("empty.dat").packed, 0u);
  EXPECT_EQ(items.at("noise.bin").packed, 5000u);  // stored
  EXPECT_LT(items.at("lines.txt").packed, items.at("lines.txt").size);

  // What arc v prints, in its order.
  std::string text;
  ASSERT_EQ(RunArc(dir, {"v", "t.arc"}, &text), 0) << text;
  const std::vector<Ref> arcv = ParseArcV(text);
  ASSERT_EQ(arcv.size(), l.items.size()) << text;
  for (size_t i = 0; i < arcv.size(); ++i) {
    SCOPED_TRACE(arcv[i].name);
    EXPECT_EQ(ArcNameBehindSpace(l.items[i].name), arcv[i].name);
    EXPECT_EQ(l.items[i].size, arcv[i].size);
    EXPECT_EQ(l.items[i].packed, arcv[i].packed);
    EXPECT_EQ(TwoDigitYear(ToTheMinute(l.items[i].datetime)), arcv[i].datetime);
  }
}

// A stub in front (as a self-extractor has): listed from the offset, by the
// module and end to end by the CLI; not recognised at 0.
TEST(ArcArchiver, ListsBehindJunkAtTheOffset) {
  REQUIRE_ARC();
  Scratch dir("arc");
  const Bytes archive = MakeArchive(dir);
  ASSERT_FALSE(archive.empty());
  const std::string stub = "MZ" + std::string(998, 'J');
  Bytes bytes(stub.begin(), stub.end());
  bytes.insert(bytes.end(), archive.begin(), archive.end());

  EXPECT_NE(bftest::DetectTag(bytes), "ARC");
  const bftest::Listed plain = bftest::List("", archive);
  const bftest::Listed behind = bftest::List("", bytes, {.offset = 1000});
  EXPECT_EQ(behind.tag, "ARC");
  EXPECT_EQ(behind.last, NoMoreItems);
  EXPECT_EQ(behind.items, plain.items);

  dir.Write("stub.exe", bytes);
  const rapidjson::Document doc = bftest::CliListJson({"--offset", "1000", "stub.exe"},
                                                      dir.path().string());
  ASSERT_TRUE(doc.IsObject());
  const auto& a = doc["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "ARC");
  EXPECT_EQ(a["offset"].GetInt(), 1000);
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  const std::vector<Item> cli = bftest::JsonItems(a);
  EXPECT_EQ(cli, plain.items);
  for (const Item& it : cli) EXPECT_EQ(it.attr, 0);
}

Bytes Header(u8 method, const std::string& name, u32 packed, u32 unpacked) {
  bftest::Layout l;
  l.U8(0x1A).U8(method).Fixed(name, 13).U32(packed).U16(0x4256).U16(0x7612).U16(0);
  if (method != 1) l.U32(unpacked);
  return l;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Method 1 has a 25-byte header without the unpacked size: arc itself
// lists such an archive, and the module lists it the same way.
TEST(ArcArchiver, Method1HeaderIs25BytesForArcToo) {
  REQUIRE_ARC();
  Scratch dir("arc");
  const Bytes bytes = Cat({Header(1, "OLD.TXT", 3, 0),
                           bftest::B("abc"),
                           Header(2, "NEW.TXT", 2, 2),
                           bftest::B("xy"),
                           {0x1A, 0}});
  dir.Write("m1.arc", bytes);
  std::string text;
  ASSERT_EQ(RunArc(dir, {"v", "m1.arc"}, &text), 0) << text;
  const std::vector<Ref> arcv = ParseArcV(text);
  const bftest::Listed l = bftest::List("ARC", bytes);
  EXPECT_EQ(l.last, NoMoreItems);
  ASSERT_EQ(arcv.size(), 2u) << text;
  ASSERT_EQ(l.items.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ArcNameBehindSpace(l.items[i].name), arcv[i].name);
    EXPECT_EQ(l.items[i].size, arcv[i].size);
    EXPECT_EQ(l.items[i].packed, arcv[i].packed);
  }
}

// A header whose mark is not 1A: arc reports a bad header and fails, so
// the module answers BadArchive there rather than guess at what follows.
TEST(ArcArchiver, ArcCallsAWrongMarkABadHeader) {
  REQUIRE_ARC();
  Scratch dir("arc");
  Bytes second = Header(2, "B.TXT", 2, 2);
  second[0] = 0x1B;
  const Bytes bytes =
      Cat({Header(2, "A.TXT", 3, 3), bftest::B("abc"), second, bftest::B("xy"), {0x1A, 0}});
  dir.Write("bad.arc", bytes);
  std::string text;
  EXPECT_NE(RunArc(dir, {"v", "bad.arc"}, &text), 0) << text;
  EXPECT_NE(text.find("bad header"), std::string::npos) << text;
  const bftest::Listed l = bftest::List("ARC", bytes);
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].name, " A.TXT");
  EXPECT_EQ(l.last, BadArchive);
}

}  // namespace
