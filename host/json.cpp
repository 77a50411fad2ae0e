#include "host/json.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

// "00" to "99", so a number or a date takes one load per two digits.
struct DigitPairs {
  char d[200];
  constexpr DigitPairs() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = char('0' + i / 10);
      d[2 * i + 1] = char('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

inline char* Pair(char* p, unsigned v) {  // v < 100
  std::memcpy(p, kPairs.d + 2 * v, 2);
  return p + 2;
}

// From the bit width: 1233 / 4096 is just above log10(2), so the guess is
// the count or one short of it, and one compare settles which.
inline unsigned DigitCount(u32 v) {
  static constexpr u32 kPowers[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};
  const u32 w = v | 1;  // 0 has one digit too; no other count changes
  const unsigned guess = unsigned(std::bit_width(w)) * 1233 >> 12;
  return guess + (w >= kPowers[guess]);
}

// Laid out from its last digit back, straight into place.
inline char* Decimal(char* p, u32 v) {
  char* const end = p + DigitCount(v);
  char* t = end;
  while (v >= 100) {
    t -= 2;
    std::memcpy(t, kPairs.d + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    t -= 2;
    std::memcpy(t, kPairs.d + 2 * v, 2);
  } else {
    *--t = char('0' + v);
  }
  return end;
}

template <size_t N>
inline char* Put(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// Names are tested eight bytes at a time. In SpecialBytes a byte's top bit
// is set when the byte is one looked for; a borrow out of such a byte may
// set the bit of the next one up too, so the lowest flag is always a true
// one and the others only say "there is one".
constexpr u64 kOnes = 0x0101010101010101u;
constexpr u64 kHighs = 0x8080808080808080u;

inline u64 Word(const char* p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}

// Any byte below 0x20, a quote or a backslash. The quote and the backslash
// are found as zero bytes of w with them taken out; neither has its top
// bit set, so ~w stands for ~q and ~b.
inline u64 SpecialBytes(u64 w) {
  const u64 q = w ^ (kOnes * u8('"')), b = w ^ (kOnes * u8('\\'));
  return ((w - kOnes * 0x20) | (q - kOnes) | (b - kOnes)) & ~w & kHighs;
}

// 0xFF in each byte of w equal to c, 0 in the others (exact per byte: no
// carry crosses from one byte into the next).
inline u64 BytesEqual(u64 w, u8 c) {
  constexpr u64 kLows = 0x7F7F7F7F7F7F7F7Fu;
  const u64 x = w ^ (kOnes * c);
  const u64 nonzero = ((x & kLows) + kLows) | x;  // top bit set where x's byte is not 0
  return (~nonzero >> 7 & kOnes) * 0xFF;
}

bool NeedsEscape(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  u64 any = 0;
  if (n < 8) {
    for (; n; ++p, --n) any |= u8(*p) < 0x20 || *p == '"' || *p == '\\';
    return any != 0;
  }
  for (; n > 8; p += 8, n -= 8) any |= SpecialBytes(Word(p));
  any |= SpecialBytes(Word(p + n - 8));  // the last eight, some seen already
  return any != 0;
}

bool IsAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  u64 any = 0;
  if (n < 8) {
    for (; n; ++p, --n) any |= u8(*p);
    return (any & 0x80) == 0;
  }
  for (; n > 8; p += 8, n -= 8) any |= Word(p);
  any |= Word(p + n - 8);  // the last eight, some seen already
  return (any & kHighs) == 0;
}

// What follows the backslash of each byte's escape, 0 for a byte that
// stands as it is: RapidJSON's escapes, \" \\ \b \t \n \f \r, and \u00XX
// for the other control characters.
struct Escapes {
  char e[256];
  constexpr Escapes() : e() {
    for (int c = 0; c < 0x20; ++c) e[c] = 'u';
    e[u8('"')] = '"';
    e[u8('\\')] = '\\';
    e[u8('\b')] = 'b';
    e[u8('\t')] = 't';
    e[u8('\n')] = 'n';
    e[u8('\f')] = 'f';
    e[u8('\r')] = 'r';
  }
};
constexpr Escapes kEscapes;

// The bytes of `s`, each first mapped by `map` (byte by byte, and a word
// of eight at a time by `mapWord`), escaped; at most 6 * size. A word is
// stored whole, and the output moves on to its first byte that needs an
// escape (the lowest flagged byte of SpecialBytes is always a true one),
// which is then written; the last bytes short of a word go one by one.
template <class Map, class MapWord>
char* EscapedInto(char* p, std::string_view s, Map map, MapWord mapWord) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* q = s.data();
  const char* const end = q + s.size();
  const auto escape = [&](char c) {  // c needs one
    const char e = kEscapes.e[u8(c)];
    *p++ = '\\';
    *p++ = e;
    if (e == 'u') {
      p = Put(p, "00");
      *p++ = kHex[u8(c) >> 4];
      *p++ = kHex[u8(c) & 15];
    }
  };
  if constexpr (std::endian::native == std::endian::little) {  // the lowest byte comes first
    while (end - q >= 8) {
      const u64 w = mapWord(Word(q));
      std::memcpy(p, &w, 8);
      const u64 special = SpecialBytes(w);
      if (!special) {
        p += 8;
        q += 8;
        continue;
      }
      const unsigned plain = unsigned(std::countr_zero(special)) / 8;
      p += plain;
      q += plain;
      escape(char(w >> (8 * plain)));
      ++q;
    }
  }
  for (; q != end; ++q) {
    const char c = map(*q);
    if (kEscapes.e[u8(c)]) escape(c);
    else *p++ = c;
  }
  return p;
}

// A JSON string of `s` (valid UTF-8), escaped as RapidJSON escapes; at most
// 2 + 6 * size bytes.
char* QuotedInto(char* p, std::string_view s) {
  *p++ = '"';
  if (!NeedsEscape(s)) {  // most names
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  } else {
    p = EscapedInto(p, s, [](char c) { return c; }, [](u64 w) { return w; });
  }
  *p++ = '"';
  return p;
}

// Lower-case hex of every byte, two digits from one table entry.
struct HexPairs {
  char d[512];
  constexpr HexPairs() : d() {
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      d[2 * i] = digits[i >> 4];
      d[2 * i + 1] = digits[i & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

// Four bytes into eight hex digits at once: each byte's nibbles spread to
// a byte each (high nibble first), then '0' added, and 39 more to those
// above 9 (a nibble above 9 is one that 6 carries into bit 4).
inline u64 HexOfFour(u32 four) {
  const u64 x = four;
  const u64 spread = (x & 0xFF) | (x & 0xFF00) << 8 | (x & 0xFF0000) << 16 | (x & 0xFF000000) << 24;
  const u64 nibbles = (spread >> 4 & 0x000F000F000F000Fu) | (spread & 0x000F000F000F000Fu) << 8;
  const u64 above9 = (nibbles + 0x0606060606060606u) >> 4 & kOnes;
  return nibbles + 0x3030303030303030u + above9 * 39;
}

char* HexPairsInto(char* p, std::string_view bytes) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little)  // the digits' order in a word
    for (; i + 4 <= bytes.size(); i += 4, p += 8) {
      u32 four;
      std::memcpy(&four, bytes.data() + i, 4);
      const u64 hex = HexOfFour(four);
      std::memcpy(p, &hex, 8);
    }
  for (const char c : bytes.substr(i)) {
    std::memcpy(p, kHexPairs.d + 2 * u8(c), 2);
    p += 2;
  }
  return p;
}

// A JSON string of the normalised path of `text` (NormalisedPath), escaped
// like QuotedInto; at most 3 + 6 * size bytes.
char* PathQuotedInto(char* p, std::string_view text, u8 attr, char delimiter) {
  const bool asciiDelimiter = u8(delimiter) < 0x80;
  const auto slashed = [&](char c) {
    return c == '\\' || (asciiDelimiter && c == delimiter) ? '/' : c;
  };
  size_t from = !text.empty() && text[0] == ' ' ? 1 : 0;
  while (from < text.size() && slashed(text[from]) == '/') ++from;
  if (from == 0 && text.find('\\') == std::string_view::npos &&
      (!asciiDelimiter || delimiter == '/' || text.find(delimiter) == std::string_view::npos)) {
    p = QuotedInto(p, text);  // the usual name: already a path
    --p;
  } else {
    *p++ = '"';
    const u64 slash = kOnes * u8('/');
    const auto slashedWord = [&](u64 w) {
      const u64 hit = BytesEqual(w, '\\') | (asciiDelimiter ? BytesEqual(w, u8(delimiter)) : 0);
      return (w & ~hit) | (slash & hit);
    };
    p = EscapedInto(p, text.substr(from), slashed, slashedWord);
  }
  if ((attr & 0x10) && from < text.size() && slashed(text.back()) != '/') *p++ = '/';
  *p++ = '"';
  return p;
}

}  // namespace

void WriteItem(JsonWriter& w, const Item& item) { WriteItem(w, item, NameCharset{}); }

// The item is laid out by hand in the writer's buffer: this runs once per
// item of every listing, and a writer call per key and value cost several
// times the listing itself.
void WriteItem(JsonWriter& w, const Item& item, ArchiveNames& names) {
  std::string decoded;
  std::string_view name = item.Name;
  if (item.HasName && !IsAscii(name)) {  // every code page maps ASCII to itself
    decoded = names.Text(item);          // valid UTF-8
    name = decoded;
  }
  // Keys and punctuation, five numbers, a date, the name and its path
  // escaped, the name in hex.
  const size_t max = 200 + 12 * name.size() + 2 * item.Name.size();
  char* const start = w.BeginRaw(rapidjson::kObjectType, max);
  char* p = start;
  if (item.HasName) {
    p = Put(p, "{\"name\":");
    p = QuotedInto(p, name);
    p = Put(p, ",\"path\":");
    p = PathQuotedInto(p, name, item.Attr, names.Delimiter());
  } else {
    p = Put(p, "{\"name\":null,\"path\":null");
  }
  p = Put(p, ",\"name_hex\":\"");
  p = HexPairsInto(p, item.Name);
  p = Put(p, "\",\"size\":");
  p = Decimal(p, item.Size);
  p = Put(p, ",\"packed\":");
  p = Decimal(p, item.Packed);
  p = Put(p, ",\"dos_datetime\":");
  p = Decimal(p, item.DateTime);
  p = Put(p, ",\"datetime\":");
  if (const std::optional<DosDate> d = CheckedDosDate(item.DateTime)) {
    *p++ = '"';
    p = Pair(p, unsigned(d->Year / 100));
    p = Pair(p, unsigned(d->Year % 100));
    *p++ = '-';
    p = Pair(p, unsigned(d->Month));
    *p++ = '-';
    p = Pair(p, unsigned(d->Day));
    *p++ = 'T';
    p = Pair(p, unsigned(d->Hour));
    *p++ = ':';
    p = Pair(p, unsigned(d->Minute));
    *p++ = ':';
    p = Pair(p, unsigned(d->Second));
    *p++ = '"';
  } else {
    p = Put(p, "null");
  }
  p = Put(p, ",\"attr\":");
  p = Decimal(p, item.Attr);
  if (names.Encrypted(item)) p = Put(p, ",\"encrypted\":true");
  *p++ = '}';
  w.EndRaw(max, size_t(p - start));
}

void WriteItem(JsonWriter& w, const Item& item, const NameCharset& charset) {
  ArchiveNames names(CharsetChoice{false, charset}, '/', nullptr);
  WriteItem(w, item, names);
}

void WriteArchiveHead(JsonWriter& w, const std::string& file, const ListResult& r,
                      uint64_t offset) {
  WriteArchiveHead(w, file, {}, r, offset);
}

void WriteMember(JsonWriter& w, const std::vector<std::string>& member) {
  w.Key("member");
  w.StartArray();
  bool utf8 = true;
  for (const std::string& m : member) {
    WriteString(w, m);
    utf8 &= SanitizeUtf8(m) == m;
  }
  w.EndArray();
  if (utf8) return;
  w.Key("member_hex");
  w.StartArray();
  for (const std::string& m : member) WriteString(w, Hex(m));
  w.EndArray();
}

void WriteArchiveHead(JsonWriter& w, const std::string& file, const std::vector<std::string>& member,
                      const ListResult& r, uint64_t offset) {
  w.StartObject();
  w.Key("file");
  WriteString(w, file);
  if (!member.empty()) WriteMember(w, member);
  w.Key("format");
  if (r.Fmt) WriteString(w, r.Fmt->Tag);
  else w.Null();
  w.Key("offset");
  w.Uint64(offset);
  w.Key("items");
  w.StartArray();
}

void WriteArchiveTail(JsonWriter& w, const ListResult& r, const ArchiveNames& names,
                      const std::string& error) {
  w.EndArray();
  if (r.Fmt) {
    w.Key("charset");
    w.String(names.Used().Name);
  }
  w.Key("result");
  if (const char* name = OutcomeName(r.Result)) w.String(name);
  else w.Null();
  if (!error.empty()) {
    w.Key("error");
    WriteString(w, error);
  }
  w.EndObject();
}

std::string ChangedWhileRead(const std::string& file) {
  return file + ": changed while it was read";
}

void WriteArchiveError(JsonWriter& w, const std::string& file, const std::string& error) {
  WriteArchiveError(w, file, {}, error);
}

void WriteArchiveError(JsonWriter& w, const std::string& file, const std::vector<std::string>& member,
                       const std::string& error) {
  w.StartObject();
  w.Key("file");
  WriteString(w, file);
  if (!member.empty()) WriteMember(w, member);
  w.Key("format");
  w.Null();
  w.Key("error");
  WriteString(w, error);
  w.EndObject();
}

void WriteSkipped(JsonWriter& w, const std::string& file, const std::string& why) {
  w.StartObject();
  w.Key("file");
  WriteString(w, file);
  w.Key("format");
  w.Null();
  w.Key("skipped");
  WriteString(w, why);
  w.EndObject();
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
  Empty += o.Empty;
  NeedsListing += o.NeedsListing;
  Damaged += o.Damaged;
  Errors += o.Errors;
  Into |= o.Into;
  Containers += o.Containers;
  Members += o.Members;
  OtherMembers += o.OtherMembers;
  MembersSkipped += o.MembersSkipped;
  NotOpened += o.NotOpened;
  Skipped += o.Skipped;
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
  w.Key("skipped");
  w.Uint64(s.Skipped);
  if (s.Into) {
    w.Key("containers");
    w.Uint64(s.Containers);
    w.Key("members");
    w.Uint64(s.Members);
    w.Key("other_members");
    w.Uint64(s.OtherMembers);
    w.Key("members_skipped");
    w.Uint64(s.MembersSkipped);
    w.Key("not_opened");
    w.Uint64(s.NotOpened);
  }
  w.EndObject();
}

}  // namespace bfhost
