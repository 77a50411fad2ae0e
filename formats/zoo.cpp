// Zoo: a text header, then a chain of directory entries, each holding the
// absolute position of the next; an entry with an empty name ends it.
//  archive: "ZOO" text up to 1A | 2 bytes | tag DC A7 C4 FD | first entry u32
//  entry: 0 tag | 4 type | 5 method | 6 next u32 | 10 data u32 | 14 dos date u16
//         16 dos time u16 | 18 crc | 20 unpacked u32 | 24 packed u32
//         28 versions | 30 deleted u8 | 31 structure, comment | 38 short name[13], NUL-ended
//  type 2 (zoo 2.x) goes on: 51 variable part's size u16 | 53 zone | 54 crc u16
//         56 variable part: long name length u8 | directory length u8 | long name
//         | directory (each NUL-ended inside its length; "" where zoo kept none) | ...
#include "frame/read.h"
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "ZOO",
                              .Description = "Zoo (c) Norvick",
                              .Packer = "ZOO.EXE",
                              .Unpacker = "ZOO.EXE",
                              .ExtractCmd = "eo",
                              .ExtractPathsCmd = "xo",
                              .AddCmd = "a",
                              .MoveCmd = "aE",
                              .DeleteCmd = "D",
                              .TestCmd = "eN",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kTag = 0xFDC4A7DC;
constexpr u32 kScan = 1024;            // header text bytes searched for its 1A
constexpr u32 kAfterText = 2 + 4 + 4;  // skipped word, tag, first entry
constexpr u32 kEntry = 38;             // fixed fields before the name
constexpr u32 kNameMax = 78;
constexpr u32 kShortField = 13;        // zoo's short-name field, NUL included
constexpr u32 kVarSize = 51, kVar = 56;
constexpr u32 kRead = kVar + 2 + 255 + 255;  // the most of an entry looked at

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<3> magic;
  if (!magic.Read(0, 3, h) || !magic.Is(0, "ZOO")) return 0;
  // The rest of the header in one read: the text up to its 1A (at most
  // 1024 bytes), then the skipped word, the tag and the first position.
  Fields<kScan + kAfterText> f;
  const u32 n = ReadUpTo(f, kScan + kAfterText, h);
  u32 after = kScan;  // no 1A in the text: reading goes on after 1024 bytes
  for (u32 i = 0; i < kScan && i < n; ++i) {
    if (f.U8(i) == 0x1A) {
      after = i + 1;
      break;
    }
  }
  if (after + 6 > n || f.U32(after + 2) != kTag) return 0;
  // The first position is absolute, not counted from the offset. A file
  // that ends before it gives 0, and the first GetItem finds no tag there.
  SeekTo(f.U32(after + 6), h);
  return 1;
}

// Bytes [at, at + max) up to the first NUL.
template <u32 N>
void TakeText(const Fields<N>& f, u32 at, u32 max, ShortStr& s) {
  for (u32 i = 0; i < max && f.U8(at + i); ++i) s.Append(char(f.U8(at + i)));
}

// What zoo v lists: the directory, '/', and the long name, where the entry
// keeps them (the short name stands in for a long one it lacks); '/' and FF
// as the host's delimiter. Only a zoo 2.x entry (type 2) whose short name
// ends inside its 13-byte field has its variable part there, and only the
// lengths that fit that part are taken. False when the file ends inside
// them: the entry was cut.
template <u32 N>
bool LongName(const Fields<N>& f, u32 n, const ShortStr& shortName, ShortStr& full) {
  ShortStr name, dir;
  u32 shortLen = 0;
  while (shortLen < kShortField && f.U8(kEntry + shortLen)) ++shortLen;
  const u32 varSize = f.U16(kVarSize);
  if (f.U8(4) == 2 && shortLen < kShortField && varSize >= 2) {
    if (n < kVar + 2) return false;
    const u32 nameLen = f.U8(kVar), dirLen = f.U8(kVar + 1);
    if (2 + nameLen + dirLen <= varSize) {
      if (n < kVar + 2 + nameLen + dirLen) return false;
      TakeText(f, kVar + 2, nameLen, name);
      TakeText(f, kVar + 2 + nameLen, dirLen, dir);
    }
  }
  if (name.Empty()) name.Append(shortName);
  UseHostDelimiter(dir, true);
  UseHostDelimiter(name, true);
  full.Append(dir);
  if (!dir.Empty()) AppendDelimiter(full);
  full.Append(name);  // cut at 255
  return true;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  // Deleted entries stay in the chain; each step moves forward, so the loop
  // ends.
  for (;;) {
    const u32 here = GetFilePos(h);
    // Zoo ends its chain with an entry of an empty name: the end of the
    // file before it is too early.
    if (const i32 end = WalkAt(here, WalkEnd::OwnEnd, h); end != kGoOn) return end;
    // The fixed fields, the names and the variable part in one read, no
    // further than the file goes.
    Fields<kRead> f;
    const u32 n = ReadUpTo(f, kRead, h);
    // An entry cut by the end of the file would list zeros, or end the
    // archive on an empty name as though it were whole.
    if (n < kEntry || f.U32(0) != kTag) return BadArchive;
    ShortStr name;
    for (u32 i = 0; i < kNameMax; ++i) {
      if (kEntry + i >= n) return BadArchive;  // the file ends inside the name
      const u8 c = f.U8(kEntry + i);
      if (c == 0) break;
      name.Append(char(c));
    }
    // Real archives end with an entry whose next position is 0 and whose name
    // is empty: that end comes before the test that the chain moves on.
    if (name.Empty()) return NoMoreItems;
    ShortStr full;
    if (!LongName(f, n, name, full)) return BadArchive;
    const u32 next = f.U32(6);
    if (!NextHeaderOk(here, next)) return BadArchive;
    if (f.U8(30) != 0) {  // deleted: zoo's own listing leaves it out
      SeekTo(next, h);
      continue;
    }

    item->Name = MakeNameText(full);
    item->Attr = 0;
    item->UnpackedSize = f.U32(20);
    item->PackedSize = f.U32(24);
    item->DateTime = u32(f.U16(14)) << 16 | f.U16(16);
    SeekTo(next, h);
    return ItemOk;
  }
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Zoo, kRow, Detect, GetItem, Close);

}  // namespace bf
