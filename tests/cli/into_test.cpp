// basefmt --into over containers made at test time: CD images, FAT floppy
// and disk images, tar/cpio/7z (compressed too), nested ZIPs. Every archive
// found inside lists exactly like the same file extracted by the container's
// own tool and listed on its own; limits, damage, encryption and hostile
// names end with messages that name the member.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/support/corpus.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;
using Path = std::vector<std::string>;

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char('a' + g() % 26);
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

std::string Serialize(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return b.GetString();
}

// The JSON object of an archive without "file" and "member": what must be
// the same inside the container and on its own.
std::string Listing(const rapidjson::Value& archive) {
  rapidjson::Document d;
  d.CopyFrom(archive, d.GetAllocator());
  d.EraseMember("file");  // in order: the rest keeps its order
  if (d.HasMember("member")) d.EraseMember("member");
  return Serialize(d);
}

Path MemberOf(const rapidjson::Value& a) {
  Path p;
  if (a.HasMember("member"))
    for (const auto& m : a["member"].GetArray()) p.push_back(m.GetString());
  return p;
}

// `basefmt COMMAND --into --jsonl ARGS...` as (member path -> listing).
std::map<Path, std::string> IntoListings(const Scratch& s, const std::string& command,
                                         const std::vector<std::string>& args,
                                         int code = 0) {
  std::vector<std::string> argv = {BASEFMT_CLI, command, "--into", "--jsonl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = s.Run(argv);
  EXPECT_EQ(r.code, code) << r.err;
  std::map<Path, std::string> out;
  for (const std::string& line : Lines(r.out)) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    EXPECT_FALSE(d.HasParseError()) << line;
    if (d.HasParseError() || d.HasMember("summary")) continue;
    const Path p = MemberOf(d);
    EXPECT_FALSE(out.count(p)) << "listed twice: " << line;
    out[p] = Listing(d);
  }
  return out;
}

// The same file listed on its own.
std::string Alone(const Scratch& s, const std::string& command, const fs::path& file) {
  const RunResult r = s.Run({BASEFMT_CLI, command, "--jsonl", file.string()});
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_EQ(lines.size(), 1u) << file << r.out << r.err;
  if (lines.empty()) return "";
  rapidjson::Document d;
  d.Parse(lines[0].c_str());
  return d.HasParseError() ? "" : Listing(d);
}

// Every archive found inside lists like its extracted copy, and nothing
// else is found.
void ExpectLikeExtracted(const Scratch& s, const std::string& command,
                         const std::map<Path, std::string>& found,
                         const std::map<Path, fs::path>& extracted) {
  std::set<Path> want, got;
  for (const auto& [p, f] : extracted) want.insert(p);
  for (const auto& [p, l] : found) got.insert(p);
  EXPECT_EQ(got, want);
  for (const auto& [p, f] : extracted) {
    SCOPED_TRACE(f.string());
    if (!found.count(p)) continue;
    EXPECT_EQ(found.at(p), Alone(s, command, f));
  }
}

// archives/: a ZIP, an ARJ, an LHArc file, a cabinet, a ZIP behind a
// 1000-byte loader, a ZIP holding an ARJ and an LHArc archive, a text file
// (neither archive nor container); names in folders, one not ASCII.
struct ArchiveTree {
  std::vector<std::string> archives;  // relative paths below archives/
  std::string sfx = "SFX/SETUP.EXE";
  std::string bundle = "NEST/BUNDLE.ZIP";
};

