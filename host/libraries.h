#pragma once
// libarchive and SQLite, loaded the first time a command needs them: a
// listing does not pay for mapping them and everything they pull in (ICU,
// libxml2, six compressors), which was most of a one-file listing's time.
#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace bfhost {

#define BFHOST_ARCHIVE_FUNCTIONS(X)                                                       \
  X(archive_read_new) X(archive_read_free) X(archive_read_support_format_tar)             \
  X(archive_read_support_format_cpio) X(archive_read_support_format_7zip)                  \
  X(archive_read_support_format_zip) X(archive_read_support_format_rar)                    \
  X(archive_read_support_format_rar5) X(archive_read_support_format_cab)                   \
  X(archive_read_support_format_lha) X(archive_read_support_format_iso9660)                \
  X(archive_read_support_format_raw) X(archive_read_support_filter_by_code)                \
  X(archive_format) X(archive_error_string) X(archive_errno) X(archive_read_set_callback_data) \
  X(archive_read_set_read_callback) X(archive_read_set_skip_callback)                      \
  X(archive_read_set_seek_callback) X(archive_read_open1) X(archive_read_next_header)      \
  X(archive_filter_count) X(archive_filter_code) X(archive_read_data)                      \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_pathname_utf8)       \
  X(archive_entry_pathname) X(archive_entry_is_data_encrypted)                             \
  X(archive_entry_is_metadata_encrypted) X(archive_entry_size_is_set) X(archive_entry_size)   \
  X(archive_read_append_filter) X(archive_read_data_block) X(archive_set_error)

#define BFHOST_SQLITE_FUNCTIONS(X)                                                        \
  X(sqlite3_errmsg) X(sqlite3_exec) X(sqlite3_free) X(sqlite3_prepare_v2)                 \
  X(sqlite3_finalize) X(sqlite3_bind_int64) X(sqlite3_bind_text) X(sqlite3_bind_blob)     \
  X(sqlite3_bind_null) X(sqlite3_step) X(sqlite3_reset) X(sqlite3_clear_bindings)         \
  X(sqlite3_column_int64) X(sqlite3_column_blob) X(sqlite3_column_bytes)                  \
  X(sqlite3_column_type) X(sqlite3_open_v2) X(sqlite3_close) X(sqlite3_busy_timeout)      \
  X(sqlite3_last_insert_rowid) X(sqlite3_db_filename) X(sqlite3_create_function_v2)      \
  X(sqlite3_value_blob) X(sqlite3_value_bytes) X(sqlite3_value_type) X(sqlite3_result_int)                     \
  X(sqlite3_get_auxdata) X(sqlite3_set_auxdata)

#define BFHOST_POINTER(f) decltype(&::f) f;
struct ArchiveLibrary {
  BFHOST_ARCHIVE_FUNCTIONS(BFHOST_POINTER)
};
struct SqliteLibrary {
  BFHOST_SQLITE_FUNCTIONS(BFHOST_POINTER)
};
#undef BFHOST_POINTER

// The library could not be loaded, or lacks a function: says which, and why.
struct LibraryMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Loaded once per process (thread-safe); throw LibraryMissing when the
// library is not there.
const ArchiveLibrary& Libarchive();
const SqliteLibrary& Sqlite();

// The shared object named first in `names` that loads, with every symbol in
// `symbols` (null-terminated) resolved into `out`, in order; throws
// LibraryMissing naming `what`.
void LoadLibrary(const char* what, const char* const* names, const char* const* symbols,
                 void** out);

}  // namespace bfhost
