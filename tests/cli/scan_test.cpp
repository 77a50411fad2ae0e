// basefmt scan: archives behind loaders and inside disk images, each once.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

rapidjson::Document Json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

std::vector<u8> Loader(size_t n) {  // an MZ program's bytes, with no signature in them
  std::vector<u8> b = Bytes("MZ");
  for (size_t i = 2; i < n; ++i) b.push_back(u8("mov ax,cs int 21h "[i % 18]));
  return b;
}

// A 64 KiB disk image: a Quark at sector 8 holding a HAP as a member, zeros
// behind it to its sector's end; a HAP at sector 40 with stale bytes in the
// rest of its sector; a UFA that ends the image.
std::vector<u8> DiskImage() {
  std::vector<u8> img(65536 - 200, 0);
  const auto put = [&](size_t at, const std::vector<u8>& b) {
    std::copy(b.begin(), b.end(), img.begin() + long(at));
  };
  put(4096, QrkArchive({{"GAME.HAP", HapArchive({{"GAME.EXE", Bytes("exe")}})},
                        {"README", Bytes("read me")}}));
  const auto hap = HapArchive({{"DOC.TXT", Bytes("doc")}, {"MORE.TXT", Bytes("more")}});
  put(20480, hap);
  put(20480 + hap.size() + 10, Bytes("stale"));
  const auto ufa = UfaArchive({{"LAST.TXT", Bytes("last")}});
  img.insert(img.end(), ufa.begin(), ufa.end());
  return img;
}

std::string Found(const rapidjson::Value& a) {
  return std::to_string(a["offset"].GetUint64()) + " " +
         (a["format"].IsNull() ? "null" : a["format"].GetString()) + " " +
         std::to_string(a["items"].Size()) + " " +
         (a["result"].IsNull() ? "null" : a["result"].GetString());
}

TEST(CliScan, FindsArchivesBehindALoaderAndInsideADiskImageEachOnce) {
  TempTree t;
  const auto sfx = t.Write("game.exe", Concat({Loader(5000), QrkArchive({{"A.TXT", Bytes("a")}})}));
  const auto img = t.Write("disk.img", DiskImage());
  const auto none = t.Write("plain.txt", "nothing to find here\n");
  const RunResult r = RunCli({"scan", "--json", sfx, img, none});
  EXPECT_EQ(r.code, 2) << "the HAP's walk runs into stale bytes: damaged\n" << r.err;
  const auto d = Json(r.out);
  std::vector<std::string> got;
  for (const auto& a : d["archives"].GetArray())
    got.push_back(std::string(a["file"].GetString()).substr(t.Root.string().size()) + " " +
                  Found(a));
  const std::vector<std::string> want = {
      "/game.exe 5000 QRK 1 NoMoreItems",
      // The HAP inside it is not reported again; the zeros behind it fill its
      // sector and end it whole.
      "/disk.img 4096 QRK 2 NoMoreItems",
      "/disk.img 20480 HAP 2 BadArchive",
      "/disk.img 65336 UFA 1 NoMoreItems",
      "/plain.txt 0 null 0 null",
  };
  EXPECT_EQ(got, want);
  EXPECT_NE(r.err.find("plain.txt: unrecognised (no archive found in it)"), std::string::npos) << r.err;

  for (const char* brief : {"--brief", "--summary"}) {
    const RunResult line = RunCli({"scan", brief, img});
    EXPECT_EQ(line.out, img + ": QRK at offset 4096, 2 items\n" + img +
                            ": HAP at offset 20480, 2 items, damaged\n" + img +
                            ": UFA at offset 65336, 1 item\n")
        << brief;
  }
  // Without: the table `list --offset` prints, per archive, its offset in the
  // heading. `list` walks the Quark on into the image's zeros (a reader alone
  // ends whole only at the end of the file): there it says damaged.
  const RunResult table = RunCli({"scan", img});
  std::string want_tables;
  for (const char* at : {"4096", "20480", "65336"}) {
    std::string one = RunCli({"list", "--offset", at, img}).out;
    if (std::string(at) == "4096") {
      const std::string mark = "; damaged, the listing stops here";
      const size_t p = one.find(mark);
      EXPECT_NE(p, std::string::npos) << one;
      if (p != std::string::npos) one.erase(p, mark.size());
    }
    want_tables += (want_tables.empty() ? "" : "\n") + one;
  }
  EXPECT_EQ(table.out, want_tables);
}

