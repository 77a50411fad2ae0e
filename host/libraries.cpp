/*
 * Opens a shared object by trying its names in turn, resolves a list of symbols and copies the
 * pointers into a struct of typed function pointers. One X-macro yields both the symbol list and
 * the struct, so their order agrees. Each accessor keeps the result in a function-local static; a
 * throw leaves it unset, so the next call tries again.
 */
#include "host/libraries.h"

#include <dlfcn.h>

#include <cstring>
#include <iterator>

namespace bfhost {

void LoadLibrary(const char* what, const char* const* names, const char* const* symbols,
                 void** out) {
  void* handle = nullptr;
  std::string why;
  for (const char* const* n = names; *n && !handle; ++n) {
    handle = dlopen(*n, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Reading dlerror clears it, and it may return null, so the name stands in. Only the last
      // failed name's reason is kept.
      const char* e = dlerror();
      why = e ? e : *n;
    }
  }
  if (!handle) throw LibraryMissing(std::string(what) + " could not be loaded: " + why);
  for (size_t i = 0; symbols[i]; ++i) {
    out[i] = dlsym(handle, symbols[i]);
    if (!out[i])
      throw LibraryMissing(std::string(what) + " has no " + symbols[i] + " (too old?)");
  }
  // Kept loaded to the end of the process: its functions are in use.
}

namespace {

template <typename Library>
Library Load(const char* what, const char* const* names, const char* const* symbols) {
  constexpr size_t kCount = sizeof(Library) / sizeof(void*);
  void* found[kCount];
  LoadLibrary(what, names, symbols, found);
  Library lib;
  static_assert(sizeof lib == sizeof found);
  // Copying bytes fills the differently typed members without a cast for each; the struct must
  // therefore hold nothing but pointers.
  std::memcpy(static_cast<void*>(&lib), found, sizeof found);
  return lib;
}

#define BFHOST_NAME(f) #f,
constexpr const char* kArchiveSymbols[] = {BFHOST_ARCHIVE_FUNCTIONS(BFHOST_NAME) nullptr};
constexpr const char* kSqliteSymbols[] = {BFHOST_SQLITE_FUNCTIONS(BFHOST_NAME) nullptr};
#undef BFHOST_NAME

constexpr const char* kArchiveNames[] = {"libarchive.so.13", "libarchive.so", nullptr};
constexpr const char* kSqliteNames[] = {"libsqlite3.so.0", "libsqlite3.so", nullptr};

// The + 1 is the list's closing nullptr.
static_assert(sizeof(ArchiveLibrary) / sizeof(void*) + 1 == std::size(kArchiveSymbols));
static_assert(sizeof(SqliteLibrary) / sizeof(void*) + 1 == std::size(kSqliteSymbols));

}  // namespace

const ArchiveLibrary& Libarchive() {
  static const ArchiveLibrary lib = Load<ArchiveLibrary>("libarchive", kArchiveNames, kArchiveSymbols);
  return lib;
}

const SqliteLibrary& Sqlite() {
  static const SqliteLibrary lib = Load<SqliteLibrary>("SQLite", kSqliteNames, kSqliteSymbols);
  return lib;
}

}  // namespace bfhost