ArchiveTree MakeArchiveTree(const Scratch& s) {
  ArchiveTree t;
  s.Write("src/a.txt", "hello world\n");
  s.Write("src/b.txt", Noise(3000, 1));
  s.Write("src/c.txt", Noise(500, 2));
  fs::create_directories(s / "archives/GAMES");
  fs::create_directories(s / "archives/UTIL");
  fs::create_directories(s / "archives/CABS");
  fs::create_directories(s / "archives/SFX");
  fs::create_directories(s / "archives/NEST");
  const auto run = [&](const std::vector<std::string>& argv) {
    const RunResult r = RunCommand(argv, {"TZ=UTC"}, (s / "src").string());
    EXPECT_EQ(r.code, 0) << argv[0] << ": " << r.out << r.err;
  };
  run({"zip", "-q", "../archives/GAMES/HELLO.ZIP", "a.txt", "b.txt"});
  run({"zip", "-q", "../archives/GAMES/Spiel für alle.zip", "c.txt"});
  run({"arj", "a", "-y", "../archives/UTIL/TOOLS.ARJ", "a.txt", "b.txt"});
  run({"lha", "a", "../archives/UTIL/tools.lzh", "b.txt"});
  run({"gcab", "-c", "../archives/CABS/SET.CAB", "a.txt", "c.txt"});
  // The self-extractor's ZIP is found as in the copy: list takes the first
  // archive behind a loader, scan searches.
  t.archives = {"GAMES/HELLO.ZIP", "GAMES/Spiel für alle.zip", "UTIL/TOOLS.ARJ", "UTIL/tools.lzh",
                "CABS/SET.CAB", t.bundle, t.sfx};
  // A self-extractor: a loader, then the ZIP, its offsets mended by zip -A.
  {
    const Bytes zip = ReadFileBytes(s / "archives/GAMES/HELLO.ZIP");
    std::string exe = "MZ" + std::string(998, '\0');
    exe.append(zip.begin(), zip.end());
    s.Write("archives/" + t.sfx, exe);
    EXPECT_EQ(s.Run({"zip", "-q", "-A", "archives/" + t.sfx}).code, 0);
  }
  fs::copy_file(s / "archives/UTIL/TOOLS.ARJ", s / "src/TOOLS.ARJ");
  fs::copy_file(s / "archives/UTIL/tools.lzh", s / "src/tools.lzh");
  run({"zip", "-q", "../archives/" + t.bundle, "TOOLS.ARJ", "tools.lzh", "a.txt"});
  s.Write("archives/README.TXT", "not an archive\n");
  return t;
}

// What `list --into` finds in a container of archives/ (its members named
// `prefix` + the path below archives/), and where its extracted copy is.
std::map<Path, fs::path> Expected(const Scratch& s, const ArchiveTree& t, const Path& outer,
                                  const std::string& prefix, const fs::path& out) {
  std::map<Path, fs::path> want;
  for (const std::string& a : t.archives) {
    Path p = outer;
    p.push_back(prefix + a);
    want[p] = out / a;
  }
  // The bundle's own members, unzipped.
  const fs::path nest = s / ("nest-" + std::to_string(want.size()) + "-" + std::to_string(outer.size()));
  EXPECT_EQ(s.Run({"unzip", "-q", "-o", (out / t.bundle).string(), "-d", nest.string()}).code, 0);
  for (const char* inner : {"TOOLS.ARJ", "tools.lzh"}) {
    Path p = outer;
    p.push_back(prefix + t.bundle);
    p.push_back(inner);
    want[p] = nest / inner;
  }
  return want;
}

struct IsoMaker {
  const char* why;
  std::vector<std::string> make;
};

