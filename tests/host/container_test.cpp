// Walking into containers as the host does it: what libarchive cannot read
// is "not opened", never damage; bytes it would take for an empty tar are
// handed on whole; every compression layer counts against the depth.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/container.h"
#include "tests/support/corpus.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;
using bfhost::ContainerKind;
using bfhost::IntoProblem;
using bfhost::MemberPath;

struct Seen {
  std::vector<std::pair<MemberPath, std::string>> members;  // path, bytes
  std::map<MemberPath, ContainerKind> kinds;
  std::vector<std::tuple<MemberPath, IntoProblem, std::string>> problems;
  bfhost::IntoReport report;

  size_t Count(IntoProblem what) const {
    size_t n = 0;
    for (const auto& p : problems) n += std::get<1>(p) == what;
    return n;
  }
  std::string Problems() const {
    std::string out;
    for (const auto& [path, what, message] : problems)
      out += bfhost::MemberWay("", path) + ": " + message + "\n";
    return out;
  }
};

Seen Walk(const fs::path& file, bfhost::IntoLimits limits = {}) {
  Seen s;
  bfhost::IntoCallbacks cb;
  cb.Member = [&](const MemberPath& p, const std::shared_ptr<const bfhost::FileData>& d,
                  ContainerKind kind) {
    s.members.push_back({p, std::string(reinterpret_cast<const char*>(d->data()), d->size())});
    s.kinds[p] = kind;
  };
  cb.Problem = [&](const MemberPath& p, IntoProblem what, const std::string& message) {
    s.problems.emplace_back(p, what, message);
  };
  s.report = bfhost::WalkInto(file.string(), limits, cb);
  return s;
}

std::string Text(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char('a' + g() % 26);
  return s;
}

// Archives libarchive reads only in part, each inside a stored ZIP: their
// own readers list them, so what libarchive cannot do is said as "not
// opened", once per reason, and nothing is damage.
TEST(IntoOutcomes, WhatLibarchiveCannotReadIsNotOpenedNotDamaged) {
  BF_REQUIRE_PROGRAM("7zz");
  BF_REQUIRE_PROGRAM("zip");
  BF_REQUIRE_CORPUS();
  Scratch s("into-notopened");
  s.Write("w/a.txt", Text(200000, 1));
  s.Write("w/b.txt", Text(200000, 2));
  s.Write("w/c.txt", Text(200000, 3));
  const auto in = [&](const std::string& cmd) { ASSERT_EQ(s.Shell("cd w && " + cmd).code, 0) << cmd; };
  in("7zz a -tzip -mm=Deflate64 -bso0 d64.zip a.txt b.txt c.txt");
  in("7zz a -mhe=on -psecret -bso0 names.7z a.txt");
  struct Row {
    const char* file;
    IntoProblem what;
    const char* says;
  };
  const Row rows[] = {
      {"Rar2.rar", IntoProblem::NotOpened, "Prefix found"},
      {"rar3-solid.rar", IntoProblem::NotOpened, "solid"},
      {"rar15-comment.rar", IntoProblem::NotOpened, "Header CRC error"},
      {"rar5-hpsw.rar", IntoProblem::NamesHidden, "encrypted: names hidden"},
      {"d64.zip", IntoProblem::NotOpened, "3 members not opened: Unsupported ZIP compression"},
      {"names.7z", IntoProblem::NamesHidden, "encrypted: names hidden"},
  };
  for (const Row& r : rows) {
    if (fs::exists(CorpusDir() / "RAR" / r.file)) fs::copy_file(CorpusDir() / "RAR" / r.file, s / "w" / r.file);
    ASSERT_TRUE(fs::exists(s / "w" / r.file)) << r.file;
    in(std::string("zip -q -0 box-") + r.file + ".zip " + r.file);
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const Seen w = Walk(s / "w" / (std::string("box-") + r.file + ".zip"));
    EXPECT_EQ(w.Count(IntoProblem::Damaged), 0u) << w.Problems();
    ASSERT_EQ(w.problems.size(), 1u) << w.Problems();
    EXPECT_EQ(std::get<0>(w.problems[0]), MemberPath{r.file});
    EXPECT_EQ(std::get<1>(w.problems[0]), r.what) << w.Problems();
    EXPECT_NE(std::get<2>(w.problems[0]).find(r.says), std::string::npos) << w.Problems();
  }
}

// Encrypted members of one ZIP: one message with the count.
TEST(IntoOutcomes, RepeatedReasonsInOneContainerAreSaidOnce) {
  BF_REQUIRE_PROGRAM("zip");
  Scratch s("into-grouped");
  for (const char* f : {"a", "b", "c", "d"}) s.Write(std::string("w/") + f, Text(100, 4));
  ASSERT_EQ(s.Shell("cd w && zip -q -P secret ../locked.zip a b c && zip -q ../locked.zip d").code, 0);
  const Seen w = Walk(s / "locked.zip");
  ASSERT_EQ(w.problems.size(), 1u) << w.Problems();
  EXPECT_EQ(std::get<0>(w.problems[0]), MemberPath{});
  EXPECT_EQ(std::get<1>(w.problems[0]), IntoProblem::Encrypted);
  EXPECT_EQ(std::get<2>(w.problems[0]), "3 members encrypted; skipped");
  ASSERT_EQ(w.members.size(), 1u);  // d, which is not encrypted
  EXPECT_EQ(w.members[0].first, MemberPath{"d"});
}