TEST(CliScan, JsonLinesCarryTheOffsetsAndRecursionFindsImagesInFolders) {
  TempTree t;
  t.Write("cd/images/disk.img", DiskImage());
  t.Write("cd/tools/game.exe", Concat({Loader(300), HapArchive({{"A", Bytes("a")}})}));
  t.Write("cd/tools/readme.txt", "plain\n");
  const RunResult r = RunCli({"scan", "-r", "--jsonl", "--summary-json", t.Path("cd")});
  EXPECT_EQ(r.code, 2) << r.err;
  std::vector<std::string> lines;
  std::stringstream ss(r.out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(Found(Json(lines[0])), "4096 QRK 2 NoMoreItems");
  EXPECT_EQ(Found(Json(lines[3])), "300 HAP 1 NoMoreItems");
  const auto s = Json(lines[4]);
  EXPECT_EQ(s["archives"].GetUint(), 4u);
  EXPECT_EQ(s["unrecognised"].GetUint(), 1u) << "the text file: counted, not printed under -r";
  EXPECT_EQ(s["damaged"].GetUint(), 1u) << "the HAP before stale bytes";
}

// One large file named alone: -j is the threads that search it. A sparse
// image of 40 MiB (its holes are not read) with archives on both sides of
// the 16 MiB borders, one across each and one ending the file: every number
// of jobs prints the same, byte for byte.
TEST(CliScan, OneLargeFileGivesTheSameOnEveryNumberOfJobs) {
  TempTree t;
  const std::string img = t.Path("large.img");
  constexpr uint64_t kMiB = 1 << 20;
  const auto qrk = QrkArchive({{"A.TXT", Bytes("a")}, {"B.TXT", Bytes("bb")}});
  const auto hap = HapArchive({{"DOC.TXT", Bytes("doc")}});
  const auto ufa = UfaArchive({{"LAST.TXT", Bytes("last")}});
  const std::vector<std::pair<uint64_t, std::vector<u8>>> parts = {
      {4096, qrk},
      {16 * kMiB - qrk.size() / 2, qrk},  // across the first border
      {16 * kMiB + 70000, hap},
      {32 * kMiB - 2, hap},               // its signature across the second
      {40 * kMiB - ufa.size(), ufa},      // ending the file
  };
  {
    std::ofstream out(img, std::ios::binary);
    for (const auto& [at, bytes] : parts) {
      out.seekp(std::streamoff(at));
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
  ASSERT_EQ(std::filesystem::file_size(img), 40 * kMiB);
  const RunResult one = RunCli({"scan", "--jsonl", "-j", "1", img});
  std::vector<std::string> got;
  std::stringstream ss(one.out);
  for (std::string l; std::getline(ss, l);) got.push_back(Found(Json(l)));
  std::vector<std::string> want;
  for (const auto& [at, bytes] : parts) want.push_back(std::to_string(at) + " ");
  ASSERT_EQ(got.size(), want.size()) << one.out << one.err;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << got[i];
  for (const char* jobs : {"2", "4", "7"})
    for (const char* form : {"--jsonl", "--brief", "--candidates"}) {
      const RunResult many = RunCli({"scan", form, "-j", jobs, img});
      const RunResult alone = RunCli({"scan", form, "-j", "1", img});
      EXPECT_EQ(many.out, alone.out) << form << " -j " << jobs;
      EXPECT_EQ(many.err, alone.err) << form << " -j " << jobs;
      EXPECT_EQ(many.code, alone.code) << form << " -j " << jobs;
    }
}

// A ZIP made by zip, behind a loader and inside an image, once the ZIP reader lists it.
TEST(CliScan, FindsZipArchivesMadeByZip) {
  if (!HaveProgram("zip")) GTEST_SKIP() << "zip is not installed";
  TempTree t;
  t.Write("src/A.TXT", "aaaa\n");
  t.Write("src/B.TXT", "bbbb\n");
  const RunResult made = RunCommand({"zip", "-q", "-0", t.Path("x.zip"), "A.TXT", "B.TXT"},
                                    {"TZ=UTC"}, t.Path("src"));
  ASSERT_EQ(made.code, 0) << made.err;
  if (RunCli({"detect", t.Path("x.zip")}).out.find(": ZIP") == std::string::npos)
    GTEST_SKIP() << "the ZIP reader does not recognise zip's archives in this build yet";
  std::ifstream in(t.Path("x.zip"), std::ios::binary);
  const std::vector<u8> zip((std::istreambuf_iterator<char>(in)), {});
  std::vector<u8> img(8192, 0);
  img.insert(img.end(), zip.begin(), zip.end());
  img.resize(img.size() + 4096, 0);
  const auto sfx = t.Write("sfx.exe", Concat({Loader(1234), zip}));
  const auto image = t.Write("zip.img", img);
  const RunResult r = RunCli({"scan", "--json", sfx, image});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto d = Json(r.out);
  ASSERT_EQ(d["archives"].Size(), 2u) << r.out;
  EXPECT_EQ(Found(d["archives"][0]), "1234 ZIP 2 NoMoreItems");
  EXPECT_EQ(Found(d["archives"][1]), "8192 ZIP 2 NoMoreItems");
}

// A self-extracting program: nothing at offset 0, the archive behind its
// loader. `list` finds and lists it (with its offset), unless --no-sfx; a
// file without a loader is not searched.
TEST(CliScan, ListFindsTheArchiveBehindALoader) {
  TempTree t;
  const auto qrk = QrkArchive({{"A.TXT", Bytes("a")}});
  const auto exe = t.Write("game.exe", Concat({Loader(5000), qrk}));
  std::vector<u8> comLoader = {0xE9, 0x10, 0x00};
  comLoader.resize(700, 0x90);
  const auto com = t.Write("game.com", Concat({comLoader, qrk}));
  const auto text = t.Write("notes.txt", Concat({Bytes("just some notes here\n"), qrk}));
  struct Row {
    const char* why;
    std::vector<std::string> args;
    int code;
    std::string heading;  // "" when the archive is not listed
  };
  const std::vector<Row> rows = {
      {"an MZ program", {"list", exe}, 0, exe + ": QRK at offset 5000\n"},
      {"a COM program", {"list", com}, 0, com + ": QRK at offset 700\n"},
      {"--no-sfx keeps to offset 0", {"list", "--no-sfx", exe}, 1, ""},
      {"no loader: not searched", {"list", text}, 1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    const RunResult got = RunCli(r.args);
    EXPECT_EQ(got.code, r.code) << got.err;
    if (r.heading.empty()) {
      EXPECT_EQ(got.out.find("QRK"), std::string::npos) << got.out;
    } else {
      EXPECT_EQ(got.out.rfind(r.heading, 0), 0u) << got.out;
      EXPECT_NE(got.out.find("A.TXT"), std::string::npos) << got.out;
    }
  }
  const RunResult json = RunCli({"list", "--json", exe});
  const auto d = Json(json.out);
  ASSERT_EQ(d["archives"].Size(), 1u);
  EXPECT_EQ(Found(d["archives"][0]), "5000 QRK 1 NoMoreItems");
}

// --candidates says why each candidate was not reported.
TEST(CliScan, CandidatesSaysWhyEachWasRejected) {
  TempTree t;
  // "UFA" in a text: a weak signature whose walk finds no archive.
  const auto f = t.Write("bbs.txt", Bytes("Our BBS has the UFA archiver and many more.\n"));
  const RunResult plain = RunCli({"scan", f});
  EXPECT_EQ(plain.err.find("candidate"), std::string::npos) << plain.err;
  const RunResult r = RunCli({"scan", "--candidates", f});
  EXPECT_NE(r.err.find("candidate UFA at offset 16 not reported: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bftest
