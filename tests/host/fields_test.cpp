// Every writer and reader of an archive's and an item's fields against the
// one table of them (host/fields.h): the JSON writer, the CSV header, the
// catalogue's columns, the JSON Lines reader of `index --from-jsonl` with
// `find`'s objects, and the man page. A writer that leaves a field out, or
// a field added to the table alone, fails here.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/fields.h"
#include "host/json.h"
#include "host/module.h"
#include "host/names.h"
#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

using namespace bfhost;

// Checks what the program writes and stores against the field tables. Keys reduces a parsed JSON
// object to its member names and TableKeys reduces a table in the same way, so comparing two
// vectors catches a missing, extra or misplaced field. The JSON writers are called directly and
// their buffers parsed, while the CSV header, catalogue, find output and man page are reached by
// running the command line through RunCli. Indexed builds two catalogues of one collection, which
// the tests using it then only read.
std::vector<std::string> Keys(const rapidjson::Value& o) {
  std::vector<std::string> k;
  for (const auto& m : o.GetObject()) k.emplace_back(m.name.GetString());
  return k;
}

// With always set, rows whose field may be absent are left out, which gives the keys a plain
// object must have; without it each row counts. The table's order is kept either way, as callers
// compare whole vectors.
std::vector<std::string> TableKeys(const Field* f, size_t n, bool always) {
  std::vector<std::string> k;
  for (size_t i = 0; i < n; ++i)
    if (!always || f[i].Always) k.emplace_back(f[i].Key);
  return k;
}

// `keys` appear in the table, in the table's order.
void ExpectInTableOrder(const std::vector<std::string>& keys, const Field* f, size_t n,
                        const std::string& what) {
  // This index only moves forward, and that is what tests the order. Against a table a, b, c the
  // keys a, c pass, with b skipped; for c, a the first search stops at 2 and the second runs on to
  // 3, the table's size, and fails.
  size_t at = 0;
  for (const std::string& k : keys) {
    while (at < n && k != f[at].Key) ++at;
    EXPECT_LT(at, n) << what << ": \"" << k << "\" is not in the field table, or out of its order";
    // Once the table is used up each later key would fail too, so one report is enough.
    if (at == n) return;
  }
}

rapidjson::Document Parse(const std::string& s) {
  rapidjson::Document d;
  d.Parse(s.c_str(), s.size());
  // EXPECT rather than ASSERT: a failed ASSERT returns without a value, and this function has to
  // return a document.
  EXPECT_FALSE(d.HasParseError()) << s;
  return d;
}

TEST(FieldTable, TheJsonWriterWritesEveryItemFieldInTheTablesOrder) {
  const Format* zip = Module::Linked().find("ZIP");
  ASSERT_NE(zip, nullptr);
  // The attribute decides which keys are wanted. 0x20 has bit 0x02 clear, so !encrypted is true
  // and just the Always rows count; 0x22 has the bit set and the whole table is wanted.
  for (const bool encrypted : {false, true}) {
    Item it;
    it.HasName = true;
    it.Name = "DOCS/README.TXT";
    it.Size = 10;
    it.Packed = 7;
    it.DateTime = 0x1C8F6000;
    it.Attr = encrypted ? 0x22 : 0x20;  // ZIP's bit 0x02: encrypted
    rapidjson::StringBuffer b;
    JsonWriter w(b);
    ArchiveNames names(CharsetChoice{}, '/', zip);
    WriteItem(w, it, names);
    const rapidjson::Document d = Parse(b.GetString());
    // Every field of the table where it applies; the ones that always
    // apply without it.
    EXPECT_EQ(Keys(d), TableKeys(kItemFields, kItemFieldCount, !encrypted)) << b.GetString();
  }
}

