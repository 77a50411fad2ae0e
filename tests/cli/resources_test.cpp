// Runs that end before their files do: out of memory (an address-space
// limit), SIGINT and SIGTERM, and too few descriptors. Each ends in words
// with its own status, leaves whole lines and a closed document behind, and
// never records a file as unreadable for what was the run's condition.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Many small archives, a few with listings of megabytes (written in
// pieces, so a stop can come inside one), and a tar holding archives for
// --into.
struct Collection : TempTree {
  std::string root;
  Collection() {
    root = Path("c");
    for (int i = 0; i < 600; ++i) {
      std::vector<Member> m;
      for (int k = 0; k <= i % 5; ++k)
        m.push_back({"F" + std::to_string(i) + "_" + std::to_string(k) + ".TXT",
                     std::vector<u8>(size_t(1 + k), 'x')});
      Write("c/d" + std::to_string(i % 7) + "/q" + std::to_string(i) + ".qrk", QrkArchive(m));
      if (i % 50 == 0) Write("c/d" + std::to_string(i % 7) + "/t" + std::to_string(i) + ".txt", "text");
    }
    for (int a = 0; a < 3; ++a) {
      std::vector<Member> m;
      for (int k = 0; k < 30000; ++k)
        m.push_back({"DIR" + std::to_string(a) + "/MEMBER" + std::to_string(k) + ".TXT", {'x'}});
      Write("c/big/big" + std::to_string(a) + ".qrk", QrkArchive(m));
    }
    if (HaveProgram("tar"))
      RunCommand({"tar", "-cf", Path("c/in.tar"), "-C", Path("c"), "d0", "d1"});
  }
};

// Lines that are not one whole JSON object each (a last line without its
// line end counts too).
size_t BrokenLines(const std::string& text) {
  size_t bad = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return bad + 1;  // cut: no line end
    rapidjson::Document d;
    d.Parse(text.data() + at, end - at);
    if (d.HasParseError() || !d.IsObject()) ++bad;
    at = end + 1;
  }
  return bad;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> Query(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return {"no database"};
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      rows.push_back(t ? t : "NULL");
    }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

