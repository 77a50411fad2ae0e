#include "host/names.h"

#include "host/format_facts.h"
#include "host/text.h"

#include <utility>

namespace bfhost {
namespace {

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (u8(c) >= 0x80) return false;
  return true;
}

}  // namespace

ArchiveNames::ArchiveNames(const CharsetChoice& choice, char delimiter, const Format* format,
                           std::function<bool()> everyNameUtf8)
    : used_(choice.Charset),
      decided_(!choice.Auto),
      delimiter_(delimiter),
      encryptedBit_(bfhost::MarksEncrypted(format)),
      everyNameUtf8_(std::move(everyNameUtf8)) {}

void ArchiveNames::Decide(std::string_view bytes) {
  decided_ = true;
  // A name of old code-page bytes is valid UTF-8 by chance only rarely, so
  // the second walk is paid almost only by archives that are UTF-8.
  if (IsValidUtf8(bytes) && (!everyNameUtf8_ || everyNameUtf8_())) used_ = kUtf8Names;
}

std::string ArchiveNames::Text(const Item& item, bool keepInvalidUtf8) {
  if (!item.HasName) return {};
  if (IsAscii(item.Name)) return item.Name;  // every charset maps ASCII to itself
  if (item.Utf8) {  // the entry's word is taken over the archive's choice
    declaredUtf8_ = true;
    return keepInvalidUtf8 ? item.Name : SanitizeUtf8(item.Name);
  }
  if (!decided_) Decide(item.Name);
  if (used_.Decode != SanitizeUtf8) codePage_ = true;
  if (keepInvalidUtf8 && used_.Decode == SanitizeUtf8) return item.Name;
  return used_.Decode(item.Name);
}

const NameCharset& ArchiveNames::Used() const {
  if (!declaredUtf8_) return used_;
  return codePage_ ? kMixedNames : kUtf8Names;
}

std::string ArchiveNames::Path(const Item& item, bool keepInvalidUtf8) {
  // ASCII is its own text: no copy of it is made first.
  if (item.HasName && IsAscii(item.Name)) return NormalisedPath(item.Name, item.Attr, delimiter_);
  return NormalisedPath(Text(item, keepInvalidUtf8), item.Attr, delimiter_);
}

std::string NormalisedPath(std::string_view text, u8 attr, char delimiter) {
  // A delimiter above ASCII was decoded with the name; only ASCII ones can
  // be told apart from the bytes of other characters here.
  const bool asciiDelimiter = u8(delimiter) < 0x80;
  const auto slashed = [&](char c) {
    return c == '\\' || (asciiDelimiter && c == delimiter) ? '/' : c;
  };
  // One leading space, then the slashes after it, are dropped.
  size_t from = !text.empty() && text[0] == ' ' ? 1 : 0;
  while (from < text.size() && slashed(text[from]) == '/') ++from;
  std::string p;
  p.reserve(text.size() - from + 1);
  for (const char c : text.substr(from)) p += slashed(c);
  if ((attr & 0x10) && !p.empty() && p.back() != '/') p += '/';
  return p;
}

bool MarksEncrypted(const Format* format) {
  if (!format) return false;
  const FormatFacts* f = FactsFor(format->Tag);
  return f && f->MarksEncrypted;
}

bool EveryNameUtf8(const Module& module, const ListRequest& request) {
  bool every = true;
  ListCallbacks cb;
  cb.OnItem = [&](const Item& it) {
    if (every && it.HasName && !it.Utf8 && !IsValidUtf8(it.Name)) every = false;
  };
  ListArchive(module, request, cb);
  return every;
}

bool DeclaresUtf8Name(const Format* format, const u8* window, u32 size, u32 from,
                      const FileData* file) {
  if (!format || format->Tag != "ZIP") return false;
  return ZipEntryDeclaresUtf8(window, size, from, file);
}

bool ZipEntryDeclaresUtf8(const u8* window, u32 size, u32 from, const FileData* file) {
  constexpr u32 kFlags = 6, kHead = 30;
  if (from >= size) return false;
  // Where the reader began the item: its local header, as a rule.
  if (size - from >= kHead && window[from] == 'P' && window[from + 1] == 'K' &&
      window[from + 2] == 3 && window[from + 3] == 4)
    return (window[from + kFlags + 1] & 0x08) != 0;
  constexpr std::string_view kLocal("PK\x03\x04", 4), kDescriptor("PK\x07\x08", 4);
  const std::string_view bytes(reinterpret_cast<const char*>(window), size);
  size_t at = from;
  const std::string_view here = bytes.substr(at, 4);
  if (here.substr(0, 2) != "PK" || here == kDescriptor) {
    const u8* four = reinterpret_cast<const u8*>(kLocal.data());
    const u8* local = file ? file->FindFour(window + from, window + size, four)
                           : FindFourBytes(window + from, window + size, four);
    if (!local) return false;
    at = size_t(local - window);
  }
  if (size - at < kHead) return false;  // the reader gives no item from a cut header
  const u32 flags = u32(window[at + kFlags]) | u32(window[at + kFlags + 1]) << 8;
  return (flags & 0x0800) != 0;
}

}  // namespace bfhost
