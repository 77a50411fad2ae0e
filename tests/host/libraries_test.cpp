// libarchive and SQLite are loaded on first use: a listing maps neither,
// and a library that is not there is named in the error.
#include <gtest/gtest.h>

#include <string>

#include "host/libraries.h"
#include "tests/support/run.h"

namespace bfhost {
namespace {

TEST(Libraries, LoadedOnFirstUseWithEveryFunction) {
  const ArchiveLibrary& a = Libarchive();
  EXPECT_EQ(&a, &Libarchive());  // once per process
  archive* r = a.archive_read_new();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(a.archive_read_free(r), ARCHIVE_OK);
  const SqliteLibrary& s = Sqlite();
  sqlite3* db = nullptr;
  ASSERT_EQ(s.sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(s.sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(s.sqlite3_close(db), SQLITE_OK);
}

TEST(Libraries, MissingLibraryOrFunctionIsNamed) {
  struct Case {
    const char* why;
    const char* name;
    const char* symbol;
    const char* says;
  } cases[] = {
      {"no such shared object", "libbasefmt-no-such-library.so.0", "archive_read_new",
       "libbasefmt-no-such-library.so.0"},
      {"a library without the function", "libarchive.so.13", "archive_no_such_function",
       "has no archive_no_such_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const char* names[] = {c.name, nullptr};
    const char* symbols[] = {c.symbol, nullptr};
    void* out[1] = {};
    try {
      LoadLibrary("the library", names, symbols, out);
      ADD_FAILURE() << "loaded";
    } catch (const LibraryMissing& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("the library ", 0), 0u) << e.what();
    }
  }
}

// A one-file listing pays for no library it does not use: the loader maps
// libarchive's dependencies (ICU among them) in milliseconds.
TEST(Libraries, TheListerNeedsNeitherAtStartUp) {
  if (!bftest::HaveProgram("readelf")) GTEST_SKIP() << "readelf is not installed";
  const bftest::RunResult r = bftest::RunCommand({"readelf", "-d", BASEFMT_CLI});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libarchive"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libsqlite3"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bfhost
