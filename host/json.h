// The JSON contract shared by `basefmt list --json`, the Windows test host
// and the Python package: one object per archive, written as a stream.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/driver.h"

namespace bfhost {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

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
void WriteItem(JsonWriter& w, const Item& item);

// {"file":…,"format":…,"offset":…,"items":[ … then …],"result":…}
void WriteArchiveHead(JsonWriter& w, const std::string& file, const ListResult& r, i32 offset);
void WriteArchiveTail(JsonWriter& w, const ListResult& r);
// {"file":…,"format":null,"error":…}
void WriteArchiveError(JsonWriter& w, const std::string& file, const std::string& error);

// What happened to one file of a listing.
struct FileReport {
  std::string File;
  ListResult Result;  // Fmt null and Error set when the file could not be read
  std::string Error;
};

// Lists the files as one JSON document {"charset":"CP437","archives":[…]}
// on `out`, streaming each item as it comes; `report` hears of every file.
void ListJsonDocument(const Module& module, const std::vector<std::string>& files,
                      const ListRequest& base, std::FILE* out,
                      const std::function<void(const FileReport&)>& report);

}  // namespace bfhost
