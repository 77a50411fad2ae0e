// A catalogue is a file that knows what it is: other databases are refused
// and left as they were, every SQLite message names the file, and a run
// leaves one self-contained file that reads on read-only media.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// Runs the statements through SQLite itself, so a test can build or alter a database without the
// CLI. A failed open skips the exec, and the message is read before the close because it belongs
// to the handle. The handle is closed on either path, since SQLite usually hands one back even
// when the open fails.
bool Sql(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  const bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
                  sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h);
  sqlite3_close(h);
  return ok;
}

// The base class is built first, then the two paths, then the constructor body writes the archive,
// so Path and Write are usable here. The database is not made until a test calls Index.
struct Indexed : TempTree {
  std::string root = Path("c"), db = Path("cat.sqlite");
  Indexed() { Write("c/a.qrk", QrkArchive({{"README.TXT", std::vector<u8>(5, 'x')}})); }
  RunResult Index(const std::string& at) const { return RunCli({"index", "-r", root, "--db", at}); }
};

TEST(CatalogueFile, OtherDatabasesAreRefusedAndLeftAsTheyWere) {
  const Indexed t;
  struct Case {
    const char* why;
    const char* name;
    std::string sql;  // empty: the text below is the file
    std::string text;
    // Looked for directly after the database path in stderr; only the other-version case replaces
    // this default.
    const char* said = ": not a basefmt catalogue";
  };
  const Case cases[] = {
      {"a database of bookmarks only", "bookmarks.sqlite",
       "CREATE TABLE bookmarks(url TEXT); INSERT INTO bookmarks VALUES ('http://example.org/')", ""},
      {"a files table with a catalogue's very columns, and a row",
       "lookalike.sqlite",
       "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
       "mtime_ns INTEGER NOT NULL, listed_with TEXT NOT NULL, error TEXT); "
       "INSERT INTO files VALUES (1, '" + t.root + "/gone.qrk', 1, 1, 'x', NULL)", ""},
      {"a files table of other columns", "names.sqlite", "CREATE TABLE files(name TEXT)", ""},
      {"another program's database in WAL mode", "wal.sqlite",
       "PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)", ""},
      {"a catalogue of another version", "v3.sqlite",
       "PRAGMA application_id = 1650879860; PRAGMA user_version = 3; CREATE TABLE files(x)", "",
       ": a basefmt catalogue of another version (3)"},
      {"no database at all", "notes.sqlite", "", "SQLite? no: a text file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string db = t.Path(c.name);
    if (c.sql.empty()) t.Write(c.name, c.text);
    else ASSERT_TRUE(Sql(db, c.sql));
    // Taken after setup and before the first run, so the comparison below covers all three
    // commands together.
    const std::string before = ReadFileText(db);
    // A braced list is evaluated left to right: index, the command that writes, goes first, and
    // find and report then meet whatever it left.
    const std::vector<RunResult> runs = {
        t.Index(db), RunCli({"find", "--db", db, "*"}),
        RunCli({"report", "--db", db, "-o", t.Path("r.html")})};
    for (const RunResult& r : runs) {
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_NE(r.err.find(db + c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFileText(db), before) << "the file is untouched";
    for (const char* side : {"-journal", "-shm"}) EXPECT_FALSE(fs::exists(db + side)) << side;
    // The cases share this output path, so a report written for any of them would show up here.
    EXPECT_FALSE(fs::exists(t.Path("r.html")));
  }
  // One of ours: a later run opens it again.
  ASSERT_EQ(t.Index(t.db).code, 0);
  const RunResult again = t.Index(t.db);
  EXPECT_EQ(again.code, 0) << again.err;
}

TEST(CatalogueFile, ARunLeavesOneFileThatSaysWhatItIs) {
  const Indexed t;
  ASSERT_EQ(t.Index(t.db).code, 0);
  for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(t.db + side)) << side;
  // The SQLite header is the first 100 bytes of the file.
  std::string head = ReadFileText(t.db).substr(0, 100);
  ASSERT_EQ(head.size(), 100u);
  // Bytes 18 and 19 are the write and read format versions: 1 means a rollback journal, 2 means
  // WAL.
  EXPECT_EQ(head[18], 1) << "a rollback journal: readers need no -shm";
  EXPECT_EQ(head[19], 1);
  // SQLite stores header integers big-endian. The u8 casts stop a negative char from smearing its
  // sign over the higher bytes. head is captured by reference, so the call after the second read
  // sees the new bytes.
  const auto be32 = [&](size_t at) {
    return u32(u8(head[at])) << 24 | u32(u8(head[at + 1])) << 16 | u32(u8(head[at + 2])) << 8 | u8(head[at + 3]);
  };
  // The same number as the decimal 1650879860 in the other-version case above; the two must change
  // together.
  EXPECT_EQ(be32(68), 0x62666D74u) << "application_id";
  EXPECT_EQ(be32(60), 2u) << "user_version: the schema's";
  // A catalogue made before its header said so is still one.
  ASSERT_TRUE(Sql(t.db, "PRAGMA application_id = 0; PRAGMA user_version = 0"));
  EXPECT_EQ(RunCli({"find", "--db", t.db, "*"}).code, 0);
  // find only has to accept the zeroed header; this index run is what must write the mark back, so
  // it comes before the header is read again.
  EXPECT_EQ(t.Index(t.db).code, 0);
  head = ReadFileText(t.db).substr(0, 100);
  EXPECT_EQ(be32(68), 0x62666D74u) << "marked by the run";
}

TEST(CatalogueFile, SqliteMessagesNameTheFile) {
  const Indexed t;
  ASSERT_EQ(t.Index(t.db).code, 0);
  // Every page past the first made garbage: the header still says it is a
  // catalogue, the tables cannot be read.
  std::string bytes = ReadFileText(t.db);
  // Guarantees more than 4096 bytes of content past the part that is kept, so there is something
  // to damage.
  ASSERT_GT(bytes.size(), 4096u * 2);
  // The cast keeps the low byte, so the filler varies with position: offset 4096 gives 0xA5, 4097
  // gives 0xA4.
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
  // The temporary stream closes at the end of this statement, so the damage is on disk before the
  // first command runs.
  std::ofstream(t.db, std::ios::binary | std::ios::trunc) << bytes;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find", "--db", t.db, "*"},
        std::vector<std::string>{"report", "--db", t.db, "-o", t.Path("r.html")},
        std::vector<std::string>{"index", "-r", t.root, "--db", t.db}}) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_NE(r.err.find("basefmt: " + t.db + ": "), std::string::npos) << args[0] << ": " << r.err;
  }
}

