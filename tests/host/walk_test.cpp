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

// What the tests compare of a WalkEntry: its kind and path. The message is left out here;
// LinksToFoldersAsFindDoes checks it.
struct Seen {
  Kind kind;
  std::string path;  // relative to the tree
  bool operator==(const Seen&) const = default;
};

// Lets GoogleTest print a readable list when two walks differ; the kind shows as its enumerator's
// number.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << int(s.kind) << ", " << s.path << "}";
}

// b/, a/, files in both, a link to a file, a loop back to the top, a link
// to a folder also reached by its own name, a pipe and a dangling link.
struct Tree : TempTree {
  // The TempTree base has made Root by the time this runs, and Write makes the parent folders, so
  // a, a/deep and b exist before the links are laid in or to them.
  Tree() {
    Write("z.txt", "z");
    Write("B.ZIP", "b");
    Write("a/x.qrk", "x");
    Write("a/deep/y.hap", "y");
    Write("b/w.txt", "w");
    // A relative target is resolved from the folder that holds the link, not from the working
    // directory: "../z.txt" in a is the z.txt at the top, and ".." in a/deep is a.
    std::filesystem::create_symlink("../z.txt", Root / "a/link-to-z");
    std::filesystem::create_symlink("..", Root / "a/deep/up");
    std::filesystem::create_symlink("b", Root / "c");
    std::filesystem::create_symlink("nowhere", Root / "dangling");
    // Opening a pipe for reading blocks until a writer comes, and none does here, so a walk that
    // opened it would hang the test.
    mkfifo((Root / "pipe").c_str(), 0600);
  }
  // Walks the given roots, or the whole tree when there are none, and cuts Root off the front of
  // each path so that expectations do not depend on the random folder name.
  std::vector<Seen> Walk(const bfhost::WalkOptions& opt,
                         std::vector<std::string> roots = {}) const {
    if (roots.empty()) roots = {Root.string()};
    std::vector<Seen> seen;
    for (const WalkEntry& e : bfhost::WalkAll(roots, opt)) {
      // The slash stays: Root + "/a/x.qrk" becomes "/a/x.qrk", and Root itself becomes the empty
      // string. A path that does not start with Root is kept whole.
      std::string rel = e.Path.substr(0, Root.string().size()) == Root.string()
                            ? e.Path.substr(Root.string().size())
                            : e.Path;
      seen.push_back({e.What, rel});
    }
    return seen;
  }
};

// The rows fill `opt` by position: Recursive, the includes, the excludes. Reordering those members
// of WalkOptions would change what the rows mean; the later options, Split and Follow, are set by
// name.
struct Case {
  const char* why;
  bfhost::WalkOptions opt;
  std::vector<Seen> seen;
};

