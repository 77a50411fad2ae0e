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

void ListJsonDocument(const Module& module, const std::vector<std::string>& files,
                      const ListRequest& base, std::FILE* out,
                      const std::function<void(const FileReport&)>& report) {
  JsonStream js(out);
  JsonWriter& w = js.w();
  w.StartObject();
  w.Key("charset");
  w.String("CP437");
  w.Key("archives");
  w.StartArray();
  for (const std::string& file : files) {
    FileReport rep;
    rep.File = file;
    ListRequest req = base;
    req.FileName = file;
    try {
      req.Archive = FileData::FromPath(file);
    } catch (const OpenError& e) {
      rep.Error = e.what();
      WriteArchiveError(w, file, rep.Error);
      if (report) report(rep);
      continue;
    }
    ListCallbacks cb;
    cb.Detected = [&](const ListResult& r) { WriteArchiveHead(w, file, r, req.Offset); };
    cb.OnItem = [&](const Item& it) {
      WriteItem(w, it);
      js.FlushIfLarge();
    };
    rep.Result = ListArchive(module, req, cb);
    WriteArchiveTail(w, rep.Result);
    if (report) report(rep);
  }
  w.EndArray();
  w.EndObject();
  js.Newline();
}

}  // namespace bfhost