// find and report on a catalogue whose folder and file cannot be written:
// as root through a read-only bind mount (chmod does not stop root).
RunResult RunReadOnly(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    // After the script, "sh" becomes $0 and dir $1; shift drops dir, leaving the CLI and its
    // arguments for exec, whose exit code is then the CLI's own. The bind comes first because the
    // read-only flag is applied by remounting it. The private mount namespace keeps the mount out
    // of the rest of the system.
    argv = {"unshare", "-m", "sh", "-c",
            "mount --make-rprivate / && mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" "
            "\"$1\" && shift && exec \"$@\"",
            "sh", dir};
  }
  argv.push_back(BASEFMT_CLI);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

TEST(CatalogueFile, FindAndReportReadFromReadOnlyMedia) {
  const Indexed t;
  const std::string media = t.Path("media"), db = t.Path("media/cat.sqlite");
  fs::create_directory(media);
  // The catalogue has to be made while the folder is still writable.
  ASSERT_EQ(t.Index(db).code, 0);
  if (geteuid() == 0) {
    // Tries the same mount steps as RunReadOnly, with the folder as $0. The negated touch makes
    // the script succeed only if writing there really fails.
    const RunResult probe = RunCommand({"unshare", "-m", "sh", "-c",
                                        "mount --make-rprivate / && mount --bind \"$0\" \"$0\" && "
                                        "mount -o remount,ro,bind \"$0\" \"$0\" && ! touch \"$0/probe\" 2>/dev/null",
                                        media});
    if (probe.code != 0)
      GTEST_SKIP() << "running as root, where chmod does not stop writes, and no read-only bind mount "
                      "could be made here (unshare -m: "
                   << probe.err << ")";
  } else {
    fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The execute bit stays so that the file inside can still be reached by its path.
    fs::permissions(media, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // The lower-case pattern has to find README.TXT, so this also relies on matching that ignores
  // case.
  const RunResult f = RunReadOnly(media, {"find", "--db", db, "readme.*"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_NE(f.out.find("README.TXT"), std::string::npos) << f.out;
  // The report goes beside the media folder, not into it, because only that folder is read-only.
  const RunResult r = RunReadOnly(media, {"report", "--db", db, "-o", t.Path("r.html")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadFileText(t.Path("r.html")).find("</html>"), std::string::npos);
  const RunResult i = RunReadOnly(media, {"index", "-r", t.root, "--db", db});
  EXPECT_EQ(i.code, 2) << "index cannot write there, and says so";
  EXPECT_NE(i.err.find(db), std::string::npos) << i.err;
}

TEST(CatalogueFile, AFailedLoadMakesNoCatalogue) {
  const Indexed t;
  fs::create_directory(t.Path("empty"));
  // A path that does not exist, a folder with nothing in it, and a file whose one record is an
  // empty object. No step here indexes into t.db beforehand, so its existence would mean a failed
  // load created it.
  for (const std::string& from : {t.Path("missing"), t.Path("empty"), t.Write("a.jsonl", "{}\n")}) {
    SCOPED_TRACE(from);
    const RunResult r = RunCli({"index", "--from-jsonl", from, "--db", t.db});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(from), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(t.db));
  }
  // A catalogue that cannot be made leaves nothing either.
  const std::string inside = t.Path("a.jsonl") + "/cat.sqlite";
  // a.jsonl is a regular file, so no path beneath it can be created.
  EXPECT_EQ(t.Index(inside).code, 2);
}

}  // namespace
}  // namespace bftest