TEST(IntoIso, ArchivesOnACdListLikeTheirExtractedCopies) {
  BF_REQUIRE_PROGRAM("xorriso");
  const IsoMaker makers[] = {
      {"genisoimage, Joliet and Rock Ridge", {"genisoimage", "-quiet", "-J", "-R", "-o", "cd.iso", "archives"}},
      {"xorriso, Joliet and Rock Ridge",
       {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", "cd.iso", "archives"}},
  };
  for (const IsoMaker& m : makers) {
    SCOPED_TRACE(m.why);
    if (!HaveProgram(m.make[0])) continue;
    Scratch s("into-iso");
    const ArchiveTree t = MakeArchiveTree(s);
    ASSERT_EQ(s.Run(m.make).code, 0);
    ASSERT_EQ(s.Run({"xorriso", "-osirrox", "on", "-indev", "cd.iso", "-extract", "/", "out"}).code, 0);
    ASSERT_EQ(s.Run({"chmod", "-R", "u+w", "out"}).code, 0);  // the copy is read-only like the CD
    const std::map<Path, fs::path> want = Expected(s, t, {}, "", s / "out");
    ExpectLikeExtracted(s, "list", IntoListings(s, "list", {"cd.iso"}), want);
    ExpectLikeExtracted(s, "scan", IntoListings(s, "scan", {"cd.iso"}), want);
  }
}

struct FatMaker {
  const char* why;
  std::vector<std::string> mkfs;
  std::string image;  // as mtools names it
  bool mbr;
};

TEST(IntoFat, FloppyAndDiskImagesListLikeTheirCopies) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  BF_REQUIRE_PROGRAM("mcopy");
  const FatMaker makers[] = {
      {"FAT12 1.44 MB floppy", {"mkfs.fat", "-C", "-F", "12", "disk.img", "1440"}, "disk.img", false},
      {"FAT16 partition of a disk with an MBR",
       {"mkfs.fat", "-F", "16", "--offset", "2048", "disk.img", "16384"}, "disk.img@@1048576", true},
  };
  for (const FatMaker& m : makers) {
    SCOPED_TRACE(m.why);
    Scratch s("into-fat");
    ArchiveTree t = MakeArchiveTree(s);
    ASSERT_EQ(s.MakeFat(m.mkfs, "disk.img", m.mbr).code, 0);
    const std::string& img = m.image;
    // A fragmented ARJ: written into the hole a deleted file left, and on
    // behind the file after it.
    s.Write("big/FILL.DAT", Noise(20000, 3));
    s.Write("big/KEEP.DAT", Noise(20000, 4));
    s.Write("src/big.txt", Noise(60000, 5));
    ASSERT_EQ(RunCommand({"arj", "a", "-y", "-m0", "../archives/UTIL/FRAG.ARJ", "big.txt", "a.txt"},
                         {"TZ=UTC"}, (s / "src").string())
                  .code,
              0);
    t.archives.push_back("UTIL/FRAG.ARJ");
    ASSERT_EQ(s.Run({"mcopy", "-i", img, "big/FILL.DAT", "big/KEEP.DAT", "::/"}).code, 0);
    ASSERT_EQ(s.Run({"mdel", "-i", img, "::/FILL.DAT"}).code, 0);
    ASSERT_EQ(s.Run({"mcopy", "-s", "-i", img, "archives/UTIL", "::/"}).code, 0);
    for (const char* dir : {"GAMES", "CABS", "SFX", "NEST"})
      ASSERT_EQ(s.Run({"mcopy", "-s", "-i", img, "archives/" + std::string(dir), "::/"}).code, 0);
    ASSERT_EQ(s.Run({"mcopy", "-s", "-n", "-i", img, "::/", "out"}).code, 0);
    const auto found = IntoListings(s, "list", {"disk.img"});
    ExpectLikeExtracted(s, "list", found, Expected(s, t, {}, "", s / "out"));
  }
}

struct TarMaker {
  const char* why;
  std::string file;
  std::string make;     // shell, in archives/
  std::string extract;  // shell, in out/
  const char* needs;
  std::string prefix;  // what the container stores before each name
};

TEST(IntoTar, CompressedTarCpioAnd7zListLikeTheirExtractedCopies) {
  const TarMaker makers[] = {
      {"tar.gz", "set.tar.gz", "tar czf ../c .", "tar xzf ../c", "tar", "./"},
      {"tar.bz2", "set.tar.bz2", "tar cjf ../c .", "tar xjf ../c", "bzip2", "./"},
      {"tar.xz", "set.tar.xz", "tar cJf ../c .", "tar xJf ../c", "xz", "./"},
      {"tar.zst", "set.tar.zst", "tar --zstd -cf ../c .", "tar --zstd -xf ../c", "zstd", "./"},
      {"cpio (newc)", "set.cpio", "find . | cpio -o -H newc --quiet > ../c", "cpio -id --quiet < ../c", "cpio", ""},
      {"7z", "set.7z", "7zz a -bd -bso0 ../c.7z . && mv ../c.7z ../c", "7zz x -bd -bso0 ../c", "7zz", ""},
  };
  for (const TarMaker& m : makers) {
    SCOPED_TRACE(m.why);
    if (!HaveProgram(m.needs)) {
      ADD_FAILURE() << m.needs << " is not installed";
      continue;
    }
    Scratch s("into-tar");
    const ArchiveTree t = MakeArchiveTree(s);
    ASSERT_EQ(RunCommand({"sh", "-c", m.make}, {}, (s / "archives").string()).code, 0);
    fs::rename(s / "c", s / m.file);
    fs::create_directories(s / "out");
    ASSERT_EQ(RunCommand({"sh", "-c", "cp ../" + m.file + " ../c && " + m.extract}, {},
                         (s / "out").string())
                  .code,
              0);
    ExpectLikeExtracted(s, "list", IntoListings(s, "list", {m.file}),
                        Expected(s, t, {}, m.prefix, s / "out"));
  }
}

TEST(IntoCompressed, ASingleGzBz2OrXzFileIsListedUnderItsOwnName) {
  Scratch s("into-gz");
  const ArchiveTree t = MakeArchiveTree(s);
  const fs::path arj = s / "archives/UTIL/TOOLS.ARJ";
  const std::string alone = Alone(s, "list", arj);
  for (const char* tool : {"gzip", "bzip2", "xz"}) {
    SCOPED_TRACE(tool);
    fs::copy_file(arj, s / "TOOLS.ARJ", fs::copy_options::overwrite_existing);
    ASSERT_EQ(s.Run({tool, "-f", "TOOLS.ARJ"}).code, 0);
    const std::string ext = std::string(tool) == "gzip" ? ".gz" : std::string(tool) == "bzip2" ? ".bz2" : ".xz";
    const auto found = IntoListings(s, "list", {"TOOLS.ARJ" + ext});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, Path{"TOOLS.ARJ"});
    EXPECT_EQ(found.begin()->second, alone);
  }
}

