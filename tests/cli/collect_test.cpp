// basefmt over collections: -r, filters, -j, --jsonl, the summary.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// Lists whole folder trees with the command-line program and checks the walk, the filters,
// parallel jobs, JSON Lines and the summary. Two fixtures supply the trees: one has entries
// without permission and a symlink loop, the other many archives of uneven size and a damaged one.
// The helpers reduce the JSON entries to short strings, so that a test can compare the result and
// order of a walk with one list. Expected counts follow from the fixtures, so a change to a
// fixture changes the numbers in several tests.
rapidjson::Document Json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  // A final newline adds no empty line, so the size is the number of lines written; empty text
  // gives an empty vector.
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

// Sizes vary with the index: Members(3, 10) holds FILE0.TXT to FILE2.TXT with 10, 11 and 12 bytes.
std::vector<Member> Members(int n, int size) {
  std::vector<Member> m;
  for (int i = 0; i < n; ++i)
    m.push_back({"FILE" + std::to_string(i) + ".TXT", std::vector<u8>(size_t(size + i % 7), 'x')});
  return m;
}

// (file relative to the tree, format or null, items or error) per archive entry.
std::vector<std::string> Entries(const rapidjson::Value& archives, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& a : archives.GetArray()) {
    std::string file = a["file"].GetString();
    // Removes the temporary root, which differs from run to run, and leaves a path such as
    // "/a.qrk". A path outside the root is kept whole.
    if (file.rfind(root, 0) == 0) file = file.substr(root.size());
    std::string e = file + " " + (a["format"].IsNull() ? "null" : a["format"].GetString());
    // An error or a skip takes the place of the item count, giving "/locked.qrk null error" beside
    // "/a.qrk QRK 3".
    if (a.HasMember("error")) e += " error";
    else if (a.HasMember("skipped")) e += " skipped";
    else e += " " + std::to_string(a["items"].Size());
    out.push_back(e);
  }
  return out;
}

// Runs basefmt as another user when we are root, so that files without
// read permission are unreadable to it (root reads everything).
RunResult RunAsOther(const TempTree& t, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  std::string cli = BASEFMT_CLI;
  if (geteuid() == 0) {
    const std::vector<std::string> drop = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
    std::vector<std::string> probe = drop;
    probe.push_back(cli);
    probe.push_back("--version");
    // A trial run with --version shows whether the other user can start the program where it was
    // built.
    if (RunCommand(probe).code != 0) {  // the build folder is closed to that user: a copy
      // The copy goes beside top/, not into it, so the walk under test does not count it. It needs
      // mode 0755 because the user who runs it is not its owner.
      cli = t.Path("basefmt-copy");
      fs::copy_file(BASEFMT_CLI, cli, fs::copy_options::overwrite_existing);
      fs::permissions(cli, fs::perms(0755));
    }
    argv = drop;
  }
  // Without root the command starts here, with no setpriv in front: the permissions already bind
  // an ordinary user.
  argv.push_back(cli);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// top/ a.qrk, locked.qrk (no read permission), lockeddir/ (no permission),
// notes.txt, sub/ b.hap, deeper/c.ufa and loop -> .. (a symlink loop).
struct Collection : TempTree {
  std::string top;
  Collection() {
    top = Path("top");
    Write("top/a.qrk", QrkArchive(Members(3, 10)));
    Write("top/locked.qrk", QrkArchive(Members(1, 1)));
    Write("top/lockeddir/x.qrk", QrkArchive(Members(1, 1)));
    Write("top/notes.txt", "not an archive\n");
    Write("top/sub/b.hap", HapArchive(Members(2, 5)));
    Write("top/sub/deeper/c.ufa", UfaArchive(Members(4, 3)));
    fs::create_symlink("..", Path("top/sub/loop"));
    // Sets fixed modes whatever the umask, so that the other user can read the tree. Links are
    // passed over because changing permissions through one would act on its target. The iterator
    // does not follow links to folders by default, so the loop does not trap it.
    for (const auto& e : fs::recursive_directory_iterator(Root))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms(e.is_directory() ? 0755 : 0644));
    // The iterator visits what is inside the root but not the root itself, which the other user
    // must also be able to enter.
    fs::permissions(Root, fs::perms(0755));
    // Permissions are removed last: the loop above would give them back, and an ordinary user
    // could not walk into a closed folder.
    fs::permissions(Path("top/locked.qrk"), fs::perms::none);
    fs::permissions(Path("top/lockeddir"), fs::perms::none);
  }
};

