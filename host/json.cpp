#include "host/json.h"

#include <algorithm>
#include <optional>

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

namespace {

// A key or value that needs no escaping, handed to the writer as it stands
// (the writer still places the commas and colons).
template <size_t N>
void Raw(JsonWriter& w, const char (&json)[N]) {
  w.RawValue(json, N - 1, rapidjson::kStringType);
}

bool IsAscii(const std::string& s) {
  for (const char c : s)
    if (u8(c) >= 0x80) return false;
  return true;
}

}  // namespace

void WriteItem(JsonWriter& w, const Item& item) { WriteItem(w, item, NameCharset{}); }

void WriteItem(JsonWriter& w, const Item& item, ArchiveNames& names) {
  w.StartObject();
  Raw(w, "\"name\"");
  std::string text;
  if (!item.HasName) {
    w.Null();
  } else if (IsAscii(item.Name)) {  // every code page maps ASCII to itself
    w.String(item.Name.data(), rapidjson::SizeType(item.Name.size()));
  } else {
    text = names.Text(item);  // valid UTF-8
    w.String(text.data(), rapidjson::SizeType(text.size()));
  }
  Raw(w, "\"path\"");
  if (!item.HasName) {
    w.Null();
  } else {
    const std::string path =
        NormalisedPath(text.empty() ? std::string_view(item.Name) : text, item.Attr,
                       names.Delimiter());
    w.String(path.data(), rapidjson::SizeType(path.size()));
  }
  Raw(w, "\"name_hex\"");
  char hex[2 + 2 * 256];
  const size_t n = std::min<size_t>(item.Name.size(), 256);
  hex[0] = '"';
  HexInto(std::string_view(item.Name).substr(0, n), hex + 1);
  hex[1 + 2 * n] = '"';
  if (item.Name.size() <= 256) w.RawValue(hex, 2 + 2 * n, rapidjson::kStringType);
  else WriteString(w, Hex(item.Name));  // longer names (CDDIR, INS, IS3)
  Raw(w, "\"size\"");
  w.Uint(item.Size);
  Raw(w, "\"packed\"");
  w.Uint(item.Packed);
  Raw(w, "\"dos_datetime\"");
  w.Uint(item.DateTime);
  Raw(w, "\"datetime\"");
  char iso[21];
  iso[0] = iso[20] = '"';
  if (DosDateTimeIsoInto(item.DateTime, iso + 1)) w.RawValue(iso, 21, rapidjson::kStringType);
  else w.Null();
  Raw(w, "\"attr\"");
  w.Uint(item.Attr);
  if (names.Encrypted(item)) {
    Raw(w, "\"encrypted\"");
    w.Bool(true);
  }
  w.EndObject();
}

void WriteItem(JsonWriter& w, const Item& item, const NameCharset& charset) {
  ArchiveNames names(CharsetChoice{false, charset}, '/', nullptr);
  WriteItem(w, item, names);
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

void WriteArchiveTail(JsonWriter& w, const ListResult& r, const ArchiveNames& names) {
  w.EndArray();
  if (r.Fmt) {
    w.Key("charset");
    w.String(names.Used().Name);
  }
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
                      const std::function<void(const FileReport&)>& report,
                      const CharsetChoice& charset) {
  JsonStream js(out);
  JsonWriter& w = js.w();
  w.StartObject();
  w.Key("charset");
  w.String(charset.Name());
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
    std::optional<ArchiveNames> names;
    ListCallbacks cb;
    cb.Detected = [&](const ListResult& r) {
      WriteArchiveHead(w, file, r, req.Offset);
      names.emplace(charset, req.Delimiter, r.Fmt, [&, fmt = r.Fmt] {
        ListRequest again = req;
        again.Only = fmt;
        return EveryNameUtf8(module, again);
      });
    };
    cb.OnItem = [&](const Item& it) {
      WriteItem(w, it, *names);
      js.FlushIfLarge();
    };
    rep.Result = ListArchive(module, req, cb);
    WriteArchiveTail(w, rep.Result, *names);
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
