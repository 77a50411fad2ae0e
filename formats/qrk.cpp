// QRK: an 8-byte archive header, then entries one after another, each a
// 4-byte prefix whose last byte is the name length, the name, 17 bytes of
// fixed fields and the packed data. No state: the file position is the
// place in the walk.
//  archive: 0 signature 37 04 10 00 | 4 unused[4]
//  entry:   0 unused[3] | 3 name length L | 4 name[L], then from its end:
//           0 attr u16 | 2 dos time u32 | 6 unpacked u32 | 10 packed u32
//           | 14 unused[3]
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "QRK",
                              .Description = "Quark (c) Jorvane",
                              .Packer = "QuArk.EXE",
                              .Unpacker = "QuArk.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "x",
                              .AddCmd = "a",
                              .MoveCmd = "m",
                              .DeleteCmd = "d",
                              .PasswordSwitch = "-p",
                              .TestCmd = "t",
                              .RecurseSwitch = "-r",
                              .PathsSwitch = "-ep",
                              .Level2Switch = "-m3",
                              .Level3Switch = "-m1",
                              .Level5Switch = "-m5",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 1};

constexpr u32 kArchiveHead = 8;
constexpr u32 kPrefix = 4;
constexpr u32 kFixed = 17;
constexpr u32 kNameKept = 250;

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  const u32 at = u32(offset);
  SeekTo(at, h);
  Fields<kArchiveHead> f;
  f.Read(0, kArchiveHead, h);  // a short header is allowed: only the seek back is tested
  SeekTo(at, h);
  if (IoStatus(h) != 0) return 0;
  // The signature ends in a zero byte: it must come from the file, not
  // from the zeros a short read leaves in the buffer.
  if (u64(at) + 4 > GetFileSize(h) || !f.Is(0, "7\x04\x10") || f.U8(3) != 0) return 0;
  SeekTo(at + kArchiveHead, h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (here == 0) return NoMoreItems;
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  if (IoStatus(h) != 0) return BadArchive;  // the previous call's seek failed
  Fields<kPrefix> p;
  if (!p.Read(0, kPrefix, h)) return BadArchive;
  const u32 len = p.U8(3);
  if (len == 0) return BadArchive;
  // The whole stored name and the fixed fields behind it in one read; a
  // name longer than 250 bytes is kept to its first 250.
  Fields<255 + kFixed> f;
  if (!f.Read(0, len + kFixed, h)) return BadArchive;  // the entry is cut short
  const u32 packed = f.U32(len + 10);
  const u64 next = u64(GetFilePos(h)) + packed;
  if (!StepToNext(here, next, h)) return BadArchive;

  ShortStr name;
  f.CopyBytes(name, 0, len < kNameKept ? len : kNameKept);
  item->Attr = u8(f.U8(len) & ~0x02);
  if (item->Attr & 0x10) AppendDelimiter(name);
  item->Name = MakeNameText(name);
  item->DateTime = f.U32(len + 2);
  item->UnpackedSize = f.U32(len + 6);
  item->PackedSize = packed;
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Qrk, kRow, Detect, GetItem, Close);

}  // namespace bf