TEST(CliCollect, RecursiveWalkSkipsLoopsAndReportsWhatCannotBeRead) {
  const Collection c;
  const RunResult r = RunAsOther(c, {"list", "-r", "--json", "--summary-json", c.top});
  EXPECT_EQ(r.code, 2) << "unreadable entries give 2\n" << r.err;
  const auto d = Json(r.out);
  // The archive inside lockeddir does not appear, since the walk cannot open that folder; the
  // folder itself is the error entry.
  const std::vector<std::string> want = {
      "/a.qrk QRK 3",       "/locked.qrk null error", "/lockeddir null error",
      "/sub/b.hap HAP 2",   "/sub/deeper/c.ufa UFA 4", "/sub/loop null skipped",
  };
  EXPECT_EQ(Entries(d["archives"], c.top), want)
      << "walk order; the text file is counted, not printed; the link is not followed";
  const auto& s = d["summary"];
  // The five are a.qrk, locked.qrk, notes.txt, b.hap and c.ufa. The closed folder counts under
  // errors and the link under skipped, not as files.
  EXPECT_EQ(s["files"].GetUint(), 5u);
  EXPECT_EQ(s["archives"].GetUint(), 3u);
  // 3 in a.qrk, 2 in b.hap and 4 in c.ufa.
  EXPECT_EQ(s["items"].GetUint(), 9u);
  EXPECT_EQ(s["unrecognised"].GetUint(), 1u);
  EXPECT_EQ(s["errors"].GetUint(), 2u);
  EXPECT_EQ(s["skipped"].GetUint(), 1u);
  EXPECT_EQ(s["formats"]["QRK"].GetUint(), 1u);
  for (const char* named : {"locked.qrk", "lockeddir", "loop"})
    EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
  // A file the walk finds and does not recognise gets no message, unlike one named on the command
  // line.
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos) << r.err;
}

// Links to folders as find treats them, and every skipped folder in the
// JSON Lines too, not only on standard error.
TEST(CliCollect, LinksToFoldersAreFollowedOnlyWithFollow) {
  TempTree t;
  t.Write("c/z-real/f.qrk", QrkArchive(Members(1, 1)));
  fs::create_symlink("z-real", t.Root / "c/a-link");  // sorts before the real folder
  // Points back to c, the folder the walk starts from, so following it would never end.
  fs::create_symlink("..", t.Root / "c/z-real/up");
  const std::string c = t.Path("c");
  // In the -L row a-link sorts first and claims the folder, so z-real is the one skipped when its
  // turn comes, and "up" leads to a folder still being walked. The scan row leaves its messages
  // empty and checks the entries alone.
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> entries;
    std::vector<std::string> says;
  } kRows[] = {
      {"by default the links are reported and the real folder is listed",
       {"list", "-r", "--jsonl", c},
       {"/a-link null skipped", "/z-real/f.qrk QRK 1", "/z-real/up null skipped"},
       {"a-link: a link to a folder, not followed (-L follows it)"}},
      {"-L lists the folder once, under its first path, and ends the loop",
       {"list", "-r", "-L", "--jsonl", c},
       {"/a-link/f.qrk QRK 1", "/a-link/up null skipped", "/z-real null skipped"},
       {"z-real: the same folder as " + c + "/a-link, walked there", "up: a link loop"}},
      {"a folder named twice: named twice, not 'walked through another link'",
       {"list", "-r", "--jsonl", c + "/z-real", c + "/z-real"},
       {"/z-real/f.qrk QRK 1", "/z-real/up null skipped", "/z-real null skipped"},
       {"z-real: named twice; walked once"}},
      {"scan walks alike", {"scan", "-r", "--follow", "--jsonl", c},
       {"/a-link/f.qrk QRK 1", "/a-link/up null skipped", "/z-real null skipped"}, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.why);
    const RunResult r = RunCli(row.args);
    EXPECT_EQ(r.code, 0) << "a skipped folder is no error\n" << r.err;
    rapidjson::Document d;
    // Joins the lines with commas inside brackets, which makes one JSON array that Entries can
    // read like the "archives" of a document.
    d.Parse(("[" + [&] {
               std::string joined;
               for (const std::string& l : Lines(r.out)) joined += (joined.empty() ? "" : ",") + l;
               return joined;
             }() + "]").c_str());
    ASSERT_FALSE(d.HasParseError()) << r.out;
    EXPECT_EQ(Entries(d, c), row.entries);
    for (const std::string& s : row.says) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("already walked through another link"), std::string::npos);
  }
}

