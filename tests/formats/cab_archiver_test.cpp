// Cabinets written by gcab at test time (TZ=UTC), listed through the
// module and, end to end, through the basefmt CLI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "tests/support/corpus.h"
#include "tests/support/listing.h"

namespace fs = std::filesystem;

namespace {

using bftest::Bytes;
using bftest::Item;

bool Have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

struct Ran {
  int status = -1;
  std::string out;
};

Ran Shell(const std::string& cmd) {
  Ran r;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.status = ::pclose(p);
  }
  return r;
}

struct Calendar {
  int year, month, day, hour, minute, second;
};

// A file with its size and modification time, the time read as UTC.
struct Source {
  std::string path;  // relative, with "/"
  size_t size;
  Calendar when;
};

void Write(const fs::path& root, const Source& s) {
  const fs::path p = root / s.path;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(s.size, 'x');
  std::tm tm{};
  tm.tm_year = s.when.year - 1900;
  tm.tm_mon = s.when.month - 1;
  tm.tm_mday = s.when.day;
  tm.tm_hour = s.when.hour;
  tm.tm_min = s.when.minute;
  tm.tm_sec = s.when.second;
  const timespec times[2] = {{::timegm(&tm), 0}, {::timegm(&tm), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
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
    if (!Have("gcab")) GTEST_SKIP() << "gcab is not installed: no cabinets made at test time";
    dir_ = fs::temp_directory_path() /
           ("gcab_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Writes the sources and packs them, in this order, into `cab`; with
  // `whole` the one directory is handed to gcab, which walks it itself.
  Bytes Make(const std::vector<Source>& sources, const std::string& cab,
             const std::string& whole = "", const std::string& flags = "") {
    std::string cmd = "cd '" + dir_.string() + "' && TZ=UTC gcab -c " + flags + " '" + cab + "'";
    for (const Source& s : sources) {
      Write(dir_, s);
      if (whole.empty()) cmd += " '" + s.path + "'";
    }
    if (!whole.empty()) cmd += " '" + whole + "'";
    const Ran r = Shell(cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
    return bftest::ReadFileBytes(dir_ / cab);
  }
  fs::path dir_;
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
TEST_F(GcabTest, ANameOver100CharactersEndsTheListing) {
  const std::vector<Source> sources = {{"first.txt", 3, {2001, 2, 3, 4, 5, 6}},
                                       {std::string(101, 'N'), 1, {2001, 2, 3, 4, 5, 6}},
                                       {"never.txt", 1, {2001, 2, 3, 4, 5, 6}}};
  const bftest::Listed l = bftest::List("CAB", Make(sources, "long.cab"));
  EXPECT_EQ(l.items, std::vector<Item>{Expected(sources[0])});
  EXPECT_EQ(l.last, BadArchive);
}

// End to end: junk before the cabinet, listed with --offset by the CLI.
TEST_F(GcabTest, CliListsACabinetBehindJunkAtItsOffset) {
  const Bytes cab = Make(kTree, "tree.cab");
  const fs::path junk = dir_ / "junk.bin";
  {
    std::ofstream out(junk, std::ios::binary);
    out << std::string(1000, 'J');
    out.write(reinterpret_cast<const char*>(cab.data()), std::streamsize(cab.size()));
  }

  const Ran r =
      Shell(std::string(BASEFMT_CLI) + " list --json --offset 1000 '" + junk.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  rapidjson::Document d;
  d.Parse(r.out.c_str());
  ASSERT_FALSE(d.HasParseError()) << r.out;
  const auto& a = d["archives"][0];
  EXPECT_STREQ(a["format"].GetString(), "CAB");
  EXPECT_STREQ(a["result"].GetString(), "NoMoreItems");
  const auto& items = a["items"];
  ASSERT_EQ(items.Size(), kTree.size());
  for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
    SCOPED_TRACE(kTree[i].path);
    const Item want = Expected(kTree[i]);
    EXPECT_EQ(items[i]["name"].GetString(), *want.name);
    EXPECT_EQ(items[i]["size"].GetUint(), want.size);
    EXPECT_EQ(items[i]["packed"].GetUint(), 0u);
    EXPECT_EQ(items[i]["dos_datetime"].GetUint(), want.datetime);
    EXPECT_EQ(items[i]["attr"].GetUint(), want.attr);
  }

  const Ran noOffset = Shell(std::string(BASEFMT_CLI) + " list '" + junk.string() + "'");
  EXPECT_NE(noOffset.status, 0) << "no search: at offset 0 the junk is not a cabinet";
  EXPECT_NE(noOffset.out.find("not a recognised archive"), std::string::npos) << noOffset.out;
}

}  // namespace
