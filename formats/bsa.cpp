// BSA: BSArc v1. A chain of 23-byte member headers, each followed by its name
// and packed size + 1 bytes; the first header without the mark ends it.
//  0 lead u8 | 1 mark 00 AE | 3 kind 0 or 7 | 4 packed u32 | 8 unpacked u32
//  12 dos time u32 | 22 name length u8 | 23 name ('/' or FF between directories)
#include "frame/format.h"
#include "frame/read.h"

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
constexpr u32 kMark = 4;  // lead byte, 00 AE, kind

template <u32 N>
bool HasMark(const Fields<N>& f) {
  return f.U8(1) == 0x00 && f.U8(2) == 0xAE && (f.U8(3) == 0 || f.U8(3) == 7);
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
  Fields<kHead> f;
  const u32 got = ReadUpTo(f, kHead, h);
  // No end record: the end of the file, or bytes without the mark, end the
  // listing. Bytes missing at the end of the file read as zeros here.
  if (!HasMark(f)) return NoMoreItems;
  if (got < kHead) return BadArchive;
  const u32 packed = f.U32(4), nameLen = f.U8(22);
  // The data runs one byte longer than its packed size.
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