TEST(Walk, OrderFiltersLinksAndLoops) {
  const Tree t;
  // Byte order puts "B.ZIP" (0x42) before "a" (0x61), and a folder's contents come where its name
  // sorts. Includes do not hide skipped links: /c is reported under "*.zip" and "*.QRK" although
  // it matches neither. Excluding "a" drops all below it, the link in a/deep as well, while b is
  // still walked and only its w.txt filtered out.
  const std::vector<Case> cases = {
      {"every file once, names in byte order (upper case first), depth first; the links to "
       "folders are reported, not followed; the link to a file is listed; the pipe passed "
       "over, the dangling link an error",
       {true, {}, {}},
       {{Kind::File, "/B.ZIP"},
        {Kind::Skipped, "/a/deep/up"},
        {Kind::File, "/a/deep/y.hap"},
        {Kind::File, "/a/link-to-z"},
        {Kind::File, "/a/x.qrk"},
        {Kind::File, "/b/w.txt"},
        {Kind::Skipped, "/c"},
        {Kind::Error, "/dangling"},
        {Kind::File, "/z.txt"}}},
      {"includes match base names with letter case ignored; an entry that cannot be examined "
       "is filtered by its name too",
       {true, {"*.zip", "*.QRK"}, {}},
       {{Kind::File, "/B.ZIP"},
        {Kind::Skipped, "/a/deep/up"},
        {Kind::File, "/a/x.qrk"},
        {Kind::Skipped, "/c"}}},
      {"an exclude that names a folder keeps the walk out of it",
       {true, {}, {"a", "*.txt", "dangling"}},
       {{Kind::File, "/B.ZIP"}, {Kind::Skipped, "/c"}}},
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
  // Unsorted on purpose: z.txt comes before b. A root that is missing or a pipe is handed on as a
  // File, while below a root a dangling link is an Error and a pipe gives no entry.
  const std::vector<std::string> roots = {t.Path("z.txt"), t.Path("missing"), t.Path("pipe"),
                                          t.Path("b")};
  const std::vector<Seen> want = {{Kind::File, "/z.txt"},
                                  {Kind::File, "/missing"},
                                  {Kind::File, "/pipe"},  // refused where it is listed, unopened
                                  {Kind::File, "/b/w.txt"}};
  EXPECT_EQ(t.Walk({true, {}, {}}, roots), want);
  // Only the pipe's entry is compared, because without Recursive the last root would come back as
  // the folder "/b" itself instead of the file in it.
  EXPECT_EQ(t.Walk({false, {}, {}}, roots)[2], want[2]) << "without -r as well";
}

// Split stops below the roots: each folder walked as a root of its own, in
// the order the folders came, gives the entries of the whole walk.
TEST(Walk, SplitFoldersWalkedOnTheirOwnMakeTheWholeWalk) {
  const Tree t;
  bfhost::WalkOptions split{true, {}, {"*.txt"}};
  split.Split = true;
  // The second root is a file that matches the exclude, which shows that the filters apply to
  // roots named outright, too.
  const std::vector<Seen> top = t.Walk(split, {t.Root.string(), t.Path("b/w.txt")});
  // Folders right below the root stand as Folder entries in their sorted place, with nothing from
  // inside them; z.txt is filtered out.
  const std::vector<Seen> wantTop = {{Kind::File, "/B.ZIP"},   {Kind::Folder, "/a"},
                                     {Kind::Folder, "/b"},     {Kind::Skipped, "/c"},
                                     {Kind::Error, "/dangling"}};
  EXPECT_EQ(top, wantTop) << "the file root named after them is filtered out as well";
  std::vector<Seen> joined;
  for (const Seen& s : top) {
    if (s.kind != Kind::Folder) {
      joined.push_back(s);
      continue;
    }
    // Split is off here, so the folder is walked to its full depth. The same exclude has to be
    // given again, as each walk knows only its own options. The paths still start with Root, so
    // Walk cuts them just as in the whole walk.
    const std::vector<Seen> inner = t.Walk({true, {}, {"*.txt"}}, {t.Root.string() + s.path});
    joined.insert(joined.end(), inner.begin(), inner.end());
  }
  EXPECT_EQ(joined, t.Walk({true, {}, {"*.txt"}}));
  split.Follow = true;
  // With Follow set, Split changes nothing: no Folder entries, the same list as the plain walk.
  // Split up, the walks could not tell that b and c are one folder.
  EXPECT_EQ(t.Walk(split), t.Walk([] {
    bfhost::WalkOptions o{true, {}, {"*.txt"}};
    o.Follow = true;
    return o;
  }())) << "not with Follow: one walk knows every folder it reached";
}

// Links as find treats them: not followed below a root unless asked; with
// Follow each folder is walked once, under the first path that reaches it.
TEST(Walk, LinksToFoldersAsFindDoes) {
  const Tree t;
  TempTree first;  // a link that sorts before the folder it points to
  first.Write("z-real/f.qrk", "f");
  std::filesystem::create_symlink("z-real", first.Root / "a-link");
  // The rows hold full paths, not ones relative to the tree, because the messages name other
  // folders by their full path.
  const std::string r = t.Root.string(), f = first.Root.string();
  // Two cases give different messages with Follow: a link to a folder whose walk is still open is
  // a loop (a/deep/up), a link to one already finished is a second way in (/c after /b). Folders
  // reached from several roots are walked once even without Follow, and the later meeting is
  // reported as Skipped.
  const struct {
    const char* why;
    bool follow;
    std::vector<std::string> roots;
    std::vector<std::tuple<Kind, std::string, std::string>> want;  // kind, path, message part
  } kRows[] = {
      {"not followed: the links are reported, the real folders walked", false, {r},
       {{Kind::File, r + "/B.ZIP", ""},
        {Kind::Skipped, r + "/a/deep/up", "a link to a folder, not followed (-L follows it)"},
        {Kind::File, r + "/a/deep/y.hap", ""},
        {Kind::File, r + "/a/link-to-z", ""},
        {Kind::File, r + "/a/x.qrk", ""},
        {Kind::File, r + "/b/w.txt", ""},
        {Kind::Skipped, r + "/c", "not followed"},
        {Kind::File, r + "/z.txt", ""}}},
      {"a link that sorts first does not hide the real folder", false, {f},
       {{Kind::Skipped, f + "/a-link", "not followed"}, {Kind::File, f + "/z-real/f.qrk", ""}}},
      {"followed: a loop ends, a second way in is reported once with the first", true, {r},
       {{Kind::File, r + "/B.ZIP", ""},
        {Kind::Skipped, r + "/a/deep/up", "a link loop: the folder is already being walked as " + r},
        {Kind::File, r + "/a/deep/y.hap", ""},
        {Kind::File, r + "/a/link-to-z", ""},
        {Kind::File, r + "/a/x.qrk", ""},
        {Kind::File, r + "/b/w.txt", ""},
        {Kind::Skipped, r + "/c", "the same folder as " + r + "/b, walked there"},
        {Kind::File, r + "/z.txt", ""}}},
      {"followed: the folder is listed under the first path that reaches it", true, {f},
       {{Kind::File, f + "/a-link/f.qrk", ""},
        {Kind::Skipped, f + "/z-real", "the same folder as " + f + "/a-link"}}},
      {"a folder named twice is walked once and said to be named twice", false, {r + "/b", r + "/b"},
       {{Kind::File, r + "/b/w.txt", ""}, {Kind::Skipped, r + "/b", "named twice; walked once"}}},
      {"a root that is a link to a folder is walked", false, {r + "/c"},
       {{Kind::File, r + "/c/w.txt", ""}}},
      {"a root inside a root walked before: not named twice", false, {r + "/a/deep", r + "/a"},
       {{Kind::Skipped, r + "/a/deep/up", "not followed"},
        {Kind::File, r + "/a/deep/y.hap", ""},
        {Kind::Skipped, r + "/a/deep", "already walked"},
        {Kind::File, r + "/a/link-to-z", ""},
        {Kind::File, r + "/a/x.qrk", ""}}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.why);
    bfhost::WalkOptions opt;
    opt.Recursive = true;
    opt.Follow = row.follow;
    std::vector<std::tuple<Kind, std::string, std::string>> got;
    for (const WalkEntry& e : bfhost::WalkAll(row.roots, opt)) {
      if (e.What == Kind::Error) continue;  // the dangling link, the pipe
      got.emplace_back(e.What, e.Path, e.Message);
    }
    // An ASSERT, since the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), row.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::get<0>(got[i]), std::get<0>(row.want[i])) << std::get<1>(got[i]);
      EXPECT_EQ(std::get<1>(got[i]), std::get<1>(row.want[i]));
      // The message need only contain the expected part. An empty part is found in any message, so
      // the File rows check nothing here, and a part that ends in a path also matches a longer
      // path that starts with it.
      EXPECT_NE(std::get<2>(got[i]).find(std::get<2>(row.want[i])), std::string::npos)
          << std::get<2>(got[i]);
    }
  }
}

