// ZXZ: ZXZip, files of the ZX Spectrum's disk system. A 17-byte leading
// header ("ZIP" at 8), then 22-byte entry headers, each followed by its data.
//  0 name[8] | 8 type letter | 9 start u16 (or two more extension letters)
//  11 length u16 | 13 sectors u8 | 14 packed u16 | 20 method u8 (0..3)
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "ZXZ",
                              .Description = "ZXZip (c) Osterly",
                              .Packer = "ZXZIP386.EXE",
                              .Unpacker = "ZXUNZIP.EXE",
                              .AddCmd = "-start8224",
                              .TestCmd = "-t",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 1};

constexpr u32 kLeadHead = 17;
constexpr u32 kHead = 22;
constexpr u32 kSector = 256;

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<11> f;
  // A file too short to hold "ZIP" at 8 is not taken.
  const bool found = ReadUpTo(f, 11, h) == 11 && f.Is(8, "ZIP");
  SeekTo(u32(offset) + (found ? kLeadHead : 0), h);
  return found ? 1 : 0;
}

bool Printable(u8 c) { return c >= 0x20 && c <= 0x7F; }

// The length when the sector count agrees with it (for a BASIC program the
// start field + 4), else the whole sectors.
u16 UnpackedSize(u8 type, u16 start, u16 length, u8 sectors) {
  const u32 needed = (length + ((length & 0xFF) ? kSector : 0)) / kSector;
  if (sectors != needed) return u16(sectors * kSector);
  return type == 'B' ? u16(start + 4) : length;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  Fields<kHead> f;
  const u32 got = ReadUpTo(f, kHead, h);
  const u8 type = f.U8(8), sectors = f.U8(13);
  const u16 start = f.U16(9), length = f.U16(11), packed = f.U16(14);
  // The end tests (zero filling after the last entry meets them) count
  // only on bytes the file holds; the zeros of a cut header do not.
  const auto in = [got](u32 at, u32 n) { return !CutShort(got, at + n); };
  if ((in(0, 1) && f.U8(0) < 0x20) || (in(13, 3) && packed > sectors * kSector) ||
      (in(20, 1) && f.U8(20) > 3) || (in(13, 1) && sectors == 0) || (in(11, 2) && length == 0))
    return NoMoreItems;
  if (got < kHead) return BadArchive;  // a header cut by the end of the file
  const u64 next = u64(here) + kHead + packed;
  if (!NextHeaderOk(here, next)) return BadArchive;
  ShortStr name;
  f.CopyBytes(name, 0, 8);  // trailing spaces stay
  name.Append('.');
  if (type != 'B' && Printable(f.U8(9)) && Printable(f.U8(10)))
    f.CopyBytes(name, 8, 3);
  else
    name.Append(char(type));
  item->Name = MakeNameText(name);
  item->UnpackedSize = UnpackedSize(type, start, length, sectors);
  item->PackedSize = packed;
  item->DateTime = 0;
  item->Attr = 0;
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Zxz, kRow, Detect, GetItem, Close);

}  // namespace bf
