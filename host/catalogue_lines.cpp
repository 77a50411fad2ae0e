/*
 * Turns one line of JSON listing output into the records the catalogue stores. ReadCatalogueLine
 * parses the line, sorts out those that describe no file, then fills in the file, its error or its
 * archive, and last the archive's items. The small helpers above it read one member each and give
 * a plain default when it is absent or of another type, so a malformed field costs its own value
 * and not the line.
 */
#include "host/catalogue_lines.h"

#include <rapidjson/document.h>

#include "host/container.h"
#include "host/names.h"

namespace bfhost {
namespace {

Outcome OutcomeFromName(const rapidjson::Value& v) {
  if (!v.IsString()) return Outcome::NotRecognised;
  const std::string_view s(v.GetString(), v.GetStringLength());
  if (s == "NoMoreItems") return Outcome::NoMoreItems;
  if (s == "BadArchive") return Outcome::BadArchive;
  if (s == "Endless") return Outcome::Endless;
  // Any other text lands here, so an unknown result name reads as NeedsListing, while a value that
  // is not text reads as NotRecognised.
  return Outcome::NeedsListing;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds letter case: 'A' (0x41) becomes 'a' (0x61) and gives 10.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return 0;  // only our own writer's hex is expected: anything else reads as 0
}

std::string Unhex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // Two digits make a byte: "4A6F" gives 0x4A, 0x6F, or "Jo". An odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(Nibble(hex[i]) << 4 | Nibble(hex[i + 1]));
  return out;
}

u32 U32Member(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  // IsUint refuses negative numbers, fractions and values above 4294967295; these read as 0, not
  // truncated.
  return m != o.MemberEnd() && m->value.IsUint() ? m->value.GetUint() : 0;
}

bool BoolMember(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  return m != o.MemberEnd() && m->value.IsBool() && m->value.GetBool();
}

std::string StringMember(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  return m != o.MemberEnd() && m->value.IsString()
             ? std::string(m->value.GetString(), m->value.GetStringLength())
             : std::string();
}

bool HasString(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  return m != o.MemberEnd() && m->value.IsString();
}

}  // namespace

CatalogueLine ReadCatalogueLine(std::string_view line, const std::string& charset) {
  CatalogueLine out;
  if (line.empty()) return out;
  rapidjson::Document d;
  d.Parse(line.data(), line.size());
  // The order matters: HasMember needs an object, and operator[] needs the member to exist.
  if (!d.HasParseError() && d.IsObject() && d.HasMember("skipped") && !d["skipped"].IsNull())
    return out;  // a folder not walked again (other lines may carry "skipped": null)
  if (d.HasParseError() || !d.IsObject() || !HasString(d, "file")) {
    if (!d.HasParseError() && d.IsObject() && d.HasMember("summary")) return out;
    out.What = CatalogueLine::Kind::NotArchive;
    return out;
  }
  out.What = CatalogueLine::Kind::File;
  out.File = StringMember(d, "file");
  // An error ends the reading here, so such a file carries no archive even if the line has a
  // format.
  if (HasString(d, "error")) {
    out.Error = StringMember(d, "error");
    return out;
  }
  if (!HasString(d, "format")) return out;
  const rapidjson::Value& v = d;
  ArchiveRecord& a = out.Archive.emplace();
  a.Format = StringMember(d, "format");
  const auto offset = v.FindMember("offset");
  a.Offset = offset != v.MemberEnd() && offset->value.IsUint64() ? offset->value.GetUint64() : 0;
  // The way inside containers: one name per level (`member_hex` holds
  // their exact bytes where one is not UTF-8); a plain text is one level.
  const auto member = v.FindMember("member");
  if (member != v.MemberEnd()) {
    const rapidjson::Value& m = member->value;
    const auto hexes = v.FindMember("member_hex");
    const rapidjson::Value* hex =
        hexes != v.MemberEnd() && hexes->value.IsArray() ? &hexes->value : nullptr;
    MemberPath levels;
    if (m.IsArray()) {
      for (rapidjson::SizeType k = 0; k < m.Size(); ++k) {
        // Hex wins over text at the same level: ["a","b"] with hex [null,"62FF"] gives "a" and the
        // bytes 62 FF. A level with neither is left out.
        if (hex && k < hex->Size() && (*hex)[k].IsString()) levels.push_back(Unhex((*hex)[k].GetString()));
        else if (m[k].IsString()) levels.emplace_back(m[k].GetString(), m[k].GetStringLength());
      }
    } else if (m.IsString()) {
      levels.emplace_back(m.GetString(), m.GetStringLength());
    }
    a.Member = MemberText(levels);
  }
  const auto result = v.FindMember("result");
  a.Result = result != v.MemberEnd() ? OutcomeFromName(result->value) : Outcome::NeedsListing;
  a.Charset = StringMember(d, "charset");
  if (a.Charset.empty()) a.Charset = charset;
  const auto items = v.FindMember("items");
  if (items != v.MemberEnd() && items->value.IsArray()) {
    for (const auto& o : items->value.GetArray()) {
      if (!o.IsObject()) continue;
      ItemRecord r;
      Item& it = r.It;
      it.HasName = HasString(o, "name");
      it.Name = Unhex(StringMember(o, "name_hex"));
      it.Size = U32Member(o, "size");
      it.Packed = U32Member(o, "packed");
      it.DateTime = U32Member(o, "dos_datetime");
      it.Attr = u8(U32Member(o, "attr"));
      r.Text = StringMember(o, "name");
      // A path that is present but not text stays empty; only an absent one is derived from the
      // name.
      r.Path = o.HasMember("path") ? StringMember(o, "path") : NormalisedPath(r.Text, it.Attr, '/');
      r.Encrypted = BoolMember(o, "encrypted");
      a.Items.push_back(std::move(r));
    }
  }
  // Counts the items kept, so entries skipped as non-objects are not included.
  a.ItemCount = a.Items.size();
  return out;
}

}  // namespace bfhost
