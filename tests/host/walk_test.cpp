// The walk over a collection: stable order, filters, links and loops.
#include "host/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/archives.h"

namespace bftest {
namespace {

using bfhost::WalkEntry;
using Kind = WalkEntry::Kind;

struct Seen {
  Kind kind;
  std::string path;  // relative to the tree
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << int(s.kind) << ", " << s.path << "}";
}

// b/, a/, files in both, a link to a file, a loop back to the top, a link
// to a folder also reached by its own name, a pipe and a dangling link.
struct Tree : TempTree {
  Tree() {
    Write("z.txt", "z");
    Write("B.ZIP", "b");
    Write("a/x.qrk", "x");
    Write("a/deep/y.hap", "y");
    Write("b/w.txt", "w");
    std::filesystem::create_symlink("../z.txt", Root / "a/link-to-z");
    std::filesystem::create_symlink("..", Root / "a/deep/up");
    std::filesystem::create_symlink("b", Root / "c");
    std::filesystem::create_symlink("nowhere", Root / "dangling");
    mkfifo((Root / "pipe").c_str(), 0600);
  }
  std::vector<Seen> Walk(const bfhost::WalkOptions& opt,
                         std::vector<std::string> roots = {}) const {
    if (roots.empty()) roots = {Root.string()};
    std::vector<Seen> seen;
    for (const WalkEntry& e : bfhost::WalkAll(roots, opt)) {
      std::string rel = e.Path.substr(0, Root.string().size()) == Root.string()
                            ? e.Path.substr(Root.string().size())
                            : e.Path;
      seen.push_back({e.What, rel});
    }
    return seen;
  }
};

struct Case {
  const char* why;
  bfhost::WalkOptions opt;
  std::vector<Seen> seen;
};

TEST(Walk, OrderFiltersLinksAndLoops) {
  const Tree t;
  const std::vector<Case> cases = {
      {"every file once, names in byte order (upper case first), depth first; the loop and "
       "the second way into b are reported, the pipe passed over, the dangling link an error",
       {true, {}, {}},
       {{Kind::File, "/B.ZIP"},
        {Kind::Loop, "/a/deep/up"},
        {Kind::File, "/a/deep/y.hap"},
        {Kind::File, "/a/link-to-z"},
        {Kind::File, "/a/x.qrk"},
        {Kind::File, "/b/w.txt"},
        {Kind::Loop, "/c"},
        {Kind::Error, "/dangling"},
        {Kind::File, "/z.txt"}}},
      {"includes match base names with letter case ignored; an entry that cannot be examined "
       "is filtered by its name too",
       {true, {"*.zip", "*.QRK"}, {}},
       {{Kind::File, "/B.ZIP"},
        {Kind::Loop, "/a/deep/up"},
        {Kind::File, "/a/x.qrk"},
        {Kind::Loop, "/c"}}},
      {"an exclude that names a folder keeps the walk out of it",
       {true, {}, {"a", "*.txt", "dangling"}},
       {{Kind::File, "/B.ZIP"}, {Kind::Loop, "/c"}}},
      {"without Recursive a folder root is handed on as a file, for the lister to refuse",
       {false, {}, {}},
       {{Kind::File, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(t.Walk(c.opt), c.seen);
  }
}

TEST(Walk, RootsKeepTheirOrderAndMissingOnesAreLeftToTheLister) {
  const Tree t;
  const std::vector<std::string> roots = {t.Path("z.txt"), t.Path("missing"), t.Path("pipe"),
                                          t.Path("b")};
  const std::vector<Seen> want = {{Kind::File, "/z.txt"},
                                  {Kind::File, "/missing"},
                                  {Kind::Error, "/pipe"},  // opening it would wait for a writer
                                  {Kind::File, "/b/w.txt"}};
  EXPECT_EQ(t.Walk({true, {}, {}}, roots), want);
  EXPECT_EQ(t.Walk({false, {}, {}}, roots)[2], want[2]) << "without -r as well";
}

TEST(Walk, UnreadableFolderIsReportedAndSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder; the CLI test covers this as nobody";
  const Tree t;
  std::filesystem::permissions(t.Root / "a/deep", std::filesystem::perms::none);
  const auto seen = t.Walk({true, {"*.hap"}, {}});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], (Seen{Kind::Error, "/a/deep"}));
}

TEST(Walk, GlobMatch) {
  struct G {
    const char* why;
    const char* pattern;
    const char* name;
    bool match;
  };
  const G kGlobs[] = {
      {"star", "*.zip", "A.ZIP", true},
      {"question mark is one byte", "?.arj", "ab.arj", false},
      {"bracket set", "*.[lz]zh", "x.LZH", true},
      {"star does not match a missing dot", "*.zip", "zip", false},
  };
  for (const G& g : kGlobs) {
    SCOPED_TRACE(g.why);
    EXPECT_EQ(bfhost::GlobMatch(g.pattern, g.name), g.match);
  }
}

}  // namespace
}  // namespace bftest