TEST(FieldTable, ArchiveObjectsHoldTheTablesFieldsInItsOrder) {
  const Format* qrk = Module::Linked().find("QRK");
  ListResult r;
  r.Fmt = qrk;
  r.Result = Outcome::BadArchive;
  ArchiveNames names(CharsetChoice{}, '/', qrk);
  // Each call gets its own buffer and writer, so f has to write exactly one complete object or
  // Parse reports an error.
  const auto write = [&](auto&& f) {
    rapidjson::StringBuffer b;
    JsonWriter w(b);
    f(w);
    return Parse(std::string(b.GetString(), b.GetSize()));
  };
  // The two names, one with a byte 0xFF that is not valid UTF-8, the 7 and the closing message
  // bring out fields the plain object below lacks. Head and Tail go in this order, as together
  // they make one object.
  const rapidjson::Document whole = write([&](JsonWriter& w) {
    WriteArchiveHead(w, "f.qrk", {"CD.ISO", "\xFF.QRK"}, r, 7);
    WriteArchiveTail(w, r, names, "f.qrk: changed while it was read");
  });
  std::vector<std::string> all = TableKeys(kArchiveFields, kArchiveFieldCount, false);
  // This works by position: "skipped" has to stay the table's last row, or another key is dropped
  // and the comparison fails.
  all.pop_back();  // "skipped" stands for the rest in a folder not walked
  EXPECT_EQ(Keys(whole), all);
  const rapidjson::Document plain = write([&](JsonWriter& w) {
    WriteArchiveHead(w, "f.qrk", r, 0);
    WriteArchiveTail(w, r, names);
  });
  const std::vector<std::string> always = TableKeys(kArchiveFields, kArchiveFieldCount, true);
  std::vector<std::string> plainKeys = Keys(plain);
  // "charset" may be written here although it is not among the Always rows, so it is taken out
  // before comparing; if it is absent nothing is erased.
  plainKeys.erase(std::remove(plainKeys.begin(), plainKeys.end(), "charset"), plainKeys.end());
  EXPECT_EQ(plainKeys, always);
  ExpectInTableOrder(Keys(write([&](JsonWriter& w) { WriteArchiveError(w, "f", {"m"}, "e"); })),
                     kArchiveFields, kArchiveFieldCount, "error object");
  ExpectInTableOrder(Keys(write([&](JsonWriter& w) { WriteSkipped(w, "f", "why"); })),
                     kArchiveFields, kArchiveFieldCount, "skipped object");
}

TEST(FieldTable, TheCsvHeaderIsTheTablesCsvColumns) {
  const RunResult r = RunCli({"list", "--csv", BASEFMT_TEST_DATA "/hello.zip"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Archive columns come first, then item columns. The empty check leaves out the comma before the
  // very first key; the item loop can do without it because archive columns precede it.
  std::string want;
  for (size_t i = 0; i < kArchiveFieldCount; ++i)
    if (kArchiveFields[i].Csv) want += std::string(want.empty() ? "" : ",") + kArchiveFields[i].Key;
  for (size_t i = 0; i < kItemFieldCount; ++i)
    if (kItemFields[i].Csv) want += std::string(",") + kItemFields[i].Key;
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), want);
}

std::set<std::string> Columns(sqlite3* db, const char* table) {
  std::set<std::string> out;
  sqlite3_stmt* s = nullptr;
  const std::string sql = std::string("SELECT name FROM pragma_table_info('") + table + "')";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  // The text SQLite returns is valid only until the next step or finalize, so it is copied into
  // the set at once.
  while (sqlite3_step(s) == SQLITE_ROW)
    out.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  return out;
}

// One catalogue of a small collection, indexed once by walking and once
// from `list --jsonl` lines.
struct Indexed : TempTree {
  // Path belongs to the base TempTree, which is constructed before these members, so their
  // initialisers may call it.
  std::string walked = Path("walked.sqlite"), loaded = Path("loaded.sqlite");
  std::string listing;
  Indexed() {
    Write("c/a.qrk", QrkArchive({{"DOCS/README.TXT", std::vector<u8>(5, 'x')},
                                 {"SETUP.EXE", std::vector<u8>(9, 'y'), 0x1C8F6000}}));
    Write("c/b.hap", HapArchive({{"KEEN.EXE", std::vector<u8>(3, 'z')}}));
    EXPECT_EQ(RunCli({"index", "-r", Path("c"), "--db", walked}).code, 0);
    // The same folder is indexed and listed, and the lines go unchanged into a part file, so both
    // catalogues describe the same three items.
    listing = RunCli({"list", "-r", "--jsonl", Path("c")}).out;
    Write("parts/part-00000.jsonl", listing);
    EXPECT_EQ(RunCli({"index", "--from-jsonl", Path("parts"), "--db", loaded}).code, 0);
  }
};