// outer.zip holds L1.ZIP, which holds L2.ZIP, which holds L3.ZIP, which
// holds IN.ARJ: four levels below the file.
TEST(IntoDepth, ContainersOpenUpToTheDepthLimit) {
  Scratch s("into-depth");
  s.Write("w/a.txt", "deep\n");
  const auto in = [&](const std::vector<std::string>& argv) {
    ASSERT_EQ(RunCommand(argv, {"TZ=UTC"}, (s / "w").string()).code, 0) << argv[0];
  };
  in({"arj", "a", "-y", "IN.ARJ", "a.txt"});
  in({"zip", "-q", "L3.ZIP", "IN.ARJ"});
  in({"zip", "-q", "L2.ZIP", "L3.ZIP"});
  in({"zip", "-q", "L1.ZIP", "L2.ZIP"});
  in({"zip", "-q", "../outer.zip", "L1.ZIP"});
  struct Row {
    const char* why;
    std::vector<std::string> args;
    std::set<Path> found;
    bool note;  // the depth limit is named on stderr
  };
  const Path l1 = {"L1.ZIP"}, l2 = {"L1.ZIP", "L2.ZIP"}, l3 = {"L1.ZIP", "L2.ZIP", "L3.ZIP"},
             arj = {"L1.ZIP", "L2.ZIP", "L3.ZIP", "IN.ARJ"};
  const Row rows[] = {
      {"default 3: L3.ZIP is listed but not opened", {}, {{}, l1, l2, l3}, true},
      {"--depth 4 reaches the ARJ", {"--depth", "4"}, {{}, l1, l2, l3, arj}, false},
      {"--depth 1: the file's own members only", {"--depth", "1"}, {{}, l1}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    std::vector<std::string> argv = {BASEFMT_CLI, "list", "--into", "--jsonl", "outer.zip"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const RunResult res = s.Run(argv);
    EXPECT_EQ(res.code, 0) << res.err;
    std::set<Path> got;
    for (const std::string& line : Lines(res.out)) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      got.insert(MemberOf(d));
    }
    EXPECT_EQ(got, r.found);
    EXPECT_EQ(res.err.find("depth limit") != std::string::npos, r.note) << res.err;
  }
}

TEST(IntoLimits, BombsAndHugeMembersStopAtTheLimitsNamingTheMember) {
  BF_REQUIRE_PROGRAM("gzip");
  Scratch s("into-bomb");
  // 64 MiB of one letter in about 300 KiB (zeros would read as an empty
  // tar), and a tar of three 3 MiB members.
  ASSERT_EQ(s.Shell("head -c 67108864 /dev/zero | tr '\\0' x | gzip -1 > bomb.ARJ.gz").code, 0);
  s.Write("t/ONE.DAT", Noise(3u << 20, 1));
  s.Write("t/TWO.DAT", Noise(3u << 20, 2));
  s.Write("t/THREE.DAT", Noise(3u << 20, 3));
  ASSERT_EQ(s.Shell("cd t && tar cf ../three.tar ONE.DAT TWO.DAT THREE.DAT").code, 0);
  struct Row {
    const char* why;
    std::vector<std::string> args;
    int code;
    const char* message;  // on stderr
    const char* member;   // the "member" of the JSON error object
  };
  const Row rows[] = {
      {"a member over --max-member is skipped", {"--max-member", "1MiB", "bomb.ARJ.gz"}, 2,
       "bomb.ARJ.gz > \"bomb.ARJ\": larger than the 1048576-byte member limit", "bomb.ARJ"},
      {"under the limit the bomb is read and is no archive", {"--max-member", "80MiB", "bomb.ARJ.gz"}, 0, "",
       nullptr},
      {"--max-total stops the file's walk at the member that passes it",
       {"--max-total", "5MiB", "three.tar"}, 2,
       "three.tar > \"TWO.DAT\": the 5242880-byte limit on bytes unpacked", "TWO.DAT"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    std::vector<std::string> argv = {BASEFMT_CLI, "list", "--into", "--jsonl", "-r"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const RunResult res = s.Run(argv);
    EXPECT_EQ(res.code, r.code) << res.err;
    if (*r.message) EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    bool error = false;
    for (const std::string& line : Lines(res.out)) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (!d.HasMember("error")) continue;
      error = true;
      EXPECT_EQ(MemberOf(d), Path{r.member ? r.member : ""});
    }
    EXPECT_EQ(error, r.member != nullptr);
  }
}

TEST(IntoDamage, ADamagedContainerReportsHowFarItGotAndItsSiblingsGoOn) {
  Scratch s("into-damage");
  const ArchiveTree t = MakeArchiveTree(s);
  ASSERT_EQ(s.Shell("cd archives && tar cf ../whole.tar UTIL GAMES").code, 0);
  // Cut inside the header of the last member: three came before it.
  const Bytes whole = ReadFileBytes(s / "whole.tar");
  const std::string bytes(whole.begin(), whole.end());
  const size_t last = bytes.find("GAMES/Spiel");
  ASSERT_NE(last, std::string::npos);
  s.Write("cut.tar", bytes.substr(0, last + 100));
  fs::copy_file(s / "archives/GAMES/HELLO.ZIP", s / "good.zip");
  const RunResult r = s.Run({BASEFMT_CLI, "list", "--into", "--jsonl", "cut.tar", "good.zip"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("basefmt: cut.tar: damaged tar container"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(after 3 members)"), std::string::npos) << r.err;
  std::vector<std::string> files;
  for (const std::string& line : Lines(r.out)) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    files.push_back(std::string(d["file"].GetString()) + (d.HasMember("error") ? " error" : ""));
  }
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(files.back(), "good.zip");  // after the damaged one: listed
  EXPECT_NE(std::find(files.begin(), files.end(), "cut.tar error"), files.end());
}

TEST(IntoEncrypted, EncryptedMembersAreReportedAndSkipped) {
  Scratch s("into-enc");
  const ArchiveTree t = MakeArchiveTree(s);
  ASSERT_EQ(s.Shell("cd archives/UTIL && zip -q -P secret ../../locked.zip TOOLS.ARJ").code, 0);
  const RunResult r = s.Run({BASEFMT_CLI, "list", "--into", "locked.zip"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("locked.zip > \"TOOLS.ARJ\": encrypted; skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("locked.zip: ZIP at offset 0"), std::string::npos) << r.out;  // the ZIP itself is listed
}

TEST(IntoNames, MemberNamesNeverReachTheTerminalRaw) {
  Scratch s("into-names");
  const ArchiveTree t = MakeArchiveTree(s);
  const std::string hostile = "\x1b[31mRED\x07 \"q\" \xff.ARJ";
  fs::create_directories(s / "t2");
  fs::copy_file(s / "archives/UTIL/TOOLS.ARJ", s / "t2" / hostile);
  ASSERT_EQ(s.Shell("tar cf names.tar -C t2 .").code, 0);
  const RunResult table = s.Run({BASEFMT_CLI, "list", "--into", "names.tar", "--max-member", "1"});
  EXPECT_EQ(table.code, 2) << table.err;  // the member limit names it on stderr too
  const RunResult plain = s.Run({BASEFMT_CLI, "list", "--into", "names.tar"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  for (const char c : table.out + table.err + plain.out + plain.err) EXPECT_FALSE(c == '\x1b' || c == '\x07');
  const std::string shown = "names.tar > \"./\\x1b[31mRED\\x07 \\x22q\\x22 \\xff.ARJ\"";
  EXPECT_NE(plain.out.find(shown + ": ARJ at offset 0"), std::string::npos) << plain.out;
  // Messages are escaped as a whole: the quote stays.
  EXPECT_NE(table.err.find("names.tar > \"./\\x1b[31mRED\\x07 \"q\" \\xff.ARJ\": larger than"),
            std::string::npos)
      << table.err;
  const RunResult json = s.Run({BASEFMT_CLI, "list", "--into", "--jsonl", "names.tar"});
  rapidjson::Document d;
  d.Parse(Lines(json.out).at(0).c_str());
  ASSERT_TRUE(d.HasMember("member_hex")) << json.out;
  EXPECT_STREQ(d["member_hex"][0].GetString(), "2e2f1b5b33316d524544072022712220ff2e41524a");
  EXPECT_STREQ(d["member"][0].GetString(), "./\x1b[31mRED\x07 \"q\" \xEF\xBF\xBD.ARJ");
}

TEST(IntoOrder, ManyFilesAtOnceKeepTheWalksOrder) {
  Scratch s("into-order");
  const ArchiveTree t = MakeArchiveTree(s);
  ASSERT_EQ(s.Shell("cd archives && tar czf ../a.tgz . && zip -qr ../b.zip . && tar cf ../c.tar .").code, 0);
  const std::vector<std::string> args = {"list", "--into", "--jsonl", "--summary-json", "a.tgz", "b.zip", "c.tar"};
  std::vector<std::string> one = {BASEFMT_CLI, "-j", "1"}, eight = {BASEFMT_CLI, "-j", "8"};
  std::vector<std::string> a1 = {BASEFMT_CLI}, a8 = {BASEFMT_CLI};
  a1.insert(a1.end(), args.begin(), args.end());
  a8.insert(a8.end(), args.begin(), args.end());
  a1.insert(a1.end(), {"-j", "1"});
  a8.insert(a8.end(), {"-j", "8"});
  const RunResult r1 = s.Run(a1), r8 = s.Run(a8);
  EXPECT_EQ(r1.code, 0) << r1.err;
  EXPECT_EQ(r1.out, r8.out);
  const std::vector<std::string> lines = Lines(r1.out);
  ASSERT_FALSE(lines.empty());
  rapidjson::Document sum;
  sum.Parse(lines.back().c_str());
  ASSERT_TRUE(sum.HasMember("summary"));
  // Per container: 9 archives (HELLO, Spiel, TOOLS, tools, SET, BUNDLE, the
  // bundle's 2 and the self-extractor's ZIP), README.TXT is neither; b.zip
  // is an archive itself.
  EXPECT_EQ(sum["archives"].GetUint64(), 3u * 9u + 1u);
  EXPECT_EQ(sum["files"].GetUint64(), 3u);
}

}  // namespace
}  // namespace bftest

namespace bftest {
namespace {

// Archives of our formats that libarchive also opens: their members are
// listed too, like the copies their own archivers extract.
struct Holder {
  const char* why;
  std::string file;
  std::vector<std::string> make;     // in src/, holding TOOLS.ARJ and HELLO.ZIP
  std::vector<std::string> extract;  // in x/
  const char* needs;
};

TEST(IntoArchives, CabAndLhaHoldingArchivesListTheirMembersLikeTheCopies) {
  const Holder holders[] = {
      {"a cabinet holding an ARJ and a ZIP (gcab, cabextract)", "set.cab",
       {"gcab", "-c", "../set.cab", "TOOLS.ARJ", "HELLO.ZIP"}, {"cabextract", "-q", "../set.cab"},
       "cabextract"},
      {"an LHArc archive holding them (lha, lh5)", "set.lzh",
       {"lha", "aq", "../set.lzh", "TOOLS.ARJ", "HELLO.ZIP"}, {"lha", "xq", "../set.lzh"}, "lha"},
      {"a 7z holding them", "set.7z", {"7zz", "a", "-bso0", "../set.7z", "TOOLS.ARJ", "HELLO.ZIP"},
       {"7zz", "x", "-bso0", "../set.7z"}, "7zz"},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.why);
    if (!HaveProgram(h.needs)) {
      ADD_FAILURE() << h.needs << " is not installed";
      continue;
    }
    Scratch s("into-holder");
    MakeArchiveTree(s);
    fs::copy_file(s / "archives/GAMES/HELLO.ZIP", s / "src/HELLO.ZIP");
    ASSERT_EQ(RunCommand(h.make, {"TZ=UTC"}, (s / "src").string()).code, 0);
    fs::create_directories(s / "x");
    ASSERT_EQ(RunCommand(h.extract, {"TZ=UTC"}, (s / "x").string()).code, 0);
    const auto found = IntoListings(s, "list", {h.file});
    std::map<Path, fs::path> want = {{{"TOOLS.ARJ"}, s / "x/TOOLS.ARJ"},
                                     {{"HELLO.ZIP"}, s / "x/HELLO.ZIP"}};
    // The holder itself, when one of our readers lists it.
    if (h.file != "set.7z") want[{}] = s / h.file;
    ExpectLikeExtracted(s, "list", found, want);
  }
}

}  // namespace
}  // namespace bftest

namespace bftest {
namespace {

// What one run printed, all of it.
struct Printed {
  int code;
  std::string out, err;
  bool operator==(const Printed&) const = default;
};
Printed Print(const Scratch& s, std::vector<std::string> argv, const std::string& jobs) {
  argv.insert(argv.begin() + 2, {"-j", jobs});
  const RunResult r = s.Run(argv);
  return {r.code, r.out, r.err};
}

// Containers whose members are listed on several threads print what one
// thread prints: every form, every container kind, damage, encryption,
// grouped messages and the limits.
TEST(IntoWorkers, EveryNumberOfThreadsPrintsWhatOneThreadPrints) {
  BF_REQUIRE_PROGRAM("tar");
  BF_REQUIRE_PROGRAM("gzip");
  Scratch s("into-workers");
  const ArchiveTree t = MakeArchiveTree(s);
  std::vector<std::string> files = {"tree.tar", "tree.tgz", "cut.tar", "locked.tar"};
  ASSERT_EQ(s.Shell("cd archives && tar cf ../tree.tar . && tar czf ../tree.tgz .").code, 0);
  {  // cut inside the last member's header: damage after the members before it
    const Bytes whole = ReadFileBytes(s / "tree.tar");
    s.Write("cut.tar", Bytes(whole.begin(), whole.end() - 3000));
  }
  // Three encrypted members in one container: one message with the count.
  ASSERT_EQ(s.Shell("cd archives/UTIL && zip -q -P pw ../../locked.zip TOOLS.ARJ tools.lzh && "
                    "cd ../GAMES && zip -q -P pw ../../locked.zip HELLO.ZIP && cd ../.. && "
                    "tar cf locked.tar locked.zip archives/README.TXT")
                .code,
            0);
  if (HaveProgram("genisoimage")) {
    ASSERT_EQ(s.Run({"genisoimage", "-quiet", "-J", "-R", "-o", "cd.iso", "archives"}).code, 0);
    files.push_back("cd.iso");
  }
  if (HaveProgram("mkfs.fat") && HaveProgram("mcopy")) {
    ASSERT_EQ(s.MakeFat({"mkfs.fat", "-C", "-F", "12", "disk.img", "1440"}, "disk.img", false).code, 0);
    for (const char* dir : {"UTIL", "GAMES", "NEST"})
      ASSERT_EQ(s.Run({"mcopy", "-s", "-i", "disk.img", std::string("archives/") + dir, "::/"}).code, 0);
    files.push_back("disk.img");
  }
  const std::vector<std::vector<std::string>> forms = {
      {"list", "--into"},
      {"list", "--into", "--jsonl", "--all"},
      {"list", "--into", "--csv"},
      {"scan", "--into", "--jsonl", "--all"},
      {"list", "--into", "--max-member", "2000"},
      {"list", "--into", "--depth", "1"},
  };
  for (const std::string& file : files) {
    for (std::vector<std::string> form : forms) {
      form.insert(form.begin(), BASEFMT_CLI);
      form.push_back(file);
      SCOPED_TRACE(file + " " + form[1] + " " + form[2] + (form.size() > 4 ? " " + form[3] : ""));
      const Printed one = Print(s, form, "1");
      EXPECT_FALSE(one.out.empty() && one.err.empty());
      for (const char* jobs : {"2", "4", "7"}) EXPECT_EQ(Print(s, form, jobs), one) << "-j " << jobs;
    }
  }
}

// The limit on bytes unpacked from one file counts the members inside
// members, which a thread listing a later member cannot know yet: at every
// limit the walk stops at the same member, with the same message, as on
// one thread.
TEST(IntoWorkers, TheUnpackedLimitStopsAtTheSameMemberOnEveryThreadCount) {
  BF_REQUIRE_PROGRAM("tar");
  BF_REQUIRE_PROGRAM("gzip");
  Scratch s("into-workers-total");
  const ArchiveTree t = MakeArchiveTree(s);
  // Members that unpack more inside them (a .tgz, a ZIP of archives)
  // between plain ones, so the limit falls inside nested walks and at the
  // reading of later members.
  s.Write("t/A.DAT", Noise(70000, 7));
  ASSERT_EQ(s.Shell("cd archives && tar czf ../t/inner.tgz UTIL GAMES && cp NEST/BUNDLE.ZIP ../t/ && "
                    "cp GAMES/HELLO.ZIP ../t/ && cp ../t/inner.tgz ../t/again.tgz && cd ../t && "
                    "tar cf ../outer.tar A.DAT inner.tgz HELLO.ZIP BUNDLE.ZIP again.tgz")
                .code,
            0);
  const uint64_t size = fs::file_size(s / "outer.tar");
  std::set<std::string> stops;  // the distinct endings seen
  for (uint64_t limit = 0; limit <= size + size / 2; limit += size / 40) {
    const std::vector<std::string> argv = {BASEFMT_CLI, "list", "--into", "--jsonl", "--all",
                                           "--max-total", std::to_string(limit), "outer.tar"};
    SCOPED_TRACE("--max-total " + std::to_string(limit));
    const Printed one = Print(s, argv, "1");
    for (const char* jobs : {"3", "6"}) EXPECT_EQ(Print(s, argv, jobs), one) << "-j " << jobs;
    const size_t at = one.err.find("-byte limit on bytes unpacked");
    stops.insert(at == std::string::npos ? "" : one.err.substr(0, at));
  }
  // The sweep reached the limit in several places, and also let the walk end.
  EXPECT_GE(stops.size(), 4u);
  EXPECT_TRUE(stops.count(""));
}

}  // namespace
}  // namespace bftest
