// BSA: BSArc v1. Member headers one after another, each followed by its
// name, a 00 and the packed data; a single 00 where a header would begin
// ends the archive.
//  0 22 + name length u8 | 1 mark 00 AE | 3 method: 00 stored, 02 packed
//  4 packed u32 | 8 unpacked u32 | 12 dos time u32 | 16 sum u16 | 20 attr
//  22 name length u8 | 23 name ('/' or FF between directories) | 00 | data
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "BSA",
                              .Description = "BSArc v1.xx (c) PhysTechSoft",
                              .Packer = "BS2.EXE",
                              .Unpacker = "BS2.EXE",
                              .ExtractCmd = "-xy",
                              .ExtractPathsCmd = "-xy",
                              .AddCmd = "-ar",
                              .MoveCmd = "-am",
                              .DeleteCmd = "-D",
                              .PasswordSwitch = "-xg",
                              .TestCmd = "-t",
                              .SfxSwitch = "+s",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kHead = 23;
constexpr u32 kMark = 4;  // lead byte, 00 AE, method

// BS ARChiver 1.6 writes 00 for a stored member and 02 for a compressed
// one; 03 and 07 are taken too (file(1)'s magic takes them for this format).
template <u32 N>
bool HasMark(const Fields<N>& f) {
  const u8 method = f.U8(3);
  return f.U8(1) == 0x00 && f.U8(2) == 0xAE &&
         (method == 0 || method == 2 || method == 3 || method == 7);
}

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kMark> f;
  if (!f.Read(0, kMark, h) || !HasMark(f)) return 0;
  SeekTo(u32(offset), h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  // The final 00 may be missing: the end of the file ends the walk too.
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  Fields<kHead> f;
  const u32 got = ReadUpTo(f, kHead, h);
  if (got == 0) return BadArchive;
  // The mark first: a 234-byte name makes the lead byte 0 too.
  if (!HasMark(f)) return f.U8(0) == 0 ? NoMoreItems : BadArchive;  // the end byte, or damage
  if (got < kHead) return BadArchive;  // bytes missing at the end read as zeros
  const u32 packed = f.U32(4), nameLen = f.U8(22);
  // The name's closing 00 lies between the name and the data.
  const u64 next = u64(here) + kHead + nameLen + packed + 1;
  if (!NextHeaderOk(here, next)) return BadArchive;
  ShortStr name;
  ReadCountedName(name, nameLen, h);  // a name cut by the end of the file is not reported
  UseHostDelimiter(name, true);
  item->Name = MakeNameText(name);
  item->UnpackedSize = f.U32(8);
  item->PackedSize = packed;
  item->DateTime = f.U32(12);
  item->Attr = 0;
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Bsa, kRow, Detect, GetItem, Close);

}  // namespace bf
