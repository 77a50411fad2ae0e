// basefmt index / find / list --csv: the catalogue holds what `list` gives,
// re-runs change only what changed, a killed run leaves whole batches, and
// no name steers the SQL or reaches the terminal raw.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/archives.h"
#include "tests/support/dates.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time alike, to a whole second with zero nanoseconds. Returns false
// when the call fails, so a test can assert on it before relying on the time.
bool SetMtime(const std::string& path, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A final newline adds no empty entry and empty text gives no lines at all, so the tests can
// compare the size with an exact count of rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

// Rows of a query as text, columns joined by '|'; empty when the file is no
// database.
std::vector<std::string> Query(const std::string& db, const std::string& sql, bool quiet = false) {
  // Read-only, so that looking at a catalogue neither creates a missing file nor alters one under
  // test. With `quiet` a failure only yields no rows, which the polling in the killed-run test
  // needs while another process is still creating the tables.
  sqlite3* h = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    if (!quiet) ADD_FAILURE() << db << ": " << sqlite3_errmsg(h);
    // SQLite usually hands out a handle even when opening fails; it holds the error text read
    // above and still has to be closed.
    sqlite3_close(h);
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    if (!quiet) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h);
  } else {
    // Any code but SQLITE_ROW ends the loop, so a statement without rows gives an empty vector,
    // not a row of empty text.
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (c) row += '|';
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // Passing the length keeps bytes after an embedded zero, and an SQL NULL becomes the word
        // NULL to stay apart from empty text.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        row += t ? std::string(t, size_t(sqlite3_column_bytes(s, c))) : "NULL";
      }
      rows.push_back(row);
    }
  }
  // The statement goes before the connection, since sqlite3_close refuses while one is open. After
  // a failed prepare it is null, which finalize accepts.
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

// Everything a catalogue says, without row ids, in a stable order; paths
// relative to `root`.
std::vector<std::string> Dump(const std::string& db, const std::string& root) {
  std::vector<std::string> all;
  // Each row gets its table's label, so a row missing from one table cannot be made up for by an
  // equal one from another. The root is cut only at the start of a row, which is why the queries
  // on files, archives and items select the path first.
  const auto add = [&](const char* table, const std::string& sql) {
    for (std::string r : Query(db, sql)) {
      if (r.rfind(root, 0) == 0) r = r.substr(root.size());
      all.push_back(std::string(table) + " " + r);
    }
  };
  // Size, time, settings and error are part of the comparison, not only the paths: two catalogues
  // count as equal only if a later run would also find the same file data in both.
  add("file", "SELECT path, size, mtime_ns, listed_with, error FROM files ORDER BY path");
  add("archive",
      "SELECT f.path, a.offset, a.member, a.format, a.result, a.item_count, a.charset "
      "FROM archives a JOIN files f ON f.id = a.file_id ORDER BY f.path, a.offset");
  add("item",
      "SELECT f.path, a.offset, i.seq, i.name, i.path, hex(i.name_bytes), i.name_key, i.path_key, i.size, "
      "i.packed, i.dos_datetime, i.datetime, i.attr, i.encrypted FROM items i JOIN archives a ON a.id = i.archive_id "
      "JOIN files f ON f.id = a.file_id ORDER BY f.path, a.offset, i.seq");
  // The index is compared through what a search finds, as its internal layout may differ between
  // catalogues filled in another order. The three words are extensions used by the names in these
  // tests.
  add("fts",
      "SELECT name FROM items WHERE id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH "
      "'exe OR txt OR dat') ORDER BY name");
  return all;
}

