// The JSON contract shared by `basefmt list --json`, the Windows test host
// and the Python package: one object per archive, written as a stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/driver.h"
#include "host/names.h"
#include "host/text.h"

namespace bfhost {

// RapidJSON's writer places the commas and keeps the nesting; values that
// are laid out by hand (every item of a listing) go in behind that comma with
// one copy instead of a call per byte.
class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  using Writer::Writer;
  // Room for up to `max` bytes of one value of type `t`; EndRaw gives back
  // what was not used.
  char* BeginRaw(rapidjson::Type t, size_t max) {
    Prefix(t);
    return os_->Push(max);
  }
  void EndRaw(size_t max, size_t used) { os_->Pop(max - used); }
};

// A writer whose buffer is emptied into a FILE now and then, so a listing of
// any length streams in constant memory.
class JsonStream {
 public:
  explicit JsonStream(std::FILE* out) : out_(out), writer_(buffer_) {}
  ~JsonStream() { Flush(); }
  JsonWriter& w() { return writer_; }
  void FlushIfLarge() {
    if (buffer_.GetSize() >= 1 << 16) Flush();
  }
  void Flush();
  void Reset() { writer_.Reset(buffer_); }  // for the next top-level value (JSON Lines)
  void Newline();

 private:
  std::FILE* out_;
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
};

void WriteString(JsonWriter& w, const std::string& s);  // sanitised to UTF-8
// {"name":…,"path":…,"name_hex":…,"size":…,"packed":…,"dos_datetime":…,
//  "datetime":…,"attr":…} and "encrypted":true where the format marks it.
void WriteItem(JsonWriter& w, const Item& item, ArchiveNames& names);
void WriteItem(JsonWriter& w, const Item& item);  // `name` in CP437, delimiter '/'
void WriteItem(JsonWriter& w, const Item& item, const NameCharset& charset);

// {"file":…,"format":…,"offset":…,"items":[ … then …],"charset":…,"result":…};
// "charset" (the one the names were decoded with) when a format was found.
void WriteArchiveHead(JsonWriter& w, const std::string& file, const ListResult& r,
                      uint64_t offset);
// An archive inside a container: "member" after "file" gives the names
// that lead to it, one per level ("member_hex" too when one is not UTF-8).
void WriteArchiveHead(JsonWriter& w, const std::string& file, const std::vector<std::string>& member,
                      const ListResult& r, uint64_t offset);
void WriteMember(JsonWriter& w, const std::vector<std::string>& member);
// `error`: what went wrong with the file after it was listed (it changed
// while it was read), as "error" behind "result".
void WriteArchiveTail(JsonWriter& w, const ListResult& r, const ArchiveNames& names,
                      const std::string& error = "");
// {"file":…,"format":null,"error":…}
void WriteArchiveError(JsonWriter& w, const std::string& file, const std::string& error);
void WriteArchiveError(JsonWriter& w, const std::string& file, const std::vector<std::string>& member,
                       const std::string& error);
// {"file":…,"format":null,"skipped":…}: a folder the walk did not enter, and why
void WriteSkipped(JsonWriter& w, const std::string& file, const std::string& why);

// The error of a file that shrank while it was listed (FileData::Changed).
std::string ChangedWhileRead(const std::string& file);

// What a listing or scan of many files found, for its closing summary.
struct Summary {
  uint64_t Files = 0;         // files listed or scanned, unreadable ones included
  uint64_t Archives = 0;      // archives listed (scan: found)
  uint64_t Items = 0;
  uint64_t Unrecognised = 0;  // files no reader recognised (scan: with no archive), empty ones too
  uint64_t Empty = 0;         // of those, the files of 0 bytes (the text summary tells them apart)
  uint64_t NeedsListing = 0;  // archives of a listing-text reader, given no text
  uint64_t Damaged = 0;       // walks that ended with BadArchive or Endless
  uint64_t Errors = 0;        // files and directory entries that could not be read
  uint64_t Skipped = 0;       // folders not walked (links not followed, reached again)
  // --into: containers opened, members read, members that are neither an
  // archive nor a container, members skipped (too large, encrypted), and
  // what the containers' readers could not open (not damage).
  bool Into = false;
  uint64_t Containers = 0, Members = 0, OtherMembers = 0, MembersSkipped = 0, NotOpened = 0;
  std::map<std::string, uint64_t> PerFormat;  // archives by format tag

  void AddArchive(const ListResult& r);  // one archive (r.Fmt set)
  void Merge(const Summary& other);
};

// {"summary":true,"files":…,"archives":…,"formats":{"ZIP":…},"items":…,
//  "unrecognised":…,"needs_listing":…,"damaged":…,"errors":…,"skipped":…}, and
// under --into "containers", "members", "other_members", "members_skipped",
// "not_opened"
void WriteSummary(JsonWriter& w, const Summary& s);

}  // namespace bfhost