TEST(CliCollect, UnrecognisedFilesUnderRAreCountedNotPrintedAndExitZero) {
  TempTree t;
  t.Write("c/a.qrk", QrkArchive(Members(2, 4)));
  t.Write("c/b/readme.txt", "hello\n");
  t.Write("c/b/zz.bin", std::vector<u8>(100, 0));
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> entries;
  };
  // The --include row gives "*.TXT" and expects readme.txt, so the pattern ignores case. Excluding
  // "b" removes both files below that folder, even with --all.
  const Case cases[] = {
      {"-r: only the archive is printed, and the others do not make the exit 1",
       {"list", "-r", "--json"}, 0, {"/a.qrk QRK 2"}},
      {"--all prints them as null entries, still 0",
       {"list", "-r", "--all", "--json"}, 0,
       {"/a.qrk QRK 2", "/b/readme.txt null 0", "/b/zz.bin null 0"}},
      {"--include keeps matching names only", {"list", "-r", "--json", "--all", "--include", "*.TXT"},
       0, {"/b/readme.txt null 0"}},
      {"--exclude keeps the walk out of a folder",
       {"list", "-r", "--json", "--all", "--exclude", "b"}, 0, {"/a.qrk QRK 2"}},
  };
  const std::string root = t.Path("c");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto args = c.args;
    args.push_back(root);
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Entries(Json(r.out)["archives"], root), c.entries);
  }
  // The same files named one by one, without -r: the text file gives 1.
  const RunResult plain = RunCli({"list", "--json", t.Path("c/a.qrk"), t.Path("c/b/readme.txt")});
  // Naming the text file directly makes it count towards the status, where the walk above left it
  // at 0.
  EXPECT_EQ(plain.code, 1);
}

// Archives of very different sizes, so that files finish out of order.
struct Mixed : TempTree {
  std::string root;
  Mixed() {
    root = Path("m");
    for (int i = 0; i < 48; ++i) {
      const std::string dir = "m/d" + std::to_string(i % 5) + "/";
      // True for multiples of 11, as 37 and 11 share no factor. Of 0, 11, 22, 33 and 44, number 11
      // is a text file, so four archives get 3000 members and the others 1 to 9.
      const int n = (i * 37) % 11 == 0 ? 3000 : 1 + i % 9;
      // The remainder spreads the 48 files evenly: 12 of each archive format and 12 text files.
      switch (i % 4) {
        case 0: Write(dir + "q" + std::to_string(i) + ".qrk", QrkArchive(Members(n, i))); break;
        case 1: Write(dir + "h" + std::to_string(i) + ".hap", HapArchive(Members(n, i))); break;
        case 2: Write(dir + "u" + std::to_string(i) + ".ufa", UfaArchive(Members(n, i))); break;
        default: Write(dir + "t" + std::to_string(i) + ".txt", "text " + std::to_string(i));
      }
    }
    // A damaged one: the walk's last header is cut.
    auto cut = QrkArchive(Members(5, 9));
    // Shortened at its end, the file still begins as a QRK archive, so it is recognised and
    // counted as damaged, not as unrecognised.
    cut.resize(cut.size() - 12);
    Write("m/d2/cut.qrk", cut);
  }
};

TEST(CliCollect, ParallelOutputIsTheSameBytesAsOneJob) {
  const Mixed m;
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{}, {"--json"}, {"--jsonl", "--summary-json"}}) {
    SCOPED_TRACE(mode.empty() ? "table" : mode[0]);
    std::vector<std::string> one = {"list", "-r", "--all", "-j", "1"}, eight = one;
    // Index 4 is the value after -j. The copy is made before the mode and the root are added, so
    // both commands differ in the job count alone.
    eight[4] = "8";
    one.insert(one.end(), mode.begin(), mode.end());
    eight.insert(eight.end(), mode.begin(), mode.end());
    one.push_back(m.root);
    eight.push_back(m.root);
    const RunResult a = RunCli(one), b = RunCli(eight);
    EXPECT_EQ(a.code, 2) << "the cut archive";
    EXPECT_EQ(b.code, a.code);
    EXPECT_GT(a.out.size(), 100000u) << "large enough that jobs overlap";
    // Compared as a truth value because EXPECT_EQ would print both outputs, each over 100000
    // bytes, on a mismatch.
    EXPECT_TRUE(a.out == b.out) << "stdout differs";
    // Messages must keep their order too, whichever job finishes first.
    EXPECT_EQ(a.err, b.err);
  }
}

