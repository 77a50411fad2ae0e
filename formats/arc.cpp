// ARC/PAK: member headers back to back, each followed by its packed data;
// the two bytes 1A 00 end the archive.
//  0 mark 1A | 1 method, 0 = end | 2 name[13], NUL-ended when shorter
//  15 packed u32 | 19 dos date u16 | 21 dos time u16 | 23 crc u16
//  25 unpacked u32 (method 1, the oldest, has no such field: 25 bytes)
#include "frame/read.h"
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "ARC",
                              .Description = "Arc (c) NoGate Consulting",
                              .Packer = "PAK.EXE",
                              .Unpacker = "PAK.EXE",
                              .ExtractCmd = "E",
                              .ExtractPathsCmd = "E /WA",
                              .AddCmd = "A",
                              .MoveCmd = "A /M",
                              .DeleteCmd = "D",
                              .PasswordSwitch = "/G",
                              .TestCmd = "T",
                              .SfxSwitch = "/EXE",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kHead = 29;
constexpr u32 kOldHead = 25;  // method 1: stored, unpacked size = packed size
constexpr u32 kNameField = 13;

// Method 1 archives were written before the unpacked-size field existed;
// reading 29 bytes there would take 4 data bytes as header and lose the walk.
constexpr u32 HeaderSize(u8 method) { return method == 1 ? kOldHead : kHead; }

// The name of the first header must look like a DOS name: two characters
// or more, no control character before its NUL.
bool NameLooksRight(const Fields<kHead>& f) {
  for (u32 i = 0; i < kNameField; ++i) {
    const u8 c = f.U8(2 + i);
    if (c == 0) return i >= 2;
    if (c < 0x20) return false;
  }
  return true;  // 13 characters without a NUL
}

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kHead> f;
  const u32 n = ReadUpTo(f, kHead, h);
  // The method is tested too: 1A alone turns up in far too many files.
  if (n < 2 || f.U8(0) != 0x1A || f.U8(1) >= 20) return 0;
  const u32 len = HeaderSize(f.U8(1));
  if (n < len || !NameLooksRight(f)) return 0;
  if (f.U32(15) & 0x80000000u) return 0;
  if (len == kHead && (f.U32(25) & 0x80000000u)) return 0;
  SeekTo(u32(offset), h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (const i32 end = WalkAt(here, WalkEnd::OwnEnd, h); end != kGoOn) return end;
  Fields<kHead> f;
  const u32 n = ReadUpTo(f, kHead, h);
  // Running out of file before 1A 00 means the archive was cut: damage,
  // even where the missing bytes would have read as a method of 0.
  if (n < 2) return BadArchive;
  if (f.U8(1) == 0) return NoMoreItems;
  // A member header always starts with 1A; real archivers report anything
  // else as a bad header, so we stop there rather than guess.
  if (f.U8(0) != 0x1A) return BadArchive;
  const u32 len = HeaderSize(f.U8(1));
  if (n < len) return BadArchive;  // header cut by the end of the file
  const u32 packed = f.U32(15);
  const u64 next = u64(here) + len + packed;
  if (!NextHeaderOk(here, next)) return BadArchive;

  ShortStr name;
  name.Append(' ');  // every ARC name is listed behind one space
  f.CopyText(name, 2, kNameField);
  UseHostDelimiter(name);
  item->Name = MakeNameText(name);
  item->Attr = 0;
  item->UnpackedSize = len == kHead ? f.U32(25) : packed;
  item->PackedSize = packed;
  item->DateTime = u32(f.U16(19)) << 16 | f.U16(21);
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Arc, kRow, Detect, GetItem, Close);

}  // namespace bf
