// Archives made by the real arc at test time (TZ=UTC in a temporary
// folder), listed by the module and compared with the files that went in
// and with what arc v prints. Skipped when arc is not installed.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/arc_listings.h"
#include "tests/support/corpus.h"
#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

namespace fs = std::filesystem;
using bftest::Bytes;
using bftest::Item;
using namespace arctest;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

#define REQUIRE_ARC() \
  if (!OnPath("arc")) GTEST_SKIP() << "arc is not installed (tools/install-deps.sh)"

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "basefmt-arc-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a command in the folder with TZ=UTC and no terminal to prompt on;
// the timeout only guards against a prompt loop. Gives the exit status and
// what the command printed.
int RunIn(const fs::path& dir, const std::string& command, std::string* out = nullptr) {
  const fs::path log = dir / "command.log";
  const std::string line = "cd " + Quote(dir.string()) + " && TZ=UTC timeout 60 " + command +
                           " </dev/null >" + Quote(log.string()) + " 2>&1";
  const int status = std::system(line.c_str());
  if (out) {
    const Bytes b = bftest::ReadFileBytes(log);
    *out = std::string(b.begin(), b.end());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Input {
  std::string name;  // 8.3: arc asks before it cuts a longer name
  std::string content;
  i64 mtime;  // Unix seconds; with TZ=UTC arc stores them as the DOS time
  u32 dos;
};

void Write(const fs::path& dir, const Input& in) {
  std::ofstream(dir / in.name, std::ios::binary) << in.content;
  const utimbuf t{in.mtime, in.mtime};
  ASSERT_EQ(utime((dir / in.name).c_str(), &t), 0);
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
Bytes MakeArchive(const TempDir& dir) {
  std::string names;
  for (const Input& in : kInputs) {
    Write(dir.path(), in);
    names += " " + in.name;
  }
  Write(dir.path(), kSecret);
  std::string out;
  EXPECT_EQ(RunIn(dir.path(), "arc a t.arc" + names, &out), 0) << out;
  EXPECT_EQ(RunIn(dir.path(), "arc agsecret t.arc " + kSecret.name, &out), 0) << out;
  return bftest::ReadFileBytes(dir.path() / "t.arc");
}

std::map<std::string, Item> ByName(const std::vector<Item>& items) {
  std::map<std::string, Item> m;
  for (const Item& it : items) m[ArcNameBehindSpace(it.name)] = it;
  return m;
}

TEST(ArcArchiver, ListsWhatArcWrote) {
  REQUIRE_ARC();
  TempDir dir;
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
  ASSERT_EQ(RunIn(dir.path(), "arc v t.arc", &text), 0) << text;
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
  TempDir dir;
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

  const fs::path file = dir.path() / "stub.exe";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string json;
  ASSERT_EQ(RunIn(dir.path(), Quote(BASEFMT_CLI) + " list --json --offset 1000 stub.exe", &json), 0)
      << json;
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json;
  const auto& a = doc["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "ARC");
  EXPECT_EQ(a["offset"].GetInt(), 1000);
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  ASSERT_EQ(a["items"].Size(), plain.items.size());
  for (rapidjson::SizeType i = 0; i < a["items"].Size(); ++i) {
    const auto& it = a["items"][i];
    EXPECT_EQ(std::string(it["name"].GetString()), plain.items[i].name.value_or(""));
    EXPECT_EQ(it["size"].GetUint(), plain.items[i].size);
    EXPECT_EQ(it["packed"].GetUint(), plain.items[i].packed);
    EXPECT_EQ(it["dos_datetime"].GetUint(), plain.items[i].datetime);
    EXPECT_EQ(it["attr"].GetUint(), 0u);
  }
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
  TempDir dir;
  const Bytes bytes = Cat({Header(1, "OLD.TXT", 3, 0),
                           bftest::B("abc"),
                           Header(2, "NEW.TXT", 2, 2),
                           bftest::B("xy"),
                           {0x1A, 0}});
  std::ofstream(dir.path() / "m1.arc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string text;
  ASSERT_EQ(RunIn(dir.path(), "arc v m1.arc", &text), 0) << text;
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
  TempDir dir;
  Bytes second = Header(2, "B.TXT", 2, 2);
  second[0] = 0x1B;
  const Bytes bytes =
      Cat({Header(2, "A.TXT", 3, 3), bftest::B("abc"), second, bftest::B("xy"), {0x1A, 0}});
  std::ofstream(dir.path() / "bad.arc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string text;
  EXPECT_NE(RunIn(dir.path(), "arc v bad.arc", &text), 0) << text;
  EXPECT_NE(text.find("bad header"), std::string::npos) << text;
  const bftest::Listed l = bftest::List("ARC", bytes);
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].name, " A.TXT");
  EXPECT_EQ(l.last, BadArchive);
}

}  // namespace
