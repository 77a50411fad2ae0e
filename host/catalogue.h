// The catalogue of a collection: one SQLite file with the files looked at,
// the archives found in them and every item, kept up to date run after run.
// Every statement binds its values; no name or pattern is ever part of the
// SQL text.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver.h"
#include "host/json.h"
#include "host/text.h"  // FoldCase

struct sqlite3;
struct sqlite3_stmt;

namespace bfhost {

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An item as the walk gave it, with its name as the JSON writes it.
struct ItemRecord {
  Item It;
  std::string Text;  // `name`: decoded with the archive's charset
  std::string Path;  // `path`: normalised
  bool Encrypted = false;
};

// One archive found in a file, with its items as the walk gave them.
struct ArchiveRecord {
  uint64_t Offset = 0;
  std::string Member;        // path inside a container; empty: the file itself
  std::string Format;        // tag; empty when nothing was recognised
  Outcome Result = Outcome::NotRecognised;
  uint64_t ItemCount = 0;
  std::string Charset;  // the one its names were decoded with
  std::vector<ItemRecord> Items;
};

// One file of the collection as one run saw it.
struct FileRecord {
  std::string Path;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  std::string Error;  // set when the file could not be read
  // The settings it was listed with ("charset=auto/CP437;scan=0"): a file listed
  // with others is listed again.
  std::string ListedWith;
  std::vector<ArchiveRecord> Archives;
};

// What a file looked like when it was catalogued.
struct KnownFile {
  int64_t Size = 0, MtimeNs = 0;
  bool Error = false;  // unreadable then: looked at again every run
  std::string ListedWith;
};

// The last part of a name after the delimiter '/'.
std::string_view BaseName(std::string_view name);

struct FindQuery {
  // Glob (host/glob.h) on the last part of the item's normalised path, or
  // on the whole path when it holds a '/'.
  std::string Pattern;
  bool Fts = false;     // Pattern is an FTS5 query on the names instead
  std::string Format;   // only archives of this tag
  bool Damaged = false;  // only archives whose walk broke or did not end
  std::string Before, After;  // ISO date prefixes: datetime < Before, >= After
};

struct FindRow {
  std::string Path;
  uint64_t Offset = 0;
  std::string Member, Format, Result;
  bool HasName = false;
  std::string Name;       // decoded (UTF-8)
  std::string ItemPath;   // normalised
  std::string NameBytes;  // the archive's bytes
  bool Encrypted = false;
  u32 Size = 0, Packed = 0, DosDateTime = 0;
  std::string DateTime;  // empty when the DOS value is no date
  u8 Attr = 0;
};

// The whole catalogue file. Not shared between threads.
class Catalogue {
 public:
  // Opens or creates the file and its schema; throws CatalogueError naming
  // the file. A database that is not a catalogue (its header's application
  // id and user version, or the schema of one made before they were set)
  // is refused and left as it is; so is a missing file when readOnly.
  explicit Catalogue(const std::string& path, bool readOnly = false);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  std::map<std::string, KnownFile> Known();

  void Begin();
  void Commit();
  // Replaces whatever the catalogue held for the file.
  void Put(const FileRecord& f);
  void Remove(const std::string& path);

  // Matching items in (path, offset, item order).
  void Find(const FindQuery& q, const std::function<void(const FindRow&)>& row);

  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  struct Statements;
  std::unique_ptr<Statements> st_;
};

// A prepared statement with bound values; finalised on destruction.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, std::string_view text);
  Statement& BindBlob(int i, std::string_view bytes);
  Statement& BindNull(int i);
  bool Step();  // true: a row is there
  void Reset();
  int64_t Int(int col) const;
  std::string Text(int col) const;
  bool IsNull(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

// Runs SQL without values (schema, pragmas).
void Exec(sqlite3* db, const char* sql);

}  // namespace bfhost