TEST(FieldTable, TheCataloguesColumnsAreTheTablesColumns) {
  const Indexed x;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(x.walked.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::set<std::string> items = Columns(db, "items"), archives = Columns(db, "archives");
  sqlite3_close(db);
  // Rows with a null Column are passed over. The check runs one way: the catalogue may have
  // columns that no row names.
  for (size_t i = 0; i < kItemFieldCount; ++i)
    if (kItemFields[i].Column)
      EXPECT_TRUE(items.count(kItemFields[i].Column)) << "items." << kItemFields[i].Column;
  for (size_t i = 0; i < kArchiveFieldCount; ++i)
    if (kArchiveFields[i].Column)
      EXPECT_TRUE(archives.count(kArchiveFields[i].Column)) << "archives." << kArchiveFields[i].Column;
}

// What list wrote, read back by `index --from-jsonl` and written by `find`:
// every item field of the table, with list's values, whichever way the
// catalogue was made.
TEST(FieldTable, FindGivesEveryItemFieldAsListWroteIt) {
  const Indexed x;
  std::vector<std::string> listed;
  for (size_t at = 0; at < x.listing.size();) {
    const size_t nl = x.listing.find('\n', at);
    const rapidjson::Document d = Parse(x.listing.substr(at, nl - at));
    at = nl + 1;
    for (const auto& it : d["items"].GetArray()) {
      std::string row;
      // Each item becomes one string with a Key=value; piece per table row, and - for an absent
      // member, so a lost field differs from one that is present.
      for (size_t i = 0; i < kItemFieldCount; ++i) {
        const auto m = it.FindMember(kItemFields[i].Key);
        row += std::string(kItemFields[i].Key) + "=";
        if (m == it.MemberEnd()) row += "-";
        else if (m->value.IsString()) row += m->value.GetString();
        else if (m->value.IsUint()) row += std::to_string(m->value.GetUint());
        else if (m->value.IsBool()) row += m->value.GetBool() ? "true" : "false";
        row += ";";
      }
      listed.push_back(row);
    }
  }
  // Two items in a.qrk and one in b.hap. Without this count two empty lists would compare equal
  // below.
  ASSERT_EQ(listed.size(), 3u);
  for (const std::string& db : {x.walked, x.loaded}) {
    const RunResult f = RunCli({"find", "--jsonl", "--db", db, "*"});
    ASSERT_EQ(f.code, 0) << f.err;
    std::vector<std::string> found;
    for (size_t at = 0; at < f.out.size();) {
      const size_t nl = f.out.find('\n', at);
      // Here a line is one item with its fields at the top level, where list nests items in an
      // array per archive, so the document itself is searched.
      const rapidjson::Document d = Parse(f.out.substr(at, nl - at));
      at = nl + 1;
      std::string row;
      for (size_t i = 0; i < kItemFieldCount; ++i) {
        const auto m = d.FindMember(kItemFields[i].Key);
        row += std::string(kItemFields[i].Key) + "=";
        if (m == d.MemberEnd()) {
          EXPECT_FALSE(kItemFields[i].Always) << kItemFields[i].Key << " missing from find";
          row += "-";
        } else if (m->value.IsString()) {
          row += m->value.GetString();
        } else if (m->value.IsUint()) {
          row += std::to_string(m->value.GetUint());
        } else if (m->value.IsBool()) {
          row += m->value.GetBool() ? "true" : "false";
        }
        row += ";";
      }
      found.push_back(row);
    }
    // Comparing vectors also holds find to list's order of items, for both catalogues.
    EXPECT_EQ(found, listed) << db;
  }
}

TEST(FieldTable, TheManPageDescribesEveryField) {
  const RunResult man = RunCli({"generate", "man"});
  ASSERT_EQ(man.code, 0);
  // The text looked for is a .TP entry with the bold key alone on its line. The \fR right after
  // the key keeps an entry for abc from passing for a key ab.
  for (const auto& [fields, n] : {std::pair<const Field*, size_t>{kArchiveFields, kArchiveFieldCount},
                                  std::pair<const Field*, size_t>{kItemFields, kItemFieldCount}})
    for (size_t i = 0; i < n; ++i)
      EXPECT_NE(man.out.find(std::string(".TP\n\\fB") + fields[i].Key + "\\fR\n"), std::string::npos)
          << fields[i].Key;
}

}  // namespace
}  // namespace bftest
