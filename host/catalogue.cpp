#include "host/catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "host/glob.h"
#include "host/libraries.h"
#include "host/text.h"

namespace bfhost {
namespace {

const SqliteLibrary& Sql() { return Sqlite(); }

// Version 2 (1 had no path_key). The full-text index is kept by Put, Remove and Commit, one
// statement a batch: a trigger per row would make FTS5 flush at each row's
// savepoint, which cost 60% of a run. Items carry the decoded name, the normalised path, the name's
// bytes, `name_key` (the path's last part) and `path_key` (the whole path),
// letter case folded, which the name queries use.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files(
  id       INTEGER PRIMARY KEY,
  path     TEXT NOT NULL UNIQUE,
  size     INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  listed_with TEXT NOT NULL,
  error    TEXT);
CREATE TABLE IF NOT EXISTS archives(
  id         INTEGER PRIMARY KEY,
  file_id    INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  offset     INTEGER NOT NULL,
  member     TEXT,
  format     TEXT NOT NULL,
  result     TEXT NOT NULL,
  item_count INTEGER NOT NULL,
  charset    TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS archives_file ON archives(file_id);
CREATE INDEX IF NOT EXISTS archives_format ON archives(format);
CREATE TABLE IF NOT EXISTS items(
  id           INTEGER PRIMARY KEY,
  archive_id   INTEGER NOT NULL REFERENCES archives(id) ON DELETE CASCADE,
  seq          INTEGER NOT NULL,
  name         TEXT,
  path         TEXT,
  name_bytes   BLOB,
  name_key     TEXT,
  path_key     TEXT,
  size         INTEGER NOT NULL,
  packed       INTEGER NOT NULL,
  dos_datetime INTEGER NOT NULL,
  datetime     TEXT,
  attr         INTEGER NOT NULL,
  encrypted    INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS items_archive ON items(archive_id, seq);
CREATE INDEX IF NOT EXISTS items_key ON items(name_key);
CREATE INDEX IF NOT EXISTS items_path_key ON items(path_key);
CREATE VIRTUAL TABLE IF NOT EXISTS items_fts USING fts5(name, content='items', content_rowid='id');
DROP TRIGGER IF EXISTS items_fts_insert;
DROP TRIGGER IF EXISTS items_fts_delete;
INSERT OR IGNORE INTO meta(key, value) VALUES ('schema', '2');
)sql";

// A catalogue says what it is in its header: this application id, and the
// schema's version as its user version ("bfmt").
constexpr int64_t kApplicationId = 0x62666D74;
constexpr int64_t kUserVersion = 2;

// The database a message is about, as SQLite opened it.
std::string DbName(sqlite3* db) {
  const char* f = db ? Sql().sqlite3_db_filename(db, "main") : nullptr;
  return f && *f ? f : "catalogue";
}

[[noreturn]] void Fail(sqlite3* db) {
  throw CatalogueError(DbName(db) + ": " + (db ? Sql().sqlite3_errmsg(db) : "out of memory"));
}

// bf_glob(pattern, text): the tool's one glob (host/glob.h), compiled once
// a statement.
void GlobFunction(sqlite3_context* ctx, int, sqlite3_value** v) {
  const auto text = [&](int i) {
    const char* p = static_cast<const char*>(Sql().sqlite3_value_blob(v[i]));
    return std::string_view(p ? p : "", size_t(Sql().sqlite3_value_bytes(v[i])));
  };
  if (Sql().sqlite3_value_type(v[1]) == SQLITE_NULL) {  // an item without a name
    Sql().sqlite3_result_int(ctx, 0);
    return;
  }
  if (const auto* glob = static_cast<const Glob*>(Sql().sqlite3_get_auxdata(ctx, 0))) {
    Sql().sqlite3_result_int(ctx, glob->Matches(text(1)));
    return;
  }
  auto* made = new Glob(text(0));
  Sql().sqlite3_result_int(ctx, made->Matches(text(1)));
  // SQLite owns it from here, and may free it at once.
  Sql().sqlite3_set_auxdata(ctx, 0, made, [](void* g) { delete static_cast<Glob*>(g); });
}


// The text before the first wildcard, and the smallest text above every
// text that starts with it (empty: none), for an index range.
std::pair<std::string, std::string> LiteralRange(const std::string& glob) {
  const size_t wild = glob.find_first_of("*?[");
  std::string lo = glob.substr(0, wild), hi = lo;
  while (!hi.empty() && u8(hi.back()) == 0xFF) hi.pop_back();
  // Raising the last byte gives the exclusive upper bound: "read*" yields "read" and "reae", and
  // "readme" sorts between them. A pattern that opens with a wildcard yields two empty texts,
  // which Find takes as no range.
  if (!hi.empty()) hi.back() = char(u8(hi.back()) + 1);
  return {lo, hi};
}

}  // namespace

std::string_view BaseName(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) return name;
  // A folder entry "DIR/" is named by its last part, "DIR".
  if (slash + 1 == name.size() && slash > 0) {
    // For "A/B/" the rest is "A/B" and the result "B". A lone "/" does not come here and gives an
    // empty name. The result is a view into the argument, which must outlive it.
    const std::string_view rest = name.substr(0, slash);
    const size_t before = rest.find_last_of('/');
    return before == std::string_view::npos ? rest : rest.substr(before + 1);
  }
  return name.substr(slash + 1);
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (Sql().sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string what = err ? err : "error";
    Sql().sqlite3_free(err);
    throw CatalogueError(DbName(db) + ": " + what);
  }
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (Sql().sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) Fail(db);
}
Statement::~Statement() { Sql().sqlite3_finalize(s_); }

