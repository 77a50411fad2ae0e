#include "host/json.h"

#include "host/text.h"

namespace bfhost {

void JsonStream::Flush() {
  std::fwrite(buffer_.GetString(), 1, buffer_.GetSize(), out_);
  buffer_.Clear();
}

void JsonStream::Newline() {
  Flush();
  std::fputc('\n', out_);
}

void WriteString(JsonWriter& w, const std::string& s) {
  const std::string clean = SanitizeUtf8(s);
  w.String(clean.data(), rapidjson::SizeType(clean.size()));
}

void WriteItem(JsonWriter& w, const Item& item) {
  w.StartObject();
  w.Key("name");
  if (item.HasName) WriteString(w, Cp437ToUtf8(item.Name));
  else w.Null();
  w.Key("name_hex");
  WriteString(w, Hex(item.Name));
  w.Key("size");
  w.Uint(item.Size);
  w.Key("packed");
  w.Uint(item.Packed);
  w.Key("dos_datetime");
  w.Uint(item.DateTime);
  w.Key("datetime");
  if (const auto iso = DosDateTimeIso(item.DateTime)) WriteString(w, *iso);
  else w.Null();
  w.Key("attr");
  w.Uint(item.Attr);
  w.EndObject();
}

void WriteArchiveHead(JsonWriter& w, const std::string& file, const ListResult& r, i32 offset) {
  w.StartObject();
  w.Key("file");
  WriteString(w, file);
  w.Key("format");
  if (r.Fmt) WriteString(w, r.Fmt->Tag);
  else w.Null();
  w.Key("offset");
  w.Int(offset);
  w.Key("items");
  w.StartArray();
}

void WriteArchiveTail(JsonWriter& w, const ListResult& r) {
  w.EndArray();
  w.Key("result");
  if (const char* name = OutcomeName(r.Result)) w.String(name);
  else w.Null();
  w.EndObject();
}

void WriteArchiveError(JsonWriter& w, const std::string& file, const std::string& error) {
  w.StartObject();
  w.Key("file");
  WriteString(w, file);
  w.Key("format");
  w.Null();
  w.Key("error");
  WriteString(w, error);
  w.EndObject();
}

}  // namespace bfhost