// Every transaction whole: integrity, and no archive with fewer items than
// it says.
void ExpectWhole(const std::string& db) {
  EXPECT_EQ(Query(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(Query(db, "SELECT a.id FROM archives a WHERE a.item_count <> "
                      "(SELECT count(*) FROM items i WHERE i.archive_id = a.id)"),
            std::vector<std::string>{});
  EXPECT_EQ(Query(db, "SELECT path FROM files WHERE path LIKE '%.qrk' AND error IS NULL AND NOT "
                      "EXISTS (SELECT 1 FROM archives a WHERE a.file_id = files.id)"),
            std::vector<std::string>{})
      << "an archive recorded as a file without its archive";
}

// basefmt under `ulimit` settings, standard output into `out` (a regular
// file, as `> file` makes it).
RunResult RunLimited(const std::string& limits, const std::vector<std::string>& args,
                     const std::string& out) {
  // The output first: sh saves descriptors above 9 for a redirection, which
  // a low descriptor limit refuses; and none of the test's own left open.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec > " + out + " 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && " + limits + " && exec \"$0\" \"$@\"",
                                   BASEFMT_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

TEST(CliResources, OutOfMemoryEndsTheRunInWordsWithWholeLines) {
#ifdef BF_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  const Collection c;
  const std::string out = c.Path("out"), db = c.Path("cat.db");
  enum class Out { Lines, Document, Catalogue };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Out out;
  };
  const std::vector<Case> cases = {
      {"list", {"list", "-r", "-j8", "--jsonl", c.root}, Out::Lines},
      {"scan", {"scan", "-r", "-j4", "--jsonl", c.root}, Out::Lines},
      {"into", {"list", "-r", "-j4", "--into", "--jsonl", c.root}, Out::Lines},
      {"into, one document", {"list", "-r", "-j4", "--into", "--json", c.root}, Out::Document},
      {"index", {"index", "-r", "-j4", "--db", db, c.root}, Out::Catalogue},
  };
  int outOfMemory = 0;
  for (const Case& k : cases)
    for (const unsigned mib : {24u, 48u, 96u, 160u, 320u}) {
      SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(mib) + " MiB");
      std::remove(db.c_str());
      const RunResult r = RunLimited("ulimit -v " + std::to_string(mib * 1024), k.args, out);
      EXPECT_TRUE(r.code == 0 || r.code == 2 || r.code == 71 || r.code == 69) << r.code << "\n" << r.err;
      EXPECT_EQ(Count(r.err, "terminate called"), 0u) << r.err;
      EXPECT_EQ(Count(r.err, "bad_alloc"), 0u) << r.err;
      EXPECT_EQ(Count(r.err, "memory allocation failed"), 0u) << "the module's own words: " << r.err;
      EXPECT_EQ(Count(r.err, "cannot read the whole directory"), 0u)
          << "a folder read whole is not unreadable for an allocation beside it: " << r.err;
      if (r.code == 71) {
        ++outOfMemory;
        EXPECT_NE(r.err.find("basefmt: out of memory"), std::string::npos) << r.err;
      }
      if (r.code == 69) continue;  // libarchive could not be loaded at all
      if (k.out == Out::Lines) {
        EXPECT_EQ(BrokenLines(ReadFileText(out)), 0u);
      } else if (k.out == Out::Document) {
        const std::string text = ReadFileText(out);
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        EXPECT_FALSE(d.HasParseError()) << "not a whole document";
        // Ended for want of memory, or went on past the files it had none for.
        if (!d.HasParseError() && d.HasMember("interrupted")) EXPECT_EQ(r.code, 71);
      } else {
        ExpectWhole(db);
      }
    }
  EXPECT_GT(outOfMemory, 0) << "no level was low enough to run out";
}

// Runs basefmt with stdout into `out`, sends `sig` after `delay`, and gives
// the exit status, or -1 when the signal ended it before it could catch
// signals (while the program was still being loaded).
int RunAndSignal(const std::vector<std::string>& args, const std::string& out,
                 std::chrono::microseconds delay, int sig, std::string* err = nullptr) {
  const std::string errPath = out + ".err";
  // Emptied here: a child the signal ends before it opens them must not
  // leave the last run's output to be read as its own.
  std::ofstream(out, std::ios::trunc).close();
  std::ofstream(errPath, std::ios::trunc).close();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* o = std::freopen(out.c_str(), "w", stdout);
    FILE* e = std::freopen(errPath.c_str(), "w", stderr);
    if (!o || !e) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(BASEFMT_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(BASEFMT_CLI, argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) *err = ReadFileText(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The time a full run takes, to send the signals inside it.
std::chrono::microseconds FullRun(const std::vector<std::string>& args, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  RunAndSignal(args, out, std::chrono::microseconds(0), 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(CliResources, SigintAtRandomMomentsLeavesWholeLinesAndAClosedDocument) {
  const Collection c;
  const std::string out = c.Path("out");
  std::mt19937 random(20270104);
  for (const char* mode : {"--jsonl", "--json"}) {
    for (const char* jobs : {"-j1", "-j4"}) {
      SCOPED_TRACE(std::string(mode) + " " + jobs);
      const std::vector<std::string> args = {"list", "-r", jobs, mode, c.root};
      const auto full = FullRun(args, out);
      int interrupted = 0;
      // Eight moments, and more while none has fallen inside the run: under
      // a sanitizer most of a short run is the start before the handlers.
      for (int k = 0; k < 8 || (interrupted == 0 && k < 40); ++k) {
        const auto at = std::chrono::microseconds(random() % uint64_t(full.count() + 1));
        SCOPED_TRACE("after " + std::to_string(at.count()) + " us");
        std::string err;
        const int code = RunAndSignal(args, out, at, SIGINT, &err);
        const std::string text = ReadFileText(out);
        // Ended by the signal itself: before the handlers were set (nothing
        // written) or after the run had ended (everything written, whole).
        if (code == -1 && text.empty()) continue;
        if (code == 130) {
          ++interrupted;
          EXPECT_NE(err.find("basefmt: interrupted by SIGINT; "), std::string::npos) << err;
        } else {
          EXPECT_TRUE(code == 0 || code == 2) << code << " " << err;
        }
        if (std::string(mode) == "--jsonl") {
          EXPECT_EQ(BrokenLines(text), 0u);
        } else {
          rapidjson::Document d;
          d.Parse(text.c_str(), text.size());
          ASSERT_FALSE(d.HasParseError()) << "not a whole document: " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
          ASSERT_TRUE(d.IsObject() && d.HasMember("archives"));
          if (code != -1) EXPECT_EQ(d.HasMember("interrupted"), code == 130);
        }
      }
      EXPECT_GT(interrupted, 0) << "no signal came before the end";
    }
  }
}

// A signal while the run waits to write (its reader has not read): the
// element being written is finished, the run stops, the document closes.
TEST(CliResources, SignalWhileOutputWaitsFinishesTheElementAndSays) {
  const Collection c;
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const char* mode : {"--jsonl", "--json"}) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(sig));
      int pipefd[2];
      ASSERT_EQ(pipe(pipefd), 0);
      const std::string errPath = c.Path("err");
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        if (!std::freopen(errPath.c_str(), "w", stderr)) _exit(126);
        execl(BASEFMT_CLI, BASEFMT_CLI, "list", "-r", "-j2", mode, c.root.c_str(), nullptr);
        _exit(127);
      }
      close(pipefd[1]);
      // The pipe full (pages partly used hold it short of 64 KiB) and no
      // longer filling: the run is blocked in a write, part way.
      int queued = 0, before = -1;
      for (int i = 0; i < 2000 && (queued < 32768 || queued != before); ++i) {
        before = queued;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ioctl(pipefd[0], FIONREAD, &queued);
      }
      ASSERT_GE(queued, 32768) << "the run did not fill the pipe";
      kill(pid, sig);
      std::string text;
      char buf[1 << 16];
      for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
      close(pipefd[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
      const std::string err = ReadFileText(errPath);
      EXPECT_NE(err.find(sig == SIGINT ? "interrupted by SIGINT" : "interrupted by SIGTERM"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find(" items"), std::string::npos) << "the summary so far: " << err;
      if (std::string(mode) == "--jsonl") {
        EXPECT_EQ(BrokenLines(text), 0u);
        EXPECT_GT(Count(text, "\n"), 0u);
      } else {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        ASSERT_FALSE(d.HasParseError());
        EXPECT_TRUE(d.HasMember("interrupted") && d["interrupted"].IsTrue());
        EXPECT_GT(d["archives"].Size(), 0u);
      }
    }
  }
}

TEST(CliResources, IndexStoppedBySigintKeepsWholeBatchesAndRemovesNothing) {
  const Collection c;
  const std::string db = c.Path("cat.db"), out = c.Path("out");
  // A first full run, then one of the files removed: an interrupted re-run
  // must not drop files it did not get to.
  ASSERT_EQ(RunCli({"index", "-r", "-q", "--batch", "50", "--db", db, c.root}).code, 0);
  const std::vector<std::string> all = Query(db, "SELECT count(*) FROM files");
  std::mt19937 random(7);
  const std::vector<std::string> args = {"index", "-r", "--batch", "50", "--db", db, c.root};
  const auto full = FullRun({"index", "-r", "--batch", "50", "--db", c.Path("other.db"), c.root}, out);
  int interrupted = 0;
  for (int k = 0; k < 6; ++k) {
    // Every file changed, so every one is listed again.
    for (const auto& e : std::filesystem::recursive_directory_iterator(c.root))
      if (e.is_regular_file()) std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() + std::chrono::seconds(k + 1));
    const auto at = std::chrono::microseconds(random() % uint64_t(full.count() + 1));
    SCOPED_TRACE("after " + std::to_string(at.count()) + " us");
    std::string err;
    const int code = RunAndSignal(args, out, at, SIGINT, &err);
    EXPECT_TRUE(code == 0 || code == 130 || code == -1) << code << " " << err;
    if (code == 130) {
      ++interrupted;
      EXPECT_NE(err.find("interrupted by SIGINT"), std::string::npos) << err;
    }
    ExpectWhole(db);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM files"), all) << "files left the catalogue";
  }
  EXPECT_GT(interrupted, 0);
  EXPECT_EQ(RunCli({"index", "-r", "-q", "--db", db, c.root}).code, 0);
}

TEST(CliResources, TooFewDescriptorsAreNeverAFilesFault) {
#ifdef BF_UNDER_ASAN
  GTEST_SKIP() << "the sanitizers test memory through a pipe, which a low descriptor limit refuses";
#endif
  const Collection c;
  const std::string db = c.Path("cat.db"), out = c.Path("out");
  ASSERT_EQ(RunCli({"index", "-r", "-q", "--db", c.Path("free.db"), c.root}).code, 0);
  const std::vector<std::string> files = Query(c.Path("free.db"), "SELECT count(*) FROM files");
  // 6: not even the first folder opens; 7 and 8: the workers wait for
  // one another's descriptors.
  for (const int n : {6, 7, 8, 10}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(n));
    std::remove(db.c_str());
    const RunResult r = RunLimited("ulimit -n " + std::to_string(n), {"index", "-r", "-j4", "--db", db, c.root}, out);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM files WHERE error IS NOT NULL"),
              std::vector<std::string>{"0"})
        << r.err;
    EXPECT_EQ(Count(r.err, "unreadable"), 0u) << r.err;
    if (r.code == 71) {
      EXPECT_NE(r.err.find("Too many open files; stopped"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(Query(db, "SELECT count(*) FROM files"), files);
    }
  }
  const RunResult r = RunLimited("ulimit -n 8", {"list", "-r", "-j4", "--jsonl", c.root}, out);
  EXPECT_TRUE(r.code == 0 || r.code == 71) << r.err;
  EXPECT_EQ(Count(r.err, "Too many open files") > 0, r.code == 71) << r.err;
  EXPECT_EQ(BrokenLines(ReadFileText(out)), 0u);
}

}  // namespace
}  // namespace bftest
