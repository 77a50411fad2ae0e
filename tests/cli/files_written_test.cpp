// Files the tool writes (report -o, generate -o): a private temporary beside
// the target renamed over a regular file only, its mode kept; a device or
// FIFO written to as it is; a failed write told and given status 74.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// A folder with a catalogue to report on.
struct Reported : TempTree {
  std::string db = Path("cat.sqlite");
  Reported() {
    Write("c/a.qrk", QrkArchive({{"README.TXT", std::vector<u8>(5, 'x')}}));
    const RunResult r = RunCli({"index", "-r", Path("c"), "--db", db, "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
  }
  RunResult Report(const std::string& out) const { return RunCli({"report", "--db", db, "-o", out}); }
};

bool IsPage(const std::string& text) { return text.find("</html>") != std::string::npos; }

// Only what the test made: no temporary left beside the target.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

TEST(FilesWritten, ALinkPlantedAtATemporaryNameIsNotFollowed) {
  const Reported t;
  const std::string victim = t.Write("victim.txt", "keep me");
  fs::create_directory(t.Path("out"));
  // The names a fixed temporary would take: none is opened.
  for (const char* planted : {"out/x.html.tmp", "out/.x.html.tmp", "out/x.html~"})
    fs::create_symlink(victim, t.Path(planted));
  const RunResult r = t.Report(t.Path("out/x.html"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFileText(victim), "keep me");
  EXPECT_TRUE(IsPage(ReadFileText(t.Path("out/x.html"))));
  EXPECT_EQ(Names(t.Path("out")), (std::vector<std::string>{".x.html.tmp", "x.html", "x.html.tmp", "x.html~"}))
      << "no temporary left behind";
}

TEST(FilesWritten, ARegularFileIsReplacedWithItsModeKept) {
  const Reported t;
  struct Case {
    const char* why;
    mode_t mode;
  };
  for (const Case& c : {Case{"owner only stays owner only", 0600}, Case{"read for all stays", 0644},
                        Case{"odd bits stay", 0640}}) {
    SCOPED_TRACE(c.why);
    const std::string out = t.Write("page.html", std::string(500000, 'o'));  // longer than the page
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    const RunResult r = t.Report(out);
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    const std::string page = ReadFileText(out);
    EXPECT_TRUE(IsPage(page));
    EXPECT_EQ(page.find("ooooo"), std::string::npos) << "nothing of the old file's tail";
  }
  // A new file gets what the umask gives a new file.
  const mode_t mask = umask(0);
  umask(mask);
  const std::string fresh = t.Path("fresh.html");
  ASSERT_EQ(t.Report(fresh).code, 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST(FilesWritten, ALinkLeadsToTheFileItNames) {
  const Reported t;
  const std::string real = t.Write("pages/real.html", "old");
  fs::create_symlink(real, t.Path("link.html"));
  ASSERT_EQ(t.Report(t.Path("link.html")).code, 0);
  EXPECT_TRUE(fs::is_symlink(t.Path("link.html"))) << "the link is still a link";
  EXPECT_TRUE(IsPage(ReadFileText(real)));
  // A link that leads nowhere makes no file where it points.
  fs::create_symlink(t.Path("nowhere/made.html"), t.Path("dangling.html"));
  fs::create_directory(t.Path("nowhere"));
  const RunResult r = t.Report(t.Path("dangling.html"));
  EXPECT_EQ(r.code, 74);
  EXPECT_NE(r.err.find(t.Path("dangling.html")), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t.Path("nowhere/made.html")));
}

TEST(FilesWritten, DevicesAndFifosAreWrittenToNotReplaced) {
  const Reported t;
  {
    const RunResult r = t.Report("/dev/null");
    EXPECT_EQ(r.code, 0) << r.err;
  }
  {
    // Writing to /dev/full always fails: told, and not a success.
    const RunResult r = t.Report("/dev/full");
    EXPECT_EQ(r.code, 74);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    const RunResult g = RunCli({"generate", "man", "-o", "/dev/full"});
    EXPECT_EQ(g.code, 74) << g.err;
  }
  for (const char* dev : {"/dev/null", "/dev/full"}) {
    struct stat st;
    ASSERT_EQ(stat(dev, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << dev << " is still a device";
  }
  const std::string fifo = t.Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto reader = std::async(std::launch::async, [&] { return ReadFileText(fifo); });
  const RunResult r = t.Report(fifo);
  EXPECT_EQ(r.code, 0) << r.err;
  if (const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);  // a reader left waiting ends
  EXPECT_TRUE(IsPage(reader.get())) << "the page went through the FIFO";
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FilesWritten, DashIsStandardOutputAndAFolderIsRefused) {
  const Reported t;
  const RunResult r = t.Report("-");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(IsPage(r.out));
  EXPECT_FALSE(fs::exists(t.Path("-")));
  fs::create_directory(t.Path("folder"));
  const RunResult d = t.Report(t.Path("folder"));
  EXPECT_EQ(d.code, 74);
  EXPECT_NE(d.err.find("is a directory"), std::string::npos) << d.err;
  EXPECT_TRUE(fs::is_empty(t.Path("folder")));
}

}  // namespace
}  // namespace bftest