// 1 KiB of zeros then an ARJ: libarchive would take the zeros for the end
// of an empty tar. Compressed or in a ZIP, the bytes are handed on whole
// as a plain member; zeros alone are no container either.
TEST(IntoOutcomes, ZerosBeforeAnArchiveAreNoEmptyTar) {
  BF_REQUIRE_PROGRAM("arj");
  BF_REQUIRE_PROGRAM("zip");
  Scratch s("into-zeros");
  s.Write("w/a.txt", "inside\n");
  ASSERT_EQ(s.Shell("cd w && arj a -y IN.ARJ a.txt >/dev/null && (head -c 1024 /dev/zero; cat IN.ARJ) > z.bin"
                    " && head -c 8192 /dev/zero > zeros.bin").code, 0);
  const Bytes want = ReadFileBytes(s / "w/z.bin");
  const std::string bytes(want.begin(), want.end());
  struct Row {
    const char* tool;
    const char* make;
    const char* file;
    MemberPath member;
  };
  const Row rows[] = {
      {"gzip", "gzip -c z.bin > z.bin.gz", "z.bin.gz", {"z.bin"}},
      {"xz", "xz -c z.bin > z.bin.xz", "z.bin.xz", {"z.bin"}},
      {"bzip2", "bzip2 -c z.bin > z.bin.bz2", "z.bin.bz2", {"z.bin"}},
      {"zstd", "zstd -q -c z.bin > z.bin.zst", "z.bin.zst", {"z.bin"}},
      {"zip", "zip -q z.zip z.bin", "z.zip", {"z.bin"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    if (!HaveProgram(r.tool)) continue;
    ASSERT_EQ(s.Shell(std::string("cd w && ") + r.make).code, 0);
    const Seen w = Walk(s / "w" / r.file);
    EXPECT_TRUE(w.report.Container);
    EXPECT_EQ(w.problems.size(), 0u) << w.Problems();
    ASSERT_EQ(w.members.size(), 1u);
    EXPECT_EQ(w.members[0].first, r.member);
    EXPECT_EQ(w.members[0].second, bytes);
    EXPECT_EQ(w.kinds.at(r.member), ContainerKind::None);
  }
  // On their own, neither is a container: they go to the readers as files.
  for (const char* f : {"z.bin", "zeros.bin"}) {
    SCOPED_TRACE(f);
    const Seen w = Walk(s / "w" / f);
    EXPECT_FALSE(w.report.Container);
  }
  // A member of zeros is a plain member, not a container with nothing in it.
  ASSERT_EQ(s.Shell("cd w && zip -q zz.zip zeros.bin").code, 0);
  const Seen w = Walk(s / "w/zz.zip");
  EXPECT_EQ(w.report.Containers, 1u);
  EXPECT_EQ(w.kinds.at(MemberPath{"zeros.bin"}), ContainerKind::None);
}

// Twelve .gz layers around an ARJ: each layer counts, so the walk stops at
// the depth with the bytes of that layer, and reaches the ARJ only when the
// depth allows all twelve.
TEST(IntoOutcomes, EveryCompressionLayerCountsAgainstTheDepth) {
  BF_REQUIRE_PROGRAM("arj");
  BF_REQUIRE_PROGRAM("gzip");
  Scratch s("into-layers");
  s.Write("w/a.txt", "deep\n");
  ASSERT_EQ(s.Shell("cd w && arj a -y n.arj a.txt >/dev/null && f=n.arj && for i in 1 2 3 4 5 6 7 8 9 10 11 12;"
                    " do gzip -c $f > $f.gz; f=$f.gz; done").code, 0);
  std::string name = "n.arj";
  for (int i = 0; i < 12; ++i) name += ".gz";
  const Bytes arj = ReadFileBytes(s / "w/n.arj");
  struct Row {
    unsigned depth;
    size_t gzLeft;  // .gz suffixes left on the member handed on
    bool note;      // the depth limit is named
  };
  const Row rows[] = {{3, 9, true}, {11, 1, true}, {12, 0, false}, {1, 11, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.depth);
    bfhost::IntoLimits limits;
    limits.Depth = r.depth;
    const Seen w = Walk(s / "w" / name, limits);
    ASSERT_EQ(w.members.size(), 1u) << w.Problems();
    std::string want = "n.arj";
    for (size_t i = 0; i < r.gzLeft; ++i) want += ".gz";
    EXPECT_EQ(w.members[0].first, MemberPath{want});
    EXPECT_EQ(w.Count(IntoProblem::Depth), r.note ? 1u : 0u) << w.Problems();
    if (r.gzLeft == 0) EXPECT_EQ(w.members[0].second, std::string(arj.begin(), arj.end()));
    else EXPECT_EQ(w.members[0].second.substr(0, 2), "\x1f\x8b");
  }
}

}  // namespace
}  // namespace bftest
