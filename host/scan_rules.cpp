#include "host/scan_rules.h"

#include "host/format_facts.h"

#include <algorithm>
#include <cstring>

namespace bfhost {

const char* const kEndsHere = "ends here";
const char* const kNotAHeader = "not a header";

namespace {

u32 Le16(const u8* d) { return u32(d[0]) | u32(d[1]) << 8; }
u32 Le32(const u8* d) { return Le16(d) | Le16(d + 2) << 16; }

// ARC: 29-byte member headers behind the mark 1A, ended by 1A 00.

// A name as DOS keeps it: 1 to 8 characters, then a dot and up to 3 more;
// letters, digits and the punctuation DOS allows, and the accented letters
// of code page 437 (a national DOS lets users type them). No space, no
// comma, no box drawing: those are what chance bytes give.
bool DosNameByte(u8 b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  if (b >= 0x80 && b <= 0xA5) return true;
  return b != 0 && std::strchr("!#$%&'()-@^_`{}~", b) != nullptr;
}

bool DosName(const u8* n, size_t len) {
  size_t base = 0, ext = 0;
  bool dot = false;
  for (size_t i = 0; i < len; ++i) {
    if (n[i] == '.') {
      if (dot) return false;
      dot = true;
    } else if (!DosNameByte(n[i])) {
      return false;
    } else {
      ++(dot ? ext : base);
    }
  }
  return base >= 1 && base <= 8 && ext <= 3;
}

const char* ArcItem(HeaderView& h) {
  const u8* d = h.At;
  if (h.Left < 2 || h.Left < (d[1] == 1 ? 25u : 29u)) return nullptr;  // the reader judged the cut
  if (d[0] != 0x1A) return "no ARC mark (1A) where its header begins";
  // ARC and PAK write methods 1 (the earliest ARC's stored) to 11 (PAK's
  // distilled); later writers put comments and subdirectories (20 on)
  // behind a first member.
  const u8 m = d[1];
  if (!(m >= 1 && m <= 11) && !(h.Index > 1 && m >= 20 && m < 40))
    return "its ARC method is none an ARC writer uses";
  const u8* name = d + 2;
  const void* nul = std::memchr(name, 0, 13);
  if (!nul) return "its ARC name has no NUL";
  if (!DosName(name, size_t(static_cast<const u8*>(nul) - name)))
    return "its ARC name is no DOS file name";
  // Stored data is the data itself.
  if (m == 2 && Le32(d + 15) != Le32(d + 25)) return "stored, but its packed size is not its size";
  return nullptr;
}

uint64_t ArcEnd(const u8* d, uint64_t left) {
  return left >= 2 && d[0] == 0x1A && d[1] == 0 ? 2 : 0;
}

constexpr u32 kArcHead = 29, kArcOldHead = 25, kArcName = 13;
u32 ArcHeaderSize(u8 method) { return method == 1 ? kArcOldHead : kArcHead; }

QuickItem ArcFirstItem(const u8* d, uint64_t left, char delimiter, Item& it) {
  if (!ArcDetects(d, left)) return QuickItem::Ask;
  if (d[1] == 0) return QuickItem::NoItem;
  const u32 len = ArcHeaderSize(d[1]), packed = Le32(d + 15);
  it = {};
  it.HasName = true;
  it.Name = " ";  // the reader lists names behind a space
  for (u32 i = 0; i < kArcName && d[2 + i]; ++i)
    it.Name += d[2 + i] == '/' ? delimiter : char(d[2 + i]);
  it.Packed = packed;
  it.Size = len == kArcHead ? Le32(d + 25) : packed;  // the oldest header has no size of its own
  it.DateTime = Le16(d + 19) << 16 | Le16(d + 21);
  it.Pos = len;
  return QuickItem::Item;
}

// BSArc v1: the lead byte is 22 + the name length (byte 22) in every header
// BS ARChiver writes, and a 00 follows the name; a lone 00 ends the archive.
const char* BsaItem(HeaderView& h) {
  if (h.Left < 23) return nullptr;
  const u8* d = h.At;
  if (d[0] != 22 + d[22]) return "its BSArc lead byte is not 22 + its name length";
  if (h.Left > 23u + d[22] && d[23 + d[22]] != 0) return "no 00 behind its BSArc name";
  return nullptr;
}

uint64_t BsaEnd(const u8* d, uint64_t left) { return left >= 1 && d[0] == 0 ? 1 : 0; }

// HA: "HA", the member count (the reader ends at it), then the members.
const char* HaItem(HeaderView& h) {
  if (h.Left < 17) return nullptr;
  // HA's methods: 0 CPY (stored), 1 ASC, 2 HSC, 14 a directory.
  const u8 method = h.At[0] & 15;
  if (method != 0 && method != 1 && method != 2 && method != 14)
    return "its HA method is none HA uses";
  if (method == 0 && h.It->Packed != h.It->Size) return "stored, but its packed size is not its size";
  return nullptr;
}

// ZXZip as kept on PCs: a 17-byte Hobeta header (a TR-DOS file's name, type,
// start and length, its length in whole 256-byte sectors at 13 (low byte 0,
// then the sector count), a check sum), then the entries. The entries lie
// inside those sectors.
const char* ZxzStart(const u8* d, uint64_t left) {
  if (left < 17) return nullptr;
  if (d[13] != 0 || d[14] == 0) return "no Hobeta header before the ZXZip entries";
  if (Le16(d + 11) > 256u * d[14]) return "its Hobeta length does not fit its sectors";
  return nullptr;
}

const char* ZxzItem(HeaderView& h) {
  if (h.ArchiveLeft < 17) return nullptr;
  const uint64_t end = uint64_t(h.At - h.Archive) + 22 + h.It->Packed;
  if (end > 17 + 256u * h.Archive[14]) return "it lies beyond the sectors its Hobeta header gives";
  return nullptr;
}

// RAR from 1.5 on: typed blocks of at least 7 bytes; type 7B ends the
// archive, and a marker block (72) begins the next one. Where the block
// behind an item is none, the archive ended before: the reader would read
// the bytes behind it (a gap, the next archive) as further blocks.
bool NewRar(const u8* d, uint64_t left) {
  return left >= 7 && std::memcmp(d, "Rar!\x1A\x07\x00", 7) == 0;
}

const char* RarItem(HeaderView& h) {
  if (h.Index < 2 || !NewRar(h.Archive, h.ArchiveLeft)) return nullptr;
  // The blocks the reader passed over on its way to this file header.
  const u8* p = h.At;
  const u8* end = h.At + h.Left;
  while (p < h.Data && end - p >= 7) {
    const u8 type = p[2];
    const u32 size = Le16(p + 5);
    if (type == 0x74) return nullptr;
    h.End = p;
    if (type == 0x72) return kEndsHere;  // the next archive begins here
    if (type == 0x7B && size >= 7) {
      h.End = p + size;
      return kEndsHere;
    }
    if (size < 7 || type < 0x72 || type > 0x7B) return kNotAHeader;
    uint64_t step = size;
    if ((Le16(p + 3) & 0x8000) && end - p >= 11) step += Le32(p + 7);
    if (step >= uint64_t(end - p)) return nullptr;
    p += step;
  }
  return nullptr;
}

uint64_t RarEnd(const u8* d, uint64_t left) {
  return left >= 7 && d[2] == 0x7B && Le16(d + 5) >= 7 ? Le16(d + 5) : 0;
}

// Quark: entries of 3 bytes, the name's length, the name (counted: no NUL
// in it, as in any file name), then fixed fields and the data.
const char* QrkItem(HeaderView& h) {
  if (h.Left < 4) return nullptr;
  const u32 len = h.At[3];
  if (h.Left >= 4u + len && std::memchr(h.At + 4, 0, len))
    return "its counted Quark name holds a NUL byte";
  return nullptr;
}

// ZIP: the central directory follows every entry. A reader that searches
// for the next local header (behind an entry whose sizes follow its data)
// may find one of whatever lies behind the archive: an entry whose header
// lies past a central directory or end record is not this archive's.
bool HasBytes(const u8* from, const u8* to, const char* four) {
  for (const u8* p = from; p + 4 <= to; ++p) {
    p = static_cast<const u8*>(std::memchr(p, four[0], size_t(to - p) - 3));
    if (!p) return false;
    if (std::memcmp(p, four, 4) == 0) return true;
  }
  return false;
}

const char* ZipItem(HeaderView& h) {
  if (h.Index < 2) return nullptr;
  if (HasBytes(h.At, h.Data, "PK\x01\x02") || HasBytes(h.At, h.Data, "PK\x05\x06")) return kEndsHere;
  return nullptr;
}

constexpr FormatRules kRules[] = {
    {"ARC", true, nullptr, ArcItem, ArcEnd, ArcFirstItem},
    {"BSA", true, nullptr, BsaItem, BsaEnd},
    {"HA", true, nullptr, HaItem, nullptr},
    {"QRK", false, nullptr, QrkItem, nullptr},
    {"RAR", false, nullptr, RarItem, RarEnd},
    {"ZIP", false, nullptr, ZipItem, nullptr},
    {"ZXZ", true, ZxzStart, ZxzItem, nullptr},
};

// An archive copied to a FAT disk or a CD fills the rest of its last
// sector (and cluster) with zeros. A reader of a format that simply ends
// with the file reads them as a header and calls the archive damaged,
// although nothing of it is missing: there, and only there, the zeros end
// it. Sectors are 512 bytes (ISO's 2 KiB sectors and 2-4 KiB clusters are
// whole 512-byte sectors, and FAT's data area need not start on a 2 KiB
// boundary of the image), so zeros to the next 512-byte boundary are what
// every image shows. Data cut by the end of the copy and padded with zeros
// ends in those zeros: its last byte is 0, and that stays damage. Formats
// with their own end (a mark, a count, a directory) tell a cut from a
// whole archive themselves and are left to it.
constexpr uint64_t kSector = 512;

}  // namespace

bool ArcDetects(const u8* d, uint64_t left) {
  if (left < 2 || d[0] != 0x1A || d[1] >= 20) return false;
  const u32 len = ArcHeaderSize(d[1]);
  if (left < len) return false;
  bool named = true;  // 13 characters without a NUL pass
  for (u32 i = 0; i < kArcName; ++i) {
    const u8 c = d[2 + i];
    if (c == 0) {
      named = i >= 2;
      break;
    }
    if (c < 0x20) {
      named = false;
      break;
    }
  }
  if (!named || (Le32(d + 15) & 0x80000000u)) return false;
  return len != kArcHead || !(Le32(d + 25) & 0x80000000u);
}

bool SectorSlackAt(const char* tag, const u8* file, uint64_t size, uint64_t at) {
  const FormatFacts* facts = FactsFor(tag);
  if (!facts || !facts->EndsWithTheFile || at == 0 || at >= size || file[at - 1] == 0) return false;
  const uint64_t to = std::min(size, (at / kSector + 1) * kSector);
  for (uint64_t p = at; p < to; ++p)
    if (file[p] != 0) return false;
  return true;
}

const FormatRules* RulesFor(const char* tag) {
  for (const FormatRules& r : kRules)
    if (std::strcmp(r.Tag, tag) == 0) return &r;
  return nullptr;
}

const FormatRules* RulesFor(const char* tag, bool weak) {
  const FormatRules* r = RulesFor(tag);
  return r && (weak || !r->WeakOnly) ? r : nullptr;
}

}  // namespace bfhost
