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
  bool ascii = true;
  for (const char c : s) ascii &= u8(c) < 0x80;
  if (ascii) {  // most names and every key: valid as they are
    w.String(s.data(), rapidjson::SizeType(s.size()));
    return;
  }
  const std::string clean = SanitizeUtf8(s);
  w.String(clean.data(), rapidjson::SizeType(clean.size()));
}

void WriteItem(JsonWriter& w, const Item& item) { WriteItem(w, item, NameCharset{}); }

void WriteItem(JsonWriter& w, const Item& item, const NameCharset& charset) {
  w.StartObject();
  w.Key("name");
  if (item.HasName) WriteString(w, charset.Decode(item.Name));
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
  ListJsonDocument(module, files, base, out, report, NameCharset{});
}

void ListJsonDocument(const Module& module, const std::vector<std::string>& files,
                      const ListRequest& base, std::FILE* out,
                      const std::function<void(const FileReport&)>& report,
                      const NameCharset& charset) {
  JsonStream js(out);
  JsonWriter& w = js.w();
  w.StartObject();
  w.Key("charset");
  w.String(charset.Name);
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
      WriteItem(w, it, charset);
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

void Summary::AddArchive(const ListResult& r) {
  ++Archives;
  Items += r.Items;
  if (r.Fmt) ++PerFormat[r.Fmt->Tag];
  if (r.Result == Outcome::NeedsListing) ++NeedsListing;
  if (r.Result == Outcome::BadArchive || r.Result == Outcome::Endless) ++Damaged;
}

void Summary::Merge(const Summary& o) {
  Files += o.Files;
  Archives += o.Archives;
  Items += o.Items;
  Unrecognised += o.Unrecognised;
  NeedsListing += o.NeedsListing;
  Damaged += o.Damaged;
  Errors += o.Errors;
  for (const auto& [tag, n] : o.PerFormat) PerFormat[tag] += n;
}

void WriteSummary(JsonWriter& w, const Summary& s) {
  w.StartObject();
  w.Key("summary");
  w.Bool(true);
  w.Key("files");
  w.Uint64(s.Files);
  w.Key("archives");
  w.Uint64(s.Archives);
  w.Key("formats");
  w.StartObject();
  for (const auto& [tag, n] : s.PerFormat) {
    WriteString(w, tag);
    w.Uint64(n);
  }
  w.EndObject();
  w.Key("items");
  w.Uint64(s.Items);
  w.Key("unrecognised");
  w.Uint64(s.Unrecognised);
  w.Key("needs_listing");
  w.Uint64(s.NeedsListing);
  w.Key("damaged");
  w.Uint64(s.Damaged);
  w.Key("errors");
  w.Uint64(s.Errors);
  w.EndObject();
}

}  // namespace bfhost
