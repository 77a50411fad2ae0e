// Zoo: a text header, then a chain of directory entries, each holding the
// absolute position of the next; an entry with an empty name ends it.
//  archive: "ZOO" text up to 1A | 2 bytes | tag DC A7 C4 FD | first entry u32
//  entry: 0 tag | 4 type | 5 method | 6 next u32 | 10 data u32 | 14 dos date u16
//         16 dos time u16 | 18 crc | 20 unpacked u32 | 24 packed u32
//         28 versions | 30 deleted u8 | 31 structure, comment | 38 name, NUL-ended, <= 78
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

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  // Deleted entries stay in the chain; each step moves forward, so the loop
  // ends.
  for (;;) {
    const u32 here = GetFilePos(h);
    // Zoo ends its chain with an entry of an empty name: the end of the
    // file before it is too early.
    if (const i32 end = WalkAt(here, WalkEnd::OwnEnd, h); end != kGoOn) return end;
    // The fixed fields and the longest name in one read, no further than the
    // file goes.
    Fields<kEntry + kNameMax> f;
    const u32 n = ReadUpTo(f, kEntry + kNameMax, h);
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
    UseHostDelimiter(name, true);
    // Real archives end with an entry whose next position is 0 and whose name
    // is empty: that end comes before the test that the chain moves on.
    if (name.Empty()) return NoMoreItems;
    const u32 next = f.U32(6);
    if (!NextHeaderOk(here, next)) return BadArchive;
    if (f.U8(30) != 0) {  // deleted: zoo's own listing leaves it out
      SeekTo(next, h);
      continue;
    }

    item->Name = MakeNameText(name);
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
