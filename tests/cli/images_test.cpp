// Disk and CD images named or walked without --into: listed file by file
// through their file systems, each file within its own bytes; scan also
// searches the space no file holds. --raw-image keeps the bytes' view.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// "member-or-file format offset items result" per JSON line.
std::map<std::string, std::string> Archives(const std::string& jsonl) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < jsonl.size()) {
    const size_t nl = jsonl.find('\n', at);
    rapidjson::Document d;
    d.Parse(jsonl.c_str() + at, (nl == std::string::npos ? jsonl.size() : nl) - at);
    at = nl == std::string::npos ? jsonl.size() : nl + 1;
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("format") || !d["format"].IsString())
      continue;
    std::string where = d.HasMember("member") ? d["member"][0].GetString() : "(the file)";
    out[where] = std::string(d["format"].GetString()) + " " +
                 std::to_string(d["offset"].GetUint64()) + " " +
                 std::to_string(d["items"].Size()) + " " + d["result"].GetString();
  }
  return out;
}

#define BF_NEED(name) \
  if (!HaveProgram(name)) GTEST_SKIP() << (name) << " is not installed"

std::vector<u8> ReadBytes(const std::string& path) {
  const std::string text = ReadFileText(path);
  return {text.begin(), text.end()};
}

// A scratch folder whose commands run in it with TZ=UTC.
struct Here : TempTree {
  RunResult Run(const std::vector<std::string>& argv) const {
    return RunCommand(argv, {"TZ=UTC"}, Root.string());
  }
};

std::vector<u8> Sfx(const std::vector<u8>& zip) {
  std::vector<u8> out = {'M', 'Z'};
  for (int i = 0; i < 3000; ++i) out.push_back(u8(i * 37 + 11));
  out.insert(out.end(), zip.begin(), zip.end());
  return out;
}

TEST(NamedImages, AFloppyNamedListsEveryArchiveOnItByItsPath) {
  BF_NEED("mkfs.fat");
  BF_NEED("mcopy");
  Here s;
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "12", "disk.img", "1440"}).code, 0);
  const std::vector<u8> zip = ReadBytes(BASEFMT_TEST_DATA "/hello.zip");
  // A Quark archive ends with the file: read as raw bytes, its walk would
  // go on into the clusters behind it.
  s.Write("in/A.QRK", QrkArchive({{"ONE.TXT", std::vector<u8>(700, 'a')},
                                  {"TWO.TXT", std::vector<u8>(900, 'b')}}));
  s.Write("in/B.HAP", HapArchive({{"KEEN.EXE", std::vector<u8>(300, 'k')}}));
  s.Write("in/X.EXE", Sfx(zip));
  s.Write("in/GONE.ZIP", zip);
  for (const char* f : {"GONE.ZIP", "A.QRK", "B.HAP", "X.EXE"})
    ASSERT_EQ(s.Run({"mcopy", "-i", "disk.img", std::string("in/") + f, "::/"}).code, 0);
  ASSERT_EQ(s.Run({"mdel", "-i", "disk.img", "::/GONE.ZIP"}).code, 0);

  const RunResult list = s.Run({BASEFMT_CLI, "list", "--jsonl", "disk.img"});
  EXPECT_EQ(list.code, 0) << list.err;
  const std::map<std::string, std::string> want = {
      {"A.QRK", "QRK 0 2 NoMoreItems"},
      {"B.HAP", "HAP 0 1 NoMoreItems"},
      {"X.EXE", "ZIP 3002 3 NoMoreItems"},
  };
  EXPECT_EQ(Archives(list.out), want) << list.out;

  // Scan: the same archives, each once with its own items, and the deleted
  // one in the free space.
  const RunResult scan = s.Run({BASEFMT_CLI, "scan", "--jsonl", "disk.img"});
  EXPECT_EQ(scan.code, 0) << scan.err;
  std::map<std::string, std::string> found = Archives(scan.out);
  std::string freeSpace;
  for (auto it = found.begin(); it != found.end();)
    if (it->first.rfind("(free space at ", 0) == 0) {
      freeSpace += it->second;
      it = found.erase(it);
    } else {
      ++it;
    }
  EXPECT_EQ(found, want) << scan.out;
  EXPECT_EQ(freeSpace, "ZIP 0 3 NoMoreItems") << scan.out;

  const RunResult detect = s.Run({BASEFMT_CLI, "detect", "disk.img"});
  EXPECT_EQ(detect.out, "disk.img: FAT12 image\n");
  EXPECT_EQ(detect.code, 0);
  // The raw view: the image's bytes, no member paths.
  const RunResult raw = s.Run({BASEFMT_CLI, "list", "--jsonl", "--raw-image", "disk.img"});
  EXPECT_EQ(raw.out.find("\"member\""), std::string::npos) << raw.out;
}

