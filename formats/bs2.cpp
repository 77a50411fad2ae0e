// BS2: BSArc v2. A chain of 33-byte member headers, each followed by its
// name and packed data; a 6-byte closing record ends the file.
//  0 lead[6] (D4 03 'S' 'B' in the first) | 16 dos time u32 | 20 unpacked u32
//  24 packed u32 | 32 name length u8 | 33 name ('/' or FF between directories)
#include "frame/format.h"
#include "frame/read.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "BS2",
                              .Description = "BSArc v2.xx (c) PhysTechSoft",
                              .Packer = "BSARC.EXE",
                              .Unpacker = "BSARC.EXE",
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

constexpr u32 kHead = 33;
constexpr u32 kClosing = 6;  // read like a header's lead bytes

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<4> f;
  if (!f.Read(0, 4, h) || f.U8(0) != 0xD4 || f.U8(1) != 0x03 || !f.Is(2, "SB")) return 0;
  SeekTo(u32(offset), h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  Fields<kHead> f;
  // One read for the closing record and a header alike: exactly six bytes
  // left are the closing record; any other short read is damage.
  const u32 got = ReadUpTo(f, kHead, h);
  if (got == kClosing) return NoMoreItems;
  if (got < kHead) return BadArchive;
  const u32 packed = f.U32(24), nameLen = f.U8(32);
  const u64 next = u64(here) + kHead + nameLen + packed;
  if (!NextHeaderOk(here, next)) return BadArchive;
  ShortStr name;
  ReadCountedName(name, nameLen, h);  // a name cut by the end of the file is not reported
  UseHostDelimiter(name, true);
  item->Name = MakeNameText(name);
  item->UnpackedSize = f.U32(20);
  item->PackedSize = packed;
  item->DateTime = f.U32(16);
  item->Attr = 0;
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Bs2, kRow, Detect, GetItem, Close);

}  // namespace bf
