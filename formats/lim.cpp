// LIM: Limit. An 8-byte archive header ("LM" 1A 08 00 ...), then blocks,
// each opened by a 2-byte tag and a 2-byte length (the block's bytes before
// any packed data, tag and length included):
//  33 C0 comment, text 00 (first, if any) | 80 D1 directory path, 00 ("" = root)
//  23 F1 entry: 21 fixed bytes, name 00, then packed data | 13 F8 end (length 5)
// Entry fixed bytes: 1 not 0 for a directory | 2 dos time u32 | 6 dos attr
//  8 method | 9 unpacked u32 | 13 packed u32 | 17 crc u32 | 21 name
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "LIM",
                              .Description = "Limit (c) Iselmar",
                              .Packer = "LIMIT.EXE",
                              .Unpacker = "LIMIT.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "e -p",
                              .AddCmd = "a",
                              .MoveCmd = "a",
                              .DeleteCmd = "Del",
                              .TestCmd = "t",
                              .Level0Switch = "-m0",
                              .Level1Switch = "-ms",
                              .Level2Switch = "-ms",
                              .Level3Switch = "-m1",
                              .Level4Switch = "-mx",
                              .Level5Switch = "-mx",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kArchiveHead = 8;
constexpr u32 kBlockHead = 4;
constexpr u32 kEndBlock = 5;
constexpr u32 kFileHead = kBlockHead + 21;
constexpr u32 kNameMax = 79;  // DOS names; a longer one is cut, the length word still steps
constexpr u8 kAttrDir = 0x10;
constexpr u32 kRead = kFileHead + kNameMax + 1;  // the most of a block GetItem looks at

template <u32 N>
bool IsTag(const Fields<N>& f, u8 a, u8 b) {
  return f.U8(0) == a && f.U8(1) == b;
}

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kArchiveHead + 2> f;  // the archive header and the first block's tag
  if (ReadUpTo(f, kArchiveHead + 2, h) < kArchiveHead + 2) return 0;
  if (!f.Is(0, "LM\x1A\x08") || f.U8(4) != 0) return 0;
  // LIMIT writes the root's directory block first, or a comment before it.
  const u8 a = f.U8(kArchiveHead), b = f.U8(kArchiveHead + 1);
  if (!(a == 0x80 && b == 0xD1) && !(a == 0x33 && b == 0xC0)) return 0;
  auto* dir = static_cast<ShortStr*>(MemAlloc(sizeof(ShortStr)));
  dir->Len = 0;
  *state = dir;
  SeekTo(u32(offset) + kArchiveHead, h);
  return 1;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  ShortStr& dir = *static_cast<ShortStr*>(state);
  // Blocks are walked by their length words; each moves at least 5 bytes on.
  for (;;) {
    const u32 here = GetFilePos(h);
    if (const i32 end = WalkAt(here, WalkEnd::OwnEnd, h); end != kGoOn) return end;
    Fields<kRead> f;  // a block's header, fixed bytes and name
    const u32 got = ReadUpTo(f, kRead, h);
    if (got < kBlockHead) return BadArchive;
    const u32 len = f.U16(2);
    // The end block is 13 F8 05 00 00: one without its last byte was cut.
    if (IsTag(f, 0x13, 0xF8) && len == kEndBlock) return got < kEndBlock ? BadArchive : NoMoreItems;
    const bool entry = IsTag(f, 0x23, 0xF1), path = IsTag(f, 0x80, 0xD1);
    if (!entry && !path && !IsTag(f, 0x33, 0xC0)) return BadArchive;
    // A block must hold its text's zero (and an entry its fixed bytes) and
    // lie within the file.
    const u32 textAt = entry ? kFileHead : kBlockHead;
    if (len < textAt + 1 || got < (len < kRead ? len : kRead)) return BadArchive;
    const u32 textMax = len - textAt - 1 < kNameMax ? len - textAt - 1 : kNameMax;
    if (path) {
      dir.Len = 0;
      f.CopyText(dir, textAt, textMax);  // kept as stored: no delimiter put in
    }
    // The attribute marks a directory entry; byte 1 is not 0 for one, but
    // has no fixed value (01, 7A).
    if (!entry || (f.U8(kBlockHead + 6) & kAttrDir)) {  // no item here
      if (!StepToNext(here, u64(here) + len, h)) return BadArchive;
      continue;
    }
    const u32 packed = f.U32(kBlockHead + 13);
    const u64 next = u64(here) + len + packed;
    if (!NextHeaderOk(here, next)) return BadArchive;
    ShortStr name;
    f.CopyText(name, textAt, textMax);
    UseHostDelimiter(name, true);
    ShortStr full;  // the delimiter goes in also at the top level
    full.Append(dir);
    full.Append(GetPathDelimiter());
    full.Append(name);
    item->Name = MakeNameText(full);
    item->UnpackedSize = f.U32(kBlockHead + 9);
    item->PackedSize = packed;
    item->DateTime = f.U32(kBlockHead + 2);
    item->Attr = 0;
    SeekTo(u32(next), h);
    return ItemOk;
  }
}

i32 BF_CALL Close(void** state) {
  MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Lim, kRow, Detect, GetItem, Close);

}  // namespace bf