TEST(CliCollect, JsonLinesAreTheDocumentsEntriesAndEndWithTheSummary) {
  const Mixed m;
  const RunResult doc = RunCli({"list", "-r", "--all", "--json", "--summary-json", m.root});
  const RunResult lines = RunCli({"list", "-r", "--all", "--jsonl", "--summary-json", m.root});
  const auto d = Json(doc.out);
  const auto& archives = d["archives"];
  const auto ls = Lines(lines.out);
  // Fatal, because the loop below indexes the lines by the number of entries.
  ASSERT_EQ(ls.size(), archives.Size() + 1) << "one line per archive, then the summary";
  for (rapidjson::SizeType i = 0; i < archives.Size(); ++i) {
    const auto obj = Json(ls[i]);
    // RapidJSON compares objects by their members and not by member order, so this checks content
    // and not bytes.
    EXPECT_TRUE(obj == archives[i]) << ls[i];
  }
  const auto summary = Json(ls.back());
  EXPECT_TRUE(summary["summary"].GetBool());
  // The summary object is the same in both forms, so the one inside the document carries the
  // "summary" marker as well.
  EXPECT_TRUE(summary == d["summary"]);
  EXPECT_EQ(summary["damaged"].GetUint(), 1u);
  EXPECT_EQ(summary["unrecognised"].GetUint(), 12u);
  // 36 intact archives and the cut one; a damaged archive still counts as an archive.
  EXPECT_EQ(summary["archives"].GetUint(), 37u);
}

TEST(CliCollect, NoProgressOrSummaryNoiseWhenStderrIsNotATerminal) {
  const Mixed m;
  const RunResult r = RunCli({"list", "-r", "--jsonl", m.root});
  for (const std::string& l : Lines(r.err)) {
    EXPECT_EQ(l.rfind("basefmt: ", 0), 0u) << l;
    // A carriage return or an escape is what a progress line would use to redraw itself.
    EXPECT_EQ(l.find('\r'), std::string::npos) << l;
    EXPECT_EQ(l.find('\033'), std::string::npos) << l;
  }
  const auto last = Lines(r.err).back();
  // 48 generated files and the cut archive make 49; the summary is the last line written.
  EXPECT_NE(last.find("49 files, 37 archives"), std::string::npos) << last;
  const RunResult quiet = RunCli({"list", "-r", "-q", "--jsonl", m.root});
  EXPECT_EQ(Lines(quiet.err).size(), 1u) << "only the damaged archive's message\n" << quiet.err;
}

TEST(CliCollect, SummaryJsonNeedsJsonOutput) {
  TempTree t;
  const RunResult r = RunCli({"list", "--summary-json", t.Write("a.qrk", QrkArchive(Members(1, 1)))});
  EXPECT_EQ(r.code, 64) << "a usage error";
  EXPECT_NE(r.err.find("--summary-json"), std::string::npos);
}

// ZIP archives made with the zip program, once the ZIP reader lists them.
TEST(CliCollect, RecursiveListingOfZipArchivesMadeByZip) {
  if (!HaveProgram("zip")) GTEST_SKIP() << "zip is not installed";
  TempTree t;
  t.Write("src/HELLO.TXT", "hello\n");
  t.Write("src/DIR/ABOUT.TXT", "about\n");
  fs::create_directories(t.Path("c/inner"));
  for (const char* z : {"c/one.zip", "c/inner/two.zip"}) {
    // Run inside src with ".", so the stored names are relative to that folder and both archives
    // have the same content.
    const RunResult made = RunCommand({"zip", "-q", "-r", t.Path(z), "."}, {"TZ=UTC"}, t.Path("src"));
    ASSERT_EQ(made.code, 0) << made.err;
  }
  if (RunCli({"detect", t.Path("c/one.zip")}).out.find(": ZIP") == std::string::npos)
    GTEST_SKIP() << "the ZIP reader does not recognise zip's archives in this build yet";
  const RunResult r = RunCli({"list", "-r", "--json", t.Path("c")});
  EXPECT_EQ(r.code, 0) << r.err;
  // Three items from two files: zip -r also stores an entry for the folder DIR. The folder inner
  // sorts before one.zip.
  const std::vector<std::string> want = {"/inner/two.zip ZIP 3", "/one.zip ZIP 3"};
  EXPECT_EQ(Entries(Json(r.out)["archives"], t.Path("c")), want);
}

}  // namespace
}  // namespace bftest