TEST(NamedImages, ACdImageNamedListsItsArchivesAndAnEmptyOneSaysSo) {
  BF_NEED("genisoimage");
  Here s;
  s.Write("cd/GAMES/HELLO.ZIP", ReadBytes(BASEFMT_TEST_DATA "/hello.zip"));
  s.Write("empty/README.TXT", std::string("nothing here\n"));
  ASSERT_EQ(s.Run({"genisoimage", "-quiet", "-J", "-R", "-o", "cd.iso", "cd"}).code, 0);
  ASSERT_EQ(s.Run({"genisoimage", "-quiet", "-J", "-R", "-o", "empty.iso", "empty"}).code, 0);
  const RunResult list = s.Run({BASEFMT_CLI, "list", "--jsonl", "cd.iso"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(Archives(list.out), (std::map<std::string, std::string>{{"GAMES/HELLO.ZIP", "ZIP 0 3 NoMoreItems"}}))
      << list.out;
  EXPECT_EQ(s.Run({BASEFMT_CLI, "detect", "cd.iso"}).out, "cd.iso: ISO 9660 image\n");
  const RunResult none = s.Run({BASEFMT_CLI, "list", "empty.iso"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no archive on this ISO 9660 image"), std::string::npos) << none.err;
}


// A file in pieces on an image is gathered into memory: no more than
// --max-member of it; a larger one is skipped, and said.
TEST(NamedImages, AFileInPiecesIsGatheredWithinTheMemberBound) {
  BF_NEED("mkfs.fat");
  BF_NEED("mcopy");
  Here s;
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "12", "disk.img", "1440"}).code, 0);
  // A hole left by a deleted file, then a file larger than it: written into
  // the hole and on behind the file after it.
  s.Write("in/FILL.DAT", std::string(20000, 'f'));
  s.Write("in/KEEP.DAT", std::string(20000, 'k'));
  std::vector<Member> members;
  for (int i = 0; i < 30; ++i) members.push_back({"F" + std::to_string(i) + ".TXT", std::vector<u8>(1000, 'x')});
  s.Write("in/BIG.QRK", QrkArchive(members));
  ASSERT_EQ(s.Run({"mcopy", "-i", "disk.img", "in/FILL.DAT", "in/KEEP.DAT", "::/"}).code, 0);
  ASSERT_EQ(s.Run({"mdel", "-i", "disk.img", "::/FILL.DAT"}).code, 0);
  ASSERT_EQ(s.Run({"mcopy", "-i", "disk.img", "in/BIG.QRK", "::/"}).code, 0);

  const RunResult whole = s.Run({BASEFMT_CLI, "list", "--jsonl", "disk.img"});
  EXPECT_EQ(Archives(whole.out), (std::map<std::string, std::string>{{"BIG.QRK", "QRK 0 30 NoMoreItems"}}))
      << whole.err;
  const RunResult bounded = s.Run({BASEFMT_CLI, "list", "--jsonl", "--max-member", "16K", "disk.img"});
  EXPECT_EQ(Archives(bounded.out), (std::map<std::string, std::string>{})) << bounded.out;
  EXPECT_NE(bounded.err.find("\"BIG.QRK\": 30"), std::string::npos) << bounded.err;
  EXPECT_NE(bounded.err.find("bytes in pieces, more than --max-member; skipped"), std::string::npos)
      << bounded.err;
}

// The catalogue holds where an archive is inside a container: `find` shows
// the way to it as `list` does.
TEST(NamedImages, FindShowsTheMemberPathOfAnIndexIntoCatalogue) {
  BF_NEED("tar");
  Here s;
  s.Write("src/GAMES/HELLO.ZIP", ReadBytes(BASEFMT_TEST_DATA "/hello.zip"));
  ASSERT_EQ(s.Run({"mkdir", "-p", "c"}).code, 0);
  ASSERT_EQ(s.Run({"tar", "-cf", "c/set.tar", "-C", "src", "GAMES"}).code, 0);
  ASSERT_EQ(s.Run({BASEFMT_CLI, "index", "-r", "--into", "c", "--db", "cat.db", "-q"}).code, 0);
  const RunResult table = s.Run({BASEFMT_CLI, "find", "--db", "cat.db", "*", "-q"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_NE(table.out.find("set.tar > \"GAMES/HELLO.ZIP\""), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("readme/HELLO.TXT"), std::string::npos) << table.out;
  const RunResult json = s.Run({BASEFMT_CLI, "find", "--jsonl", "--db", "cat.db", "*"});
  EXPECT_NE(json.out.find("\"member\":[\"GAMES/HELLO.ZIP\"]"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace bftest
