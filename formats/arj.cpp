// ARJ: a main header, then one local header per entry, each followed by its
// extended headers and packed data; a header whose basic size is 0 ends it.
//   0 id 60 EA | 2 basic header size S | 4 basic header | 4+S CRC
//   8+S size of the first extended header (0: none); each one is its data,
//   a CRC and the next size
// Basic header of an entry:
//   0 fixed-part size | 1 version | 2 minimum version | 3 host OS | 4 flags
//   5 method | 6 file type | 8 date-time | 12 packed | 16 unpacked
//  30 start of a continued file (flag 0x08) | fixed-part size: name, NUL
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/window.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "ARJ",
                              .Description = "ARJ (c) Belcourt",
                              .Packer = "ARJ.EXE",
                              .Unpacker = "ARJ.EXE",
                              .ExtractCmd = "e -p1",
                              .ExtractPathsCmd = "x -p1",
                              .AddCmd = "a -a -a1",
                              .MoveCmd = "m -a -a1 -p1",
                              .DeleteCmd = "d -p1",
                              .PasswordSwitch = "t",
                              .TestCmd = "-g",
                              .PathsSwitch = "-e",
                              .NoPromptSwitch = "-y",
                              .Level0Switch = "-m0",
                              .Level1Switch = "-m4",
                              .Level2Switch = "-m3",
                              .Level3Switch = "-m1",
                              .Level4Switch = "-jm1 -jh65535",
                              .Level5Switch = "-jm -jh65535",
                              .ListFileChar = "!",
                              .OptionChar = "1"};

constexpr u32 kWindow = 512;  // id, size, basic header, CRC and ext size, mostly
constexpr u32 kBasic = 4;     // the basic header, from the header's first byte
constexpr u8 kHostUnix = 2;
constexpr u8 kTypeDirectory = 3;
constexpr u8 kFlagsHidden = 0x01 | 0x02 | 0x40;  // garbled or secured
constexpr u8 kFlagContinued = 0x08;

bool IdAt(u32 at, u32 h) {
  SeekTo(at, h);
  Fields<2> f;
  f.Read(0, 2, h);  // a short file reads as zeros: no id
  return f.U8(0) == 0x60 && f.U8(1) == 0xEA;
}

// The entry's name: from the window, and on from the file when it runs past.
// False when the file ends before its NUL.
bool ReadName(const HeaderWindow<kWindow>& e, u32 at, ShortStr& name, u32 h) {
  u32 end = at;
  while (end < e.Have && e.Head.U8(end) != 0) ++end;
  e.Head.CopyBytes(name, at, end - at);  // in one go: see Fields::CopyBytes
  if (end < e.Have) return true;
  at = end;
  if (e.Have == e.Avail) return false;
  SeekTo(e.At + at, h);
  return ReadTextZ(name, 0xFFFFFFFFu, h);  // bytes past 255 are read and dropped
}

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  // The main header may sit 2 or 6 bytes past an offset above 0, 4 past 0.
  u32 at = u32(offset);
  bool found = IdAt(at, h);
  if (!found && offset > 0) found = IdAt(at = u32(offset) + 2, h);
  if (!found) found = IdAt(at = u32(offset) + (offset > 0 ? 6 : 4), h);
  if (!found) return 0;
  Fields<2> size;
  size.Read(0, 2, h);
  SeekTo(at + 10 + size.U16(0), h);  // past the main header, its CRC and ext size
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  // The end mark is due: the end of the file comes too early.
  if (const i32 end = WalkHere(WalkEnd::OwnEnd, h); end != kGoOn) return end;
  HeaderWindow<kWindow> e;
  // The id and the size must both be there: a file cut after the id has
  // not reached its end header.
  if (!e.Fill(h) || e.Avail < 4) return BadArchive;
  const Fields<kWindow>& f = e.Head;
  if (f.U8(0) != 0x60 || f.U8(1) != 0xEA) return BadArchive;
  const u32 basicSize = f.U16(2);
  if (basicSize == 0) return NoMoreItems;

  // Fields past the end of the file read as 0.
  const u8 flags = f.U8(kBasic + 4);
  u8 attr = (flags & kFlagsHidden) ? 0x02 : 0;
  if (f.U8(kBasic + 6) == kTypeDirectory) attr |= 0x10;
  if ((flags & kFlagContinued) && f.U32(kBasic + 30) != 0) attr |= 0x04;
  const u32 packed = f.U32(kBasic + 12);
  const u32 stamp = f.U32(kBasic + 8);
  // Archives made on Unix keep Unix seconds in the date-time field.
  item->DateTime = f.U8(kBasic + 3) == kHostUnix ? UnixToDosTime(i32(stamp)) : stamp;
  item->PackedSize = packed;
  item->UnpackedSize = f.U32(kBasic + 16);
  item->Attr = attr;

  ShortStr name;
  if (!ReadName(e, kBasic + f.U8(kBasic), name, h)) return BadArchive;
  UseHostDelimiter(name);
  if (attr & 0x10) name.Append(GetPathDelimiter());

  // The extended headers, each with its CRC, up to the size of 0; a size
  // that is not in the file ends the chain there.
  u64 at = u64(kBasic) + basicSize + 4;
  for (;;) {
    Fields<2> size;
    const bool read = e.Load(at, 2, size, h);
    at += 2;
    if (!read || size.U16(0) == 0) break;
    at += size.U16(0) + 4;
  }
  const u64 next = e.At + at + packed;
  if (!NextHeaderOk(e.At, next)) return BadArchive;  // no name handed out
  item->Name = MakeNameText(name);
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Arj, kRow, Detect, GetItem, Close);

}  // namespace bf
