// HAP: a 14-byte archive header, then members: a lead byte, a 26-byte
// header, a NUL-terminated name, a few more bytes up to a start byte 0x15
// or 0x16 that opens the packed data. No state: the file position is the
// place in the walk.
//  archive: 0 signature 91 "3HF" | 4 rest[10]
//  member:  0 lead | 1 signature 8E "hJW" | 5 packed u32 | 9 fields[9]
//           | 18 attr | 19 dos time u32 | 23 unpacked u32 | 27 name, NUL
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "HAP",
                              .Description = "HAP (c) Hamarsoft",
                              .Packer = "HAP3.EXE",
                              .Unpacker = "PAH3.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "x",
                              .AddCmd = "a",
                              .MoveCmd = "a",
                              .DeleteCmd = "d",
                              .TestCmd = "t",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kArchiveHead = 14;
constexpr u32 kMemberHead = 27;  // the lead byte and the 26-byte header
constexpr u32 kNameMax = 78;

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<4> f;
  if (!f.Read(0, 4, h) || !f.Is(0, "\x91\x33HF")) return 0;
  SeekTo(u32(offset) + kArchiveHead, h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  const u32 size = GetFileSize(h);
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  // A lone lead byte may close the archive too.
  if (size - here == 1) return NoMoreItems;
  Fields<kMemberHead> f;
  if (!f.Read(0, kMemberHead, h) || !f.Is(1, "\x8EhJW")) return BadArchive;

  // The name (cut at 78; the rest of a longer one is passed over) and then
  // the bytes up to the start byte come in one scan, ending at the file end.
  ShortStr name;
  bool inName = true;
  const bool found = ScanBytes(size, h, [&](u8 c) {
    if (!inName) return c == 0x15 || c == 0x16;
    if (c == 0) {
      inName = false;
    } else {
      name.Append(char(c));
      inName = name.Len < kNameMax;
    }
    return false;
  });
  if (!found) return BadArchive;

  // The start byte is the first byte of the packed data.
  const u32 packed = f.U32(5);
  const u64 next = u64(GetFilePos(h)) - 1 + packed;
  if (!StepToNext(here, next, h)) return BadArchive;
  UseHostDelimiter(name, true);
  item->Name = MakeNameText(name);
  item->Attr = u8(f.U8(18) & ~0x02);
  item->DateTime = f.U32(19);
  item->UnpackedSize = f.U32(23);
  item->PackedSize = packed;
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Hap, kRow, Detect, GetItem, Close);

}  // namespace bf