// The checks a catalogue passes when every transaction was whole.
void ExpectConsistent(const std::string& db) {
  // A sound database answers integrity_check with the single row "ok", while foreign_key_check
  // gives one row per violation and therefore none here.
  EXPECT_EQ(Query(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(Query(db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  // item_count is stored with the archive while the items are rows of their own, so a mismatch
  // shows an archive that was committed without all its items.
  EXPECT_EQ(Query(db,
                  "SELECT a.id FROM archives a WHERE a.item_count <> "
                  "(SELECT count(*) FROM items i WHERE i.archive_id = a.id)"),
            std::vector<std::string>{})
      << "an archive whose items were cut";
  // The full-text index against its content, row by row.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  // FTS5 takes commands as an INSERT into the column named after the table, so this connection
  // must be writable, unlike the one in Query. The rank of 1 asks for the comparison with the
  // content table as well as the index's own structure.
  EXPECT_EQ(sqlite3_exec(h, "INSERT INTO items_fts(items_fts, rank) VALUES ('integrity-check', 1)",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

// The data is three bytes longer than the name, so expected sizes can be worked out from the
// names: KEEN4.EXE has 9 characters and is 12 bytes long. Tests that compare whole output rows
// depend on this.
std::vector<Member> Members(const std::vector<std::string>& names, u32 dos = Dos(1994, 4, 15, 12)) {
  std::vector<Member> m;
  for (const std::string& n : names) m.push_back({n, std::vector<u8>(n.size() + 3, 'x'), dos});
  return m;
}

// A small collection with names that tell the queries apart.
struct Collection : TempTree {
  // The catalogue lies beside the walked folder, not within it, so it is never one of the files a
  // run counts.
  std::string root, db;
  Collection() {
    root = Path("c");
    db = Path("cat.sqlite");
    // The constructor writes five files: three whole archives, one plain text and one cut archive.
    // The summaries checked below, such as "5 files: 5 listed", depend on that number.
    Write("c/games/doom.qrk",
          QrkArchive(Members({"DISK1/SETUP.EXE", "DISK1/DOOM.WAD", "README.TXT"}, Dos(1993, 12, 10))));
    Write("c/games/keen.hap", HapArchive(Members({"Setup.Exe", "KEEN4.EXE"}, Dos(1991, 6, 1))));
    // DOS times advance in steps of two seconds, so 23:59:58 is the last one a day can have, here
    // on a leap day.
    Write("c/tools/pk.ufa", UfaArchive(Members({"PKZIP.EXE", "setup.ini", "\x8E" "PFEL.TXT"},
                                               Dos(1996, 2, 29, 23, 59, 58))));
    Write("c/tools/notes.txt", "not an archive\n");
    // The cut falls in the third entry, so the first two stay readable: the catalogue is to hold
    // two items with the result BadArchive, and SETUP.BAT nowhere.
    auto cut = QrkArchive(Members({"BROKEN1.DAT", "BROKEN2.DAT", "SETUP.BAT"}, Dos(1995, 1, 1)));
    cut.resize(cut.size() - 20);  // the last header is cut: damaged
    Write("c/bad/cut.qrk", cut);
  }
  // Extra arguments follow the fixed ones, so each test indexes the same root into the same
  // catalogue and varies only the options. Calling it twice is a re-run.
  RunResult Index(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"index", "-r", root, "--db", db};
    a.insert(a.end(), extra.begin(), extra.end());
    return RunCli(a);
  }
};

// "archive-relative-path item-name" for each line of `find --jsonl`.
std::vector<std::string> Found(const std::string& jsonl, const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(jsonl)) {
    rapidjson::Document d;
    d.Parse(l.c_str());
    // A line that is no JSON object fails the test but does not stop it, so the remaining lines
    // are still compared.
    if (d.HasParseError() || !d.IsObject()) {
      ADD_FAILURE() << l;
      continue;
    }
    // The temporary folder differs from run to run; without its prefix the expected values can be
    // written as constants.
    std::string f = d["file"].GetString();
    if (f.rfind(root, 0) == 0) f = f.substr(root.size());
    out.push_back(f + " " + d["name"].GetString());
  }
  return out;
}

TEST(Catalogue, ItemsAreWhatListJsonGives) {
  const Collection c;
  const RunResult r = c.Index();
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectConsistent(c.db);
  // With --all the unrecognised file is in the output too, so the loop has to leave it out by its
  // null format.
  const RunResult l = RunCli({"list", "-r", "--all", "--jsonl", c.root});
  std::vector<std::string> fromJson;
  for (const std::string& line : Lines(l.out)) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    ASSERT_FALSE(d.HasParseError()) << line;
    // No archive was recognised in this file, so the joined query below has no row for it either.
    if (d["format"].IsNull()) continue;
    // Positions count from 0 within each archive, as the seq column does.
    int seq = 0;
    for (const auto& it : d["items"].GetArray())
      fromJson.push_back(std::string(d["file"].GetString()) + "|" + std::to_string(seq++) + "|" +
                         it["name"].GetString() + "|" + it["path"].GetString() + "|" +
                         it["name_hex"].GetString() + "|" +
                         std::to_string(it["size"].GetUint()) + "|" +
                         std::to_string(it["packed"].GetUint()) + "|" +
                         std::to_string(it["dos_datetime"].GetUint()) + "|" +
                         (it["datetime"].IsNull() ? "NULL" : it["datetime"].GetString()) + "|" +
                         std::to_string(it["attr"].GetUint()) + "|" + d["charset"].GetString());
  }
  // hex() in SQLite writes capitals while name_hex is in small letters, hence lower(). The vectors
  // are compared in order, so `list` must also walk the files in path order for the two to agree.
  const auto fromDb = Query(c.db,
                            "SELECT f.path, i.seq, i.name, i.path, lower(hex(i.name_bytes)), i.size, "
                            "i.packed, i.dos_datetime, i.datetime, i.attr, a.charset FROM items i JOIN "
                            "archives a ON a.id = i.archive_id JOIN files f ON f.id = a.file_id "
                            "ORDER BY f.path, i.seq");
  EXPECT_EQ(fromDb, fromJson);
  // substr keeps the last seven characters of a path, so doom.qrk shows as "oom.qrk" and the
  // shorter pk.ufa as "/pk.ufa".
  EXPECT_EQ(Query(c.db, "SELECT substr(path, length(path) - 6), format, result, item_count FROM "
                        "archives a JOIN files f ON f.id = a.file_id ORDER BY path"),
            (std::vector<std::string>{"cut.qrk|QRK|BadArchive|2", "oom.qrk|QRK|NoMoreItems|3",
                                      "een.hap|HAP|NoMoreItems|2", "/pk.ufa|UFA|NoMoreItems|3"}));
  EXPECT_EQ(Query(c.db, "SELECT count(*) FROM files WHERE path LIKE '%notes.txt' AND "
                        "id NOT IN (SELECT file_id FROM archives)"),
            std::vector<std::string>{"1"})
      << "an unrecognised file is catalogued without archives";
}

TEST(Catalogue, FindMatchesNamesByGlobAndFilters) {
  const Collection c;
  ASSERT_EQ(c.Index().code, 0);
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> found;
  };
  // The pair of --after and --before leaves a window of one second. The items of doom.qrk are
  // dated midnight, exactly its start, so they are found only if the lower bound is inclusive.
  const Case cases[] = {
      {"letter case is ignored, on the last part of the name",
       {"setup.exe"},
       {"/games/doom.qrk DISK1/SETUP.EXE", "/games/keen.hap Setup.Exe"}},
      {"a prefix; the cut archive's SETUP.BAT was never listed",
       {"SETUP.*"},
       {"/games/doom.qrk DISK1/SETUP.EXE", "/games/keen.hap Setup.Exe", "/tools/pk.ufa setup.ini"}},
      {"a suffix across formats",
       {"*.exe"},
       {"/games/doom.qrk DISK1/SETUP.EXE", "/games/keen.hap KEEN4.EXE", "/games/keen.hap Setup.Exe",
        "/tools/pk.ufa PKZIP.EXE"}},
      {"? and a class", {"keen[0-9].?xe"}, {"/games/keen.hap KEEN4.EXE"}},
      {"a / matches the whole name", {"disk1/*"},
       {"/games/doom.qrk DISK1/DOOM.WAD", "/games/doom.qrk DISK1/SETUP.EXE"}},
      {"decoded names fold beyond ASCII (CP437 8E is Ä)", {"äpfel.txt"}, {"/tools/pk.ufa ÄPFEL.TXT"}},
      {"--format", {"setup*", "--format", "HAP"}, {"/games/keen.hap Setup.Exe"}},
      {"a whole path with a prefix", {"DISK1/s*"}, {"/games/doom.qrk DISK1/SETUP.EXE"}},
      {"a whole path led by a wildcard", {"*/setup.exe"}, {"/games/doom.qrk DISK1/SETUP.EXE"}},
      {"--damaged: only archives whose walk broke", {"*", "--damaged"},
       {"/bad/cut.qrk BROKEN1.DAT", "/bad/cut.qrk BROKEN2.DAT"}},
      {"--before a year", {"*.exe", "--before", "1992"}, {"/games/keen.hap KEEN4.EXE",
                                                        "/games/keen.hap Setup.Exe"}},
      {"--after a day, inclusive", {"*", "--after", "1996-02-29"},
       {"/tools/pk.ufa PKZIP.EXE", "/tools/pk.ufa setup.ini", "/tools/pk.ufa ÄPFEL.TXT"}},
      {"--after and --before with time", {"*", "--after", "1993-12-10", "--before", "1993-12-10T00:00:01"},
       {"/games/doom.qrk DISK1/SETUP.EXE", "/games/doom.qrk DISK1/DOOM.WAD",
        "/games/doom.qrk README.TXT"}},
      {"--fts: words of the names", {"--fts", "setup AND exe"},
       {"/games/doom.qrk DISK1/SETUP.EXE", "/games/keen.hap Setup.Exe"}},
      {"--fts: a prefix query", {"--fts", "broke*"},
       {"/bad/cut.qrk BROKEN1.DAT", "/bad/cut.qrk BROKEN2.DAT"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    std::vector<std::string> a = {"find", "--db", c.db, "--jsonl"};
    a.insert(a.end(), k.args.begin(), k.args.end());
    const RunResult r = RunCli(a);
    // Exit code 0 means something was found and 1 that nothing was; 2 and 64 are kept for failures
    // and wrong usage, as the checks after the loop show.
    EXPECT_EQ(r.code, k.found.empty() ? 1 : 0) << r.err;
    // A multiset ignores the order of the results but still notices an item reported twice.
    std::multiset<std::string> got, want(k.found.begin(), k.found.end());
    for (const std::string& f : Found(r.out, c.root)) got.insert(f);
    EXPECT_EQ(got, want);
  }
  const RunResult none = RunCli({"find", "--db", c.db, "nothing.here"});
  EXPECT_EQ(none.code, 1) << "no match: 1, like grep";
  EXPECT_EQ(none.out, "");
  // A month needs two digits: an incomplete date is refused before the search instead of being
  // read as some nearby one.
  const RunResult badDate = RunCli({"find", "--db", c.db, "*", "--before", "1995-1"});
  EXPECT_EQ(badDate.code, 64) << "a usage error";
  const RunResult noDb = RunCli({"find", "--db", c.Path("missing.sqlite"), "*"});
  EXPECT_EQ(noDb.code, 2);
  EXPECT_FALSE(fs::exists(c.Path("missing.sqlite"))) << "find makes no catalogue";
  const RunResult badFts = RunCli({"find", "--db", c.db, "--fts", "AND AND ("});
  EXPECT_EQ(badFts.code, 2) << "a broken FTS query is reported, not a crash";
}

TEST(Catalogue, FindTableShowsArchiveOffsetItemSizeAndDate) {
  const Collection c;
  ASSERT_EQ(c.Index().code, 0);
  const RunResult r = RunCli({"find", "--db", c.db, "keen4.exe"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind("Archive", 0), 0u) << lines[0];
  // The row is compared to the character, so column widths and alignment are fixed here. The 12 is
  // the 9 characters of KEEN4.EXE plus the 3 that Members adds.
  const std::string want = c.root + "/games/keen.hap           0  HAP    1991-06-01 00:00:00         12  KEEN4.EXE";
  EXPECT_EQ(lines[1], want);
  // The count goes to stderr, which leaves stdout with nothing but the header and the rows.
  EXPECT_NE(r.err.find("1 item in 1 archive"), std::string::npos) << r.err;
}

TEST(Catalogue, NamesNeverSteerTheSqlNorReachTheTerminalRaw) {
  TempTree t;
  const std::string root = t.Path("h"), db = t.Path("h.sqlite");
  // Pasted into a statement, the first name would end the string literal and drop the table; the
  // second would set the title of a terminal. The others carry the quoting characters and the two
  // wildcards of SQL LIKE.
  const std::vector<std::string> hostile = {"x'); DROP TABLE items; --.TXT", "\x1b]0;pwned\x07.EXE",
                                            "a\"b,c.TXT", "%_.TXT"};
  // The apostrophe in the file name puts the stored path to the same test as the item names.
  t.Write("h/it's.qrk", QrkArchive(Members(hostile)));
  ASSERT_EQ(RunCli({"index", "-r", root, "--db", db}).code, 0);
  EXPECT_EQ(Query(db, "SELECT count(*) FROM items"), std::vector<std::string>{"4"});
  struct Case {
    const char* why;
    std::string pattern;
    size_t matches;
  };
  // As a glob, %_.txt fits only the name spelled that way. Read as a LIKE pattern it would fit all
  // three names ending in .TXT, so the count of 1 tells the two apart.
  const Case cases[] = {
      {"a quote in the pattern is a character", "*'*", 1},
      {"SQL LIKE wildcards are characters", "%_.txt", 1},
      {"a double quote and comma", "a\"b,c.txt", 1},
      {"glob class holding a quote", "[']*", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    const RunResult r = RunCli({"find", "--db", db, "--jsonl", k.pattern});
    EXPECT_EQ(Lines(r.out).size(), k.matches) << r.out << r.err;
  }
  EXPECT_EQ(Query(db, "SELECT count(*) FROM items"), std::vector<std::string>{"4"})
      << "the catalogue is intact";
  // The table shows the escape and bell bytes as the visible text \x1b and \x07. Both halves are
  // checked: the raw byte is absent, and the name is still there to read.
  const RunResult table = RunCli({"find", "--db", db, "*"});
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << "escape reached stdout";
  EXPECT_NE(table.out.find("\\x1b]0;pwned\\x07.EXE"), std::string::npos) << table.out;
  // The inner quotes belong to the FTS query and make drop a plain search term. It is a word of
  // the first name only, hence one row below the header.
  const RunResult fts = RunCli({"find", "--db", db, "--fts", "\"drop\""});
  EXPECT_EQ(Lines(fts.out).size(), 2u) << "header and one row\n" << fts.out << fts.err;
}

TEST(Catalogue, ReRunListsOnlyWhatChangedAndDropsRemovedFiles) {
  Collection c;
  ASSERT_EQ(c.Index().code, 0);
  // Changed (new size and time), removed, added; one file's bytes changed with
  // its size and time kept, which the catalogue cannot tell and keeps.
  c.Write("c/games/keen.hap", HapArchive(Members({"KEEN5.EXE"}, Dos(1992, 1, 1))));
  // An explicit time makes sure the rewritten file differs from the catalogued one, however soon
  // after the first run it was written.
  ASSERT_TRUE(SetMtime(c.Path("c/games/keen.hap"), 800000000));
  fs::remove(c.Path("c/tools/notes.txt"));
  c.Write("c/new/add.ufa", UfaArchive(Members({"NEW.TXT"})));
  const std::string doom = c.Path("c/games/doom.qrk");
  // The time is read before the rewrite and put back after it. Together with SETUP.EXY, which is
  // as long as SETUP.EXE, this leaves both size and time as they were catalogued.
  const auto before = fs::last_write_time(doom);
  c.Write("c/games/doom.qrk",
          QrkArchive(Members({"DISK1/SETUP.EXY", "DISK1/DOOM.WAD", "README.TXT"}, Dos(1993, 12, 10))));
  fs::last_write_time(doom, before);

  const RunResult r = c.Index({"-j", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Listed are keen.hap and add.ufa; unchanged are doom.qrk, pk.ufa and cut.qrk; removed is
  // notes.txt, which no longer counts among the five.
  EXPECT_NE(r.err.find("5 files: 2 listed, 3 unchanged, 1 removed"), std::string::npos) << r.err;
  ExpectConsistent(c.db);
  EXPECT_EQ(Query(c.db, "SELECT count(*) FROM items WHERE name = 'DISK1/SETUP.EXE'"),
            std::vector<std::string>{"1"})
      << "size and time unchanged: not listed again";
  // The changed archive's old items must go as its new one comes in: KEEN4.EXE left beside
  // KEEN5.EXE would mean rows were only added.
  EXPECT_EQ(Query(c.db, "SELECT name FROM items WHERE name LIKE 'KEEN%'"),
            std::vector<std::string>{"KEEN5.EXE"});

  // Against a clean run, the doom archive aside (which a clean run lists anew).
  fs::remove(doom);
  // This run drops doom.qrk from the catalogue, so that both catalogues cover the same four files
  // when they are compared.
  ASSERT_EQ(c.Index().code, 0);
  const std::string clean = c.Path("clean.sqlite");
  ASSERT_EQ(RunCli({"index", "-r", c.root, "--db", clean}).code, 0);
  // Row ids depend on the history of a catalogue and are left out by Dump, so an updated catalogue
  // can equal one built in a single run.
  EXPECT_EQ(Dump(c.db, c.root), Dump(clean, c.root));

  // Other settings: every file is listed again.
  const RunResult cp = c.Index({"--charset", "CP850"});
  // The files themselves have not changed since the last run, so the four left are listed again
  // only because of the new charset setting.
  EXPECT_NE(cp.err.find("4 listed, 0 unchanged"), std::string::npos) << cp.err;
}

TEST(Catalogue, AFileOfAnotherKindIsLeftAlone) {
  TempTree t;
  const std::string old = t.Path("old.sqlite"), text = t.Write("notes.sqlite", "not a database");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(old.c_str(), &h), SQLITE_OK);
  // A valid database with a meta table of its own but none of the catalogue's tables, as opposed
  // to the text file, which SQLite cannot read at all.
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT); "
                            "INSERT INTO meta VALUES ('schema', '1')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  // Both must be refused with code 2 and a message naming the file, so the user can see which one
  // is meant.
  for (const std::string& db : {old, text}) {
    const RunResult r = RunCli({"index", "-r", t.Path("."), "--db", db});
    EXPECT_EQ(r.code, 2) << db;
    EXPECT_NE(r.err.find(db), std::string::npos) << r.err;
  }
  EXPECT_EQ(Query(old, "SELECT count(*) FROM sqlite_master WHERE name = 'files'"),
            std::vector<std::string>{"0"})
      << "no table added to another version's catalogue";
}

TEST(Catalogue, RootsOutsideTheRunAreKept) {
  Collection c;
  ASSERT_EQ(c.Index().code, 0);
  const RunResult r = RunCli({"index", "-r", c.Path("c/games"), "--db", c.db});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only doom.qrk and keen.hap lie under this root. The other three are not met by the walk, yet
  // must not be taken for removed files, so the table still holds five.
  EXPECT_NE(r.err.find("2 unchanged, 0 removed"), std::string::npos) << r.err;
  EXPECT_EQ(Query(c.db, "SELECT count(*) FROM files"), std::vector<std::string>{"5"});
}

// Many small archives, so a run takes long enough to be stopped mid-way.
struct Many : TempTree {
  std::string root;
  // The number has to be large enough for the run to be still going when the poll sees 200 files,
  // and a multiple of nothing is assumed: the killed-run test checks separately that fewer than
  // this were stored.
  static constexpr int kFiles = 6000;
  Many() {
    root = Path("m");
    for (int i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      // Files are spread over 17 folders, d0 to d16, and the number in each name makes every item
      // name unique in the collection.
      Write("m/d" + std::to_string(i % 17) + "/a" + n + ".qrk",
            QrkArchive(Members({"F" + n + ".TXT", "G" + n + ".DAT", "SUB/H" + n + ".EXE"})));
    }
  }
};

TEST(Catalogue, AKilledRunLeavesWholeBatchesAndTheNextRunFinishes) {
  const Many m;
  const std::string db = m.Path("killed.sqlite"), clean = m.Path("clean.sqlite");
  // The run is started by hand because the test needs its process id while it is working; RunCli
  // gives a result only once the program has ended.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The list of arguments must end in a null of pointer type, since a variadic call does not
    // convert a bare constant.
    execl(BASEFMT_CLI, BASEFMT_CLI, "index", "-r", m.root.c_str(), "--db", db.c_str(), "-j", "2",
          "--batch", "50", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the destructors or exit handlers
    // of the copied test process, and the normal exit then fails the WIFSIGNALED check in the
    // parent.
    _exit(127);
  }
  // Killed once some batches are in, long before the last.
  int done = 0;
  // The limit turns a run that stalls into a failed test instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Until the file and its tables exist there is nothing to count, so early polls are quiet and
    // an empty answer just means trying again.
    if (fs::exists(db)) {
      const auto n = Query(db, "SELECT count(*) FROM files", true);
      // With batches of 50 files this is at least four commits.
      if (!n.empty() && std::stoi(n[0]) >= 200) {
        done = std::stoi(n[0]);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // SIGKILL cannot be caught, so the program gets no chance to commit or tidy up: what is in the
  // catalogue is what its transactions had already stored.
  kill(pid, SIGKILL);
  int status = 0;
  // Waiting also makes sure the process is gone, so that the checks below read a catalogue nobody
  // is writing.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  ASSERT_GE(done, 200);

  // Counted anew, since more batches may have been committed between the last poll and the kill.
  const auto kept = Query(db, "SELECT count(*) FROM files");
  ASSERT_EQ(kept.size(), 1u);
  const int files = std::stoi(kept[0]);
  EXPECT_LT(files, Many::kFiles) << "killed mid-run";
  // A half-stored batch would leave a remainder, as 230 files would. The total of 6000 is
  // divisible by 50 as well, so being stopped early is checked on its own above.
  EXPECT_EQ(files % 50, 0) << "only whole batches";
  ExpectConsistent(db);
  EXPECT_EQ(RunCli({"find", "--db", db, "f0.txt", "-q"}).code, 0) << "readable as it is";

  const RunResult again = RunCli({"index", "-r", m.root, "--db", db, "-j", "4"});
  ASSERT_EQ(again.code, 0) << again.err;
  // The two counts must add up to all files: with 250 kept, the message reads "5750 listed, 250
  // unchanged".
  EXPECT_NE(again.err.find(std::to_string(Many::kFiles - files) + " listed, " +
                           std::to_string(files) + " unchanged"),
            std::string::npos)
      << again.err;
  ASSERT_EQ(RunCli({"index", "-r", m.root, "--db", clean, "-j", "1"}).code, 0);
  // The runs used four workers and one, so equality also shows that neither the interruption nor
  // the number of workers leaves a trace in the content.
  EXPECT_EQ(Dump(db, m.root), Dump(clean, m.root));
}

TEST(Catalogue, ClusterPartitionsMakeTheSameCatalogue) {
  const Collection c;
  ASSERT_EQ(c.Index().code, 0);
  // Partitions as the cluster scan writes them: one `--json` object per
  // file and line, unreadable files too, spread over files; a summary line.
  const RunResult l = RunCli({"list", "-r", "--all", "--jsonl", "--summary-json", c.root});
  const auto lines = Lines(l.out);
  ASSERT_GE(lines.size(), 4u);
  const fs::path parts = c.Path("parts");
  fs::create_directories(parts);
  {
    // The inner block closes both streams, which writes out their buffers before the program reads
    // the files.
    std::ofstream a(parts / "part-00000.jsonl"), b(parts / "part-00001.jsonl");
    // The first two lines go to one partition and the rest to the other; at least four lines were
    // asserted, so neither stays empty.
    for (size_t i = 0; i < lines.size(); ++i) (i < 2 ? a : b) << lines[i] << "\n";
  }
  // A file that is no partition lies in the same folder, and loading has to succeed with it there.
  std::ofstream(parts / "summary.json") << "{}\n";
  const std::string loaded = c.Path("loaded.sqlite");
  const RunResult r = RunCli({"index", "--from-jsonl", parts.string(), "--db", loaded});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectConsistent(loaded);
  EXPECT_EQ(Dump(loaded, c.root), Dump(c.db, c.root));
  // ... and a later walk of the same roots finds it up to date.
  const RunResult walk = RunCli({"index", "-r", c.root, "--db", loaded});
  // The walk can skip all five only if the loaded rows carry the same sizes, times and settings as
  // rows written by a walk.
  EXPECT_NE(walk.err.find("0 listed, 5 unchanged, 0 removed"), std::string::npos) << walk.err;
}

TEST(Catalogue, ListCsvQuotesAsRfc4180) {
  TempTree t;
  struct Case {
    const char* why;
    std::string name;
    std::string field;  // the name's field as written
  };
  // The expected fields are spelled out by hand, so the quoting is not checked against a second
  // copy of the same rules.
  const Case cases[] = {
      {"plain", "PLAIN.TXT", "PLAIN.TXT"},
      {"a comma quotes the field", "A,B.TXT", "\"A,B.TXT\""},
      {"a quote is doubled", "SAY\"HI\".TXT", "\"SAY\"\"HI\"\".TXT\""},
      {"a line break becomes U+FFFD, as every control character", "LINE\r\nTWO",
       "LINE\xEF\xBF\xBD\xEF\xBF\xBDTWO"},
      {"so no cell can drive a terminal (name_hex keeps the bytes)", "\x1b[2J.TXT", "\xEF\xBF\xBD[2J.TXT"},
      {"CP437 is decoded", "\x8E.TXT", "\xC3\x84.TXT"},
  };
  std::vector<std::string> names;
  for (const Case& k : cases) names.push_back(k.name);
  // The comma in the file name means the file column has to be quoted in every row too, while the
  // item names vary.
  const std::string file = t.Write("one,two.qrk", QrkArchive(Members(names, Dos(1990, 1, 2, 3, 4, 6))));
  const RunResult r = RunCli({"list", "--csv", file});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string want =
      "file,member,format,offset,result,name,path,name_hex,size,packed,dos_datetime,datetime,attr,"
      "encrypted\r\n";
  for (const Case& k : cases) {
    std::string hex;
    for (const char ch : k.name) {
      char b[3];
      // Without the cast a byte such as 8E could be a negative char and print as more than two
      // digits, which the buffer of three cannot hold.
      std::snprintf(b, sizeof b, "%02x", u8(ch));
      hex += b;
    }
    const size_t n = k.name.size() + 3;
    // The same field stands for name and path, as these names have no folder part. The member
    // column is empty for a file outside any container, and size and packed are both the name's
    // length plus 3.
    want += "\"" + file + "\",,QRK,0,NoMoreItems," + k.field + "," + k.field + "," + hex + "," + std::to_string(n) + "," +
            std::to_string(n) + "," + std::to_string(Dos(1990, 1, 2, 3, 4, 6)) +
            ",1990-01-02T03:04:06,32,0\r\n";
  }
  EXPECT_EQ(r.out, want);
  // find --csv writes the same rows from the catalogue.
  const std::string db = t.Path("t.sqlite");
  ASSERT_EQ(RunCli({"index", file, "--db", db}).code, 0);
  const RunResult f = RunCli({"find", "--db", db, "--csv", "*"});
  EXPECT_EQ(f.out, want);
  EXPECT_EQ(RunCli({"list", "--csv", "--json", file}).code, 64) << "one output form at a time";
  EXPECT_EQ(RunCli({"find", "--db", db, "--csv", "--jsonl", "*"}).code, 64);
}

}  // namespace
}  // namespace bftest

namespace bftest {
namespace {

// Cells of each row of CSV text (quotes undone), the header row first.
std::vector<std::vector<std::string>> CsvCells(const std::string& text) {
  // A row is added only at its CR LF, so text after the last line end is not returned; a missing
  // line end shows up as a missing row in the counts.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Within quotes, commas and line breaks are ordinary text. A doubled quote yields one quote
    // and skips the second, so "A""B" becomes A"B, while a single quote ends the quoted part.
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else if (c == '"') quoted = false;
      else cell += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(cell), cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(cell), cell.clear();
      rows.push_back(row), row.clear();
      ++i;
    } else {
      cell += c;
    }
  }
  return rows;
}

TEST(Catalogue, CsvCellsAreNoFormulas) {
  TempTree t;
  struct Case {
    const char* why;
    std::string name, cell;  // the name, and its cell unless --csv-raw
  };
  // A leading apostrophe makes a spreadsheet take the cell as text. It depends on the first
  // character alone, so A=B.TXT is written unchanged.
  const Case cases[] = {
      {"a formula that runs a program", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"a plus", "+1+2", "'+1+2"},
      {"a minus", "-2+3", "'-2+3"},
      {"an at sign", "@SUM(1)", "'@SUM(1)"},
      {"a tab", "\tTAB", "'\tTAB"},
      {"an equals sign later is text already", "A=B.TXT", "A=B.TXT"},
      {"a plain name", "PLAIN.TXT", "PLAIN.TXT"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  // As an absolute path this file's cell does not begin with the equals sign; the check from
  // within its folder further down covers that case.
  const std::string file = t.Write("=HYPERLINK(1).qrk", QrkArchive(Members(names)));
  const std::string db = t.Path("t.sqlite");
  ASSERT_EQ(RunCli({"index", file, "--db", db, "-q"}).code, 0);
  for (const bool raw : {false, true}) {
    for (const std::string& cmd : {"list", "find"}) {
      SCOPED_TRACE(cmd + (raw ? " --csv-raw" : ""));
      // Both commands must write the same cells, `list` straight from the archive and `find` from
      // the catalogue, with and without --csv-raw.
      std::vector<std::string> args = cmd == "list" ? std::vector<std::string>{"list", "--csv", file}
                                                    : std::vector<std::string>{"find", "--db", db, "--csv", "*"};
      if (raw) args.push_back("--csv-raw");
      const RunResult r = RunCli(args);
      ASSERT_EQ(r.code, 0) << r.err;
      const auto rows = CsvCells(r.out);
      ASSERT_EQ(rows.size(), names.size() + 1);
      for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(cases[i].why);
        const std::string want = raw ? cases[i].name : cases[i].cell;
        // Columns 5 and 6 are name and path in the header's order, and row 0 is the header, hence
        // i + 1.
        EXPECT_EQ(rows[i + 1][5], want) << "name";
        EXPECT_EQ(rows[i + 1][6], want) << "path";
      }
    }
  }
  // The file's cell too: named as given, from the folder it is in.
  const RunResult here = RunCommand({BASEFMT_CLI, "list", "--csv", "=HYPERLINK(1).qrk"}, {}, t.Root.string());
  ASSERT_EQ(here.code, 0) << here.err;
  EXPECT_EQ(CsvCells(here.out).at(1).at(0), "'=HYPERLINK(1).qrk");
  EXPECT_EQ(RunCli({"list", "--csv-raw", file}).code, 64) << "--csv-raw goes with --csv";
  EXPECT_EQ(RunCli({"find", "--db", db, "--csv-raw", "*"}).code, 64);
}

TEST(Catalogue, CsvRowsSayTheResultAndTheMemberAndKeepEmptyArchives) {
  const Collection c;
  // An archive without items still gets one row, with an empty name, so it does not vanish from
  // the output.
  c.Write("c/empty.qrk", QrkArchive({}));
  const RunResult r = RunCli({"list", "--csv", "-r", c.root});
  // `list` reports damage in its exit code, whereas indexing the same collection succeeds and
  // records the damage as the archive's result.
  ASSERT_EQ(r.code, 2) << "the cut archive is damaged";
  const auto rows = CsvCells(r.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "member", "format", "offset", "result", "name", "path",
                                               "name_hex", "size", "packed", "dos_datetime", "datetime",
                                               "attr", "encrypted"}));
  std::multiset<std::string> got;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), rows[0].size());
    // Column 4 is the result and column 6 the path, so the empty archive gives an entry that ends
    // in a space. notes.txt must not appear, as the comparison covers all rows.
    got.insert(rows[i][0].substr(c.root.size()) + " " + rows[i][4] + " " + rows[i][6]);
  }
  EXPECT_EQ(got, (std::multiset<std::string>{
                     "/bad/cut.qrk BadArchive BROKEN1.DAT", "/bad/cut.qrk BadArchive BROKEN2.DAT",
                     "/empty.qrk NoMoreItems ", "/games/doom.qrk NoMoreItems DISK1/SETUP.EXE",
                     "/games/doom.qrk NoMoreItems DISK1/DOOM.WAD", "/games/doom.qrk NoMoreItems README.TXT",
                     "/games/keen.hap NoMoreItems Setup.Exe", "/games/keen.hap NoMoreItems KEEN4.EXE",
                     "/tools/pk.ufa NoMoreItems PKZIP.EXE", "/tools/pk.ufa NoMoreItems setup.ini",
                     "/tools/pk.ufa NoMoreItems ÄPFEL.TXT"}));
  // An archive inside a container: the file, then the way to it.
  if (!HaveProgram("tar")) GTEST_SKIP() << "tar is not installed";
  // -C makes tar store the bare name keen.hap, which is what the member column is expected to
  // show; the file column keeps the container's own path.
  ASSERT_EQ(RunCommand({"tar", "-cf", c.Path("box.tar"), "-C", c.Path("c/games"), "keen.hap"}).code, 0);
  const RunResult into = RunCli({"list", "--csv", "--into", c.Path("box.tar")});
  ASSERT_EQ(into.code, 0) << into.err;
  const auto in = CsvCells(into.out);
  ASSERT_EQ(in.size(), 3u) << into.out;
  EXPECT_EQ(in[1][0], c.Path("box.tar"));
  EXPECT_EQ(in[1][1], "keen.hap");
  EXPECT_EQ(in[1][2], "HAP");
}

TEST(Catalogue, FindAndTheWalkShareOneGlob) {
  TempTree t;
  // Each file an archive holding one item of its own name: which files a
  // walk keeps and which items find gives can be set side by side.
  const std::vector<std::string> names = {"a.txt", "B.TXT", "1.txt", "_x.arj", "[x].lzh", "é.zip", "z.zip"};
  for (const std::string& n : names) t.Write("c/" + n, QrkArchive(Members({n})));
  const std::string db = t.Path("t.sqlite");
  ASSERT_EQ(RunCli({"index", "-r", t.Path("c"), "--db", db, "-q"}).code, 0);
  struct Case {
    const char* why;
    const char* glob;
    std::set<std::string> want;
  };
  // In ASCII the characters _ and [ lie between Z and a. A range that ignores case by stretching
  // from A to z would take them in, and [!a-z]* would then lose _x.arj and [x].lzh.
  const Case cases[] = {
      {"[!...] negates everywhere", "[!a-z]*", {"1.txt", "_x.arj", "[x].lzh", "é.zip"}},
      {"[^...] too", "[^a-z]*", {"1.txt", "_x.arj", "[x].lzh", "é.zip"}},
      {"a range ignores letter case", "[a-b].*", {"a.txt", "B.TXT"}},
      {"? is one character, é too", "?.zip", {"é.zip", "z.zip"}},
      {"a [ in a set", "[[]*", {"[x].lzh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::set<std::string> walked, found;
    const RunResult l = RunCli({"list", "--csv", "-r", "--include", c.glob, t.Path("c")});
    const auto rows = CsvCells(l.out);
    // Row 0 is the header. Only the last part of the path is kept, which equals the item's name by
    // construction and can be set against what `find` gives.
    for (size_t i = 1; i < rows.size(); ++i) walked.insert(fs::path(rows[i][0]).filename().string());
    const RunResult f = RunCli({"find", "--db", db, "--csv", c.glob});
    const auto items = CsvCells(f.out);
    for (size_t i = 1; i < items.size(); ++i) found.insert(items[i][6]);
    EXPECT_EQ(walked, c.want);
    EXPECT_EQ(found, c.want);
  }
}

TEST(Catalogue, FindShowsTheDecodedPathAsListDoes) {
  TempTree t;
  // The first name is stored with DOS backslashes and has to be shown with forward slashes.
  const std::string file = t.Write("a.qrk", QrkArchive(Members({"TREE\\DOCS\\SOURCE.C", " LEAD.TXT"})));
  const std::string db = t.Path("t.sqlite");
  ASSERT_EQ(RunCli({"index", file, "--db", db, "-q"}).code, 0);
  const RunResult r = RunCli({"find", "--db", db, "*"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("Path"), std::string::npos) << lines[0];
  // The last 20 characters are the 18 of the path and the two spaces that part it from the date
  // column or whatever precedes it.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 20), "  TREE/DOCS/SOURCE.C") << lines[1];
  EXPECT_EQ(lines[2].substr(lines[2].size() - 10), "  LEAD.TXT") << "no leading space: " << lines[2];
}

TEST(Catalogue, IndexSaysWhatListSaysAndCountsHonestly) {
  const Collection c;
  // Without -r a folder given as an argument is an error, and both commands are to word it alike.
  const RunResult l = RunCli({"list", c.root});
  const RunResult r = c.Index({});  // -r: the baseline
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("5 files: 5 listed, 0 unchanged, 0 removed"), std::string::npos) << r.err;
  const RunResult folder = RunCli({"index", c.root, "--db", c.db});
  EXPECT_EQ(folder.code, 2);
  EXPECT_NE(l.err.find(c.root + ": is a directory (-r walks it)"), std::string::npos) << l.err;
  EXPECT_NE(folder.err.find(c.root + ": is a directory (-r walks it)"), std::string::npos) << folder.err;
  EXPECT_EQ(Query(c.db, "SELECT count(*) FROM files WHERE path = '" + c.root + "'"), std::vector<std::string>{"0"})
      << "the folder is not catalogued as an unreadable file";
  // Naming the folder without walking it says nothing about the files in it, so all five must
  // stay.
  EXPECT_EQ(Query(c.db, "SELECT count(*) FROM files"), std::vector<std::string>{"5"}) << "nor its files dropped";
  // A folder with a file: the file is catalogued, the folder said.
  const RunResult both = RunCli({"index", c.root, c.root + "/tools/pk.ufa", "--db", c.db});
  EXPECT_EQ(both.code, 2);
  // The folder is reported but not counted: the run speaks of one file, which was catalogued
  // already.
  EXPECT_NE(both.err.find("1 file: 0 listed, 1 unchanged, 0 removed"), std::string::npos) << both.err;
  // An unreadable entry is one of the files, not one more listed.
  c.Write("c/gone/x.qrk", QrkArchive(Members({"X"})));
  fs::remove(c.root + "/gone/x.qrk");
  // The link points nowhere, so the walk meets an entry that cannot be opened. The file of that
  // name is removed first, as a link cannot be created over it; writing it served to make the
  // folder.
  fs::create_symlink(c.root + "/nowhere", c.root + "/gone/x.qrk");
  const RunResult again = c.Index();
  // The six files are the five unchanged ones and the unreadable one, which is counted apart and
  // does not raise the number listed.
  EXPECT_NE(again.err.find("6 files: 0 listed, 5 unchanged, 0 removed; 0 archives and 0 items written, 1 unreadable"),
            std::string::npos)
      << again.err;
}

}  // namespace
}  // namespace bftest