TEST(Walk, UnreadableFolderIsReportedAndSkipped) {
  // Permission bits do not keep root out, so the folder would be read and no error would come.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder; the CLI test covers this as nobody";
  const Tree t;
  // The folder can still be seen in a but not opened. TempTree's destructor gives the owner its
  // rights back before it removes the tree.
  std::filesystem::permissions(t.Root / "a/deep", std::filesystem::perms::none);
  // The include leaves out B.ZIP, which would otherwise come first. The folder's error is reported
  // although "deep" does not match "*.hap": files that would match may lie inside.
  const auto seen = t.Walk({true, {"*.hap"}, {}});
  ASSERT_FALSE(seen.empty());
  // Only the first entry is checked; others follow, such as the skipped link /c.
  EXPECT_EQ(seen[0], (Seen{Kind::Error, "/a/deep"}));
}

// The pattern has to cover the whole name, and letter case is ignored inside a bracket set as
// well: in "x.LZH" the L matches [lz]. For "ab.arj" the question mark takes the a, and the b then
// fails against the dot.
TEST(Walk, GlobMatch) {
  struct G {
    const char* why;
    const char* pattern;
    const char* name;
    bool match;
  };
  const G kGlobs[] = {
      {"star", "*.zip", "A.ZIP", true},
      {"question mark is one character", "?.arj", "ab.arj", false},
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