Statement& Statement::Bind(int i, int64_t v) {
  Sql().sqlite3_bind_int64(s_, i, v);
  return *this;
}
Statement& Statement::Bind(int i, std::string_view t) {
  Sql().sqlite3_bind_text(s_, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::BindBlob(int i, std::string_view b) {
  Sql().sqlite3_bind_blob(s_, i, b.data(), int(b.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::BindNull(int i) {
  Sql().sqlite3_bind_null(s_, i);
  return *this;
}
bool Statement::Step() {
  const int rc = Sql().sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string what = Sql().sqlite3_errmsg(db_);
  Sql().sqlite3_reset(s_);
  throw CatalogueError(DbName(db_) + ": " + what);
}
void Statement::Reset() {
  Sql().sqlite3_reset(s_);
  Sql().sqlite3_clear_bindings(s_);
}
int64_t Statement::Int(int col) const { return Sql().sqlite3_column_int64(s_, col); }
std::string Statement::Text(int col) const {
  const void* p = Sql().sqlite3_column_blob(s_, col);
  const int n = Sql().sqlite3_column_bytes(s_, col);
  return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
}
bool Statement::IsNull(int col) const { return Sql().sqlite3_column_type(s_, col) == SQLITE_NULL; }

struct Catalogue::Statements {
  explicit Statements(sqlite3* db)
      : removeFile(db, "DELETE FROM files WHERE path = ?1"),
        // External-content FTS5 forgets a row only when told its old text;
        // rows of this batch (id >= ?2) are not in it yet.
        forgetNames(db,
                    "INSERT INTO items_fts(items_fts, rowid, name) SELECT 'delete', i.id, i.name "
                    "FROM items i JOIN archives a ON a.id = i.archive_id JOIN files f ON "
                    "f.id = a.file_id WHERE f.path = ?1 AND i.id < ?2"),
        indexNames(db, "INSERT INTO items_fts(rowid, name) SELECT id, name FROM items WHERE id >= ?1"),
        putFile(db, "INSERT INTO files(path, size, mtime_ns, listed_with, error) VALUES (?1, ?2, ?3, ?4, ?5)"),
        putArchive(db,
                   "INSERT INTO archives(file_id, offset, member, format, result, item_count, "
                   "charset) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
        putItem(db,
                "INSERT INTO items(archive_id, seq, name, path, name_bytes, name_key, size, packed, "
                "dos_datetime, datetime, attr, encrypted, path_key) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)") {}
  Statement removeFile, forgetNames, indexNames, putFile, putArchive, putItem;
  // INT64_MAX means that no item has been written in this batch: Remove's "id < ?2" then covers
  // the file's old rows and Commit has nothing to index.
  int64_t batchFirst = INT64_MAX;  // the first item id written since Begin
};

namespace {

// What the file at `path` is, told from its header and its schema by a
// connection that can change nothing (immutable: no lock, journal or -shm
// is made; read-only where a log must be read). Throws, naming the file, for anything but a catalogue of this
// version or a database that holds nothing.
enum class Kind { Empty, Catalogue };
Kind Identify(const std::string& path) {
  const std::string refused = path + ": not a basefmt catalogue";
  {
    char magic[16] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CatalogueError(path + ": " + std::strerror(errno));
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, "SQLite format 3", 16) != 0)
      throw CatalogueError(refused + " (not an SQLite database); left as it is");
  }
  std::string uri = "file:";
  for (const char c : path) {
    const u8 b = u8(c);
    if (std::isalnum(b) || b >= 0x80 || std::strchr("/-_.~", c)) {
      uri += c;
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", b);
      uri += esc;
    }
  }
  // A write-ahead log with pages in it (a run that was killed) is read
  // too, through a plain read-only connection.
  struct stat wal;
  const bool logged = stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
  uri += logged ? "?mode=ro" : "?immutable=1";
  sqlite3* db = nullptr;
  if (Sql().sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
    const std::string what = db ? Sql().sqlite3_errmsg(db) : "out of memory";
    Sql().sqlite3_close(db);
    throw CatalogueError(path + ": " + what);
  }
  struct Closer {
    sqlite3* db;
    ~Closer() { Sql().sqlite3_close(db); }
  } closer{db};
  try {
    const auto number = [&](const char* sql) {
      Statement s(db, sql);
      return s.Step() ? s.Int(0) : 0;
    };
    const int64_t app = number("PRAGMA application_id"), version = number("PRAGMA user_version");
    std::set<std::string> tables;
    Statement t(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (t.Step()) tables.insert(t.Text(0));
    if (app == kApplicationId) {
      if (version != kUserVersion)
        throw CatalogueError(path + ": a basefmt catalogue of another version (" + std::to_string(version) +
                             "); index into a new file");
      return Kind::Catalogue;
    }
    if (app == 0 && version == 0 && tables.empty()) return Kind::Empty;
    // Catalogues made before the header said so: the whole schema and its
    // version row.
    if (app == 0 && version == 0 && tables.count("meta") && tables.count("files") &&
        tables.count("archives") && tables.count("items") && tables.count("items_fts")) {
      Statement v(db, "SELECT value FROM meta WHERE key = 'schema'");
      if (v.Step() && v.Text(0) == "2") return Kind::Catalogue;
      throw CatalogueError(path + ": a basefmt catalogue of another version; index into a new file");
    }
    std::string some;
    size_t n = 0;
    for (const std::string& name : tables) {
      if (name.rfind("sqlite_", 0) == 0) continue;
      if (n++ < 3) some += (some.empty() ? "" : ", ") + name;
    }
    if (n > 3) some += ", ...";
    throw CatalogueError(refused + " (an SQLite database" + (some.empty() ? "" : " with tables " + some) +
                         "); left as it is");
  } catch (const CatalogueError& e) {
    // Statement errors name the URI; the file is named as it was given.
    const std::string what = e.what();
    if (what.rfind(path, 0) == 0) throw;
    const size_t colon = what.find(": ");
    throw CatalogueError(path + ": " + (colon == std::string::npos ? what : what.substr(colon + 2)));
  }
}

}  // namespace

Catalogue::Catalogue(const std::string& path, bool readOnly) : readOnly_(readOnly) {
  try {
    Sqlite();
  } catch (const LibraryMissing& e) {
    throw CatalogueError(e.what());
  }
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && (readOnly || errno != ENOENT))
    throw CatalogueError(path + ": " + (errno == ENOENT ? "no such catalogue" : std::strerror(errno)));
  if (exists && !S_ISREG(st.st_mode)) throw CatalogueError(path + ": not a basefmt catalogue (not a file)");
  // A file of no bytes holds nothing to lose: it becomes the catalogue.
  const bool fresh = !exists || st.st_size == 0 || Identify(path) == Kind::Empty;
  if (readOnly && fresh) throw CatalogueError(path + ": not a basefmt catalogue (an empty file)");

  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (Sql().sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string what = db_ ? Sql().sqlite3_errmsg(db_) : "out of memory";
    Sql().sqlite3_close(db_);
    db_ = nullptr;
    if (!exists) unlink(path.c_str());
    throw CatalogueError(path + ": " + what);
  }
  Sql().sqlite3_busy_timeout(db_, 5000);
  try {
    if (Sql().sqlite3_create_function_v2(db_, "bf_glob", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                         GlobFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(db_);
    Exec(db_, "PRAGMA foreign_keys = ON");
    if (!readOnly) {
      // WAL while the run goes on: a reader sees the last committed batch,
      // and a killed run leaves only whole batches. The destructor goes
      // back to a rollback journal, so the catalogue it leaves is one file
      // that reads on read-only media.
      Exec(db_, "PRAGMA journal_mode = WAL");
      Exec(db_, "PRAGMA synchronous = NORMAL");
      // The name index and the full-text index take inserts at random
      // places: with the default 2 MB page cache a large catalogue's run
      // spends its time re-reading pages. Memory is taken only as used.
      Exec(db_, "PRAGMA cache_size = -262144");
      Exec(db_, "BEGIN IMMEDIATE");
      Exec(db_, kSchema);
      Exec(db_, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
      Exec(db_, ("PRAGMA user_version = " + std::to_string(kUserVersion)).c_str());
      Exec(db_, "COMMIT");
      st_ = std::make_unique<Statements>(db_);
    }
    Statement s(db_, "SELECT value FROM meta WHERE key = 'schema'");
    if (!s.Step() || s.Text(0) != "2") throw CatalogueError(path + ": not a catalogue of this version");
  } catch (const CatalogueError& e) {
    const std::string shown = DbName(db_), what = e.what();
    st_.reset();
    Sql().sqlite3_close(db_);
    db_ = nullptr;
    if (!exists) {  // nothing of a catalogue that could not be made stays
      for (const char* end : {"", "-wal", "-shm", "-journal"}) unlink((path + end).c_str());
    }
    if (what.rfind(path, 0) == 0) throw;
    throw CatalogueError(what.rfind(shown + ": ", 0) == 0 ? path + what.substr(shown.size()) : path + ": " + what);
  }
}

Catalogue::~Catalogue() {
  st_.reset();
  // Back to a rollback journal (the WAL checkpointed and gone); should a
  // reader hold it, the catalogue stays in WAL until the next run ends.
  if (db_ && !readOnly_) Sql().sqlite3_exec(db_, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  Sql().sqlite3_close(db_);
}

std::map<std::string, KnownFile> Catalogue::Known() {
  std::map<std::string, KnownFile> known;
  Statement s(db_, "SELECT path, size, mtime_ns, error IS NOT NULL, listed_with FROM files");
  while (s.Step()) known[s.Text(0)] = {s.Int(1), s.Int(2), s.Int(3) != 0, s.Text(4)};
  return known;
}

void Catalogue::Begin() {
  // IMMEDIATE takes the write lock now, so a second writer is met here and not halfway through a
  // batch.
  Exec(db_, "BEGIN IMMEDIATE");
  st_->batchFirst = INT64_MAX;
}

void Catalogue::Commit() {
  if (st_->batchFirst != INT64_MAX) {
    // Runs before COMMIT, inside the same transaction, so the items and their full-text entries
    // become visible together.
    Statement& s = st_->indexNames;
    s.Bind(1, st_->batchFirst).Step();
    s.Reset();
    st_->batchFirst = INT64_MAX;
  }
  Exec(db_, "COMMIT");
}

void Catalogue::Remove(const std::string& path) {
  // Must come before the file's row is deleted: the statement reads the old names from items, and
  // the cascade takes those rows away.
  Statement& f = st_->forgetNames;
  f.Bind(1, path).Bind(2, st_->batchFirst).Step();
  f.Reset();
  Statement& s = st_->removeFile;
  s.Bind(1, path).Step();
  s.Reset();
}

void Catalogue::Put(const FileRecord& f) {
  // Clears the rows of an earlier listing; path is UNIQUE, so the insert below would otherwise
  // fail for a file already known.
  Remove(f.Path);
  Statement& pf = st_->putFile;
  pf.Bind(1, f.Path).Bind(2, f.Size).Bind(3, f.MtimeNs).Bind(4, f.ListedWith);
  // Known reports a file as failed when this column is not NULL, so an empty error must not be
  // stored as empty text.
  if (f.Error.empty()) pf.BindNull(5);
  else pf.Bind(5, f.Error);
  pf.Step();
  pf.Reset();
  // Read before the next insert, which would replace it; the archive rows need it as their
  // file_id.
  const int64_t fileId = Sql().sqlite3_last_insert_rowid(db_);
  for (const ArchiveRecord& a : f.Archives) {
    Statement& pa = st_->putArchive;
    pa.Bind(1, fileId).Bind(2, int64_t(a.Offset));
    if (a.Member.empty()) pa.BindNull(3);
    else pa.Bind(3, a.Member);
    pa.Bind(4, a.Format);
    const char* result = a.Result == Outcome::NeedsListing ? "NeedsListing" : OutcomeName(a.Result);
    // The result column is NOT NULL, so an outcome without a name is stored under this text.
    pa.Bind(5, result ? result : "NotRecognised");
    pa.Bind(6, int64_t(a.ItemCount)).Bind(7, a.Charset);
    pa.Step();
    pa.Reset();
    const int64_t archiveId = Sql().sqlite3_last_insert_rowid(db_);
    Statement& pi = st_->putItem;
    int64_t seq = 0;
    for (const ItemRecord& r : a.Items) {
      const Item& it = r.It;
      pi.Bind(1, archiveId).Bind(2, seq++);
      if (it.HasName) {
        // "Docs/READ.ME" gives the path key "docs/read.me" and the name key "read.me". Folding
        // leaves '/' alone, so the last part can be cut from the folded path.
        const std::string folded = FoldCase(r.Path);
        pi.Bind(3, r.Text).Bind(4, r.Path).BindBlob(5, it.Name).Bind(6, BaseName(folded));
        pi.Bind(13, folded);
      } else {
        // NULL keys keep a nameless item out of pattern queries: GLOB on NULL is not true, even
        // for "*".
        pi.BindNull(3).BindNull(4).BindNull(5).BindNull(6).BindNull(13);
      }
      pi.Bind(7, it.Size).Bind(8, it.Packed).Bind(9, it.DateTime);
      char iso[19];
      // The buffer has 19 characters and no terminating NUL, so the length is given. A date that
      // cannot be converted is stored as NULL, and such items drop out of queries with Before or
      // After.
      if (DosDateTimeIsoInto(it.DateTime, iso)) pi.Bind(10, std::string_view(iso, 19));
      else pi.BindNull(10);
      pi.Bind(11, it.Attr).Bind(12, r.Encrypted ? 1 : 0);
      pi.Step();
      pi.Reset();
      if (st_->batchFirst == INT64_MAX) st_->batchFirst = Sql().sqlite3_last_insert_rowid(db_);
    }
  }
}

void Catalogue::Find(const FindQuery& q, const std::function<void(const FindRow&)>& row) {
  // Fixed SQL fragments chosen by the query's shape; every value is bound.
  std::string sql =
      "SELECT f.path, a.offset, a.member, a.format, a.result, i.name, i.name_bytes, i.size, "
      "i.packed, i.dos_datetime, i.datetime, i.attr, i.path, i.encrypted "
      "FROM items i ";
  std::string key;
  std::pair<std::string, std::string> range;
  const char* column = q.Pattern.find('/') != std::string::npos ? "i.path_key" : "i.name_key";
  if (!q.Fts) {
    key = FoldCase(q.Pattern);
    range = LiteralRange(key);
  }
  // Where the names narrow the query, items come first (CROSS JOIN keeps
  // that order): the planner otherwise starts from a format's archives and
  // walks all their items.
  const bool itemsFirst = q.Fts || !range.first.empty();
  sql += itemsFirst ? "CROSS JOIN archives a ON a.id = i.archive_id CROSS JOIN files f ON f.id = a.file_id "
                    : "JOIN archives a ON a.id = i.archive_id JOIN files f ON f.id = a.file_id ";
  sql += "WHERE 1";
  if (q.Fts) {
    sql += " AND i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?1)";
  } else {
    sql += std::string(" AND bf_glob(?1, ") + column + ")";
    if (!range.first.empty()) sql += std::string(" AND ") + column + " >= ?2";
    if (!range.second.empty()) sql += std::string(" AND ") + column + " < ?3";
  }
  if (!q.Format.empty()) sql += " AND a.format = ?4";
  if (q.Damaged) sql += " AND a.result IN ('BadArchive', 'Endless')";
  if (!q.Before.empty()) sql += " AND i.datetime < ?5";
  if (!q.After.empty()) sql += " AND i.datetime >= ?6";
  sql += " ORDER BY f.path, a.offset, i.seq";
  Statement s(db_, sql.c_str());
  if (q.Fts) s.Bind(1, q.Pattern);
  else s.Bind(1, key);
  if (!q.Fts) {
    if (!range.first.empty()) s.Bind(2, range.first);
    if (!range.second.empty()) s.Bind(3, range.second);
  }
  if (!q.Format.empty()) s.Bind(4, q.Format);
  if (!q.Before.empty()) s.Bind(5, q.Before);
  if (!q.After.empty()) s.Bind(6, q.After);
  FindRow r;
  while (s.Step()) {
    r.Path = s.Text(0);
    r.Offset = uint64_t(s.Int(1));
    r.Member = s.Text(2);
    r.Format = s.Text(3);
    r.Result = s.Text(4);
    r.HasName = !s.IsNull(5);
    r.Name = s.Text(5);
    r.NameBytes = s.Text(6);
    r.Size = u32(s.Int(7));
    r.Packed = u32(s.Int(8));
    r.DosDateTime = u32(s.Int(9));
    r.DateTime = s.Text(10);
    r.Attr = u8(s.Int(11));
    r.ItemPath = s.Text(12);
    r.Encrypted = s.Int(13) != 0;
    row(r);
  }
}

}  // namespace bfhost
