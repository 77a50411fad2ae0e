// UFA: an 8-byte archive header starting "UFA", then entries: a 56-byte
// header, the name (its length stored, no terminator) and the packed data.
// No state: the file position is the place in the walk.
//  entry: 0 unused[42] | 42 dos time u32 | 46 packed u32 | 50 unpacked u32
//         | 54 name length u16 (1..512) | 56 name
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "UFA",
                              .Description = "UFA (c) Mirador",
                              .Packer = "UFA.EXE",
                              .Unpacker = "UFA.EXE",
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
                              .ListFileChar = "l",
                              .OptionChar = "1",
                              .ModeByte = 1};

constexpr u32 kArchiveHead = 8;
constexpr u32 kEntryHead = 56;
constexpr u32 kNameMax = 512;
constexpr u32 kNameKept = 250;

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kArchiveHead> f;
  if (!f.Read(0, kArchiveHead, h) || !f.Is(0, "UFA")) return 0;
  return 1;  // the file stands at the first entry header
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (here == 0) return NoMoreItems;
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  if (IoStatus(h) != 0) return BadArchive;  // the previous call's seek failed
  Fields<kEntryHead> f;
  if (!f.Read(0, kEntryHead, h)) return BadArchive;
  const u32 len = f.U16(54);
  if (len == 0 || len > kNameMax) return BadArchive;
  // The whole stored name is read; a longer one is kept to its first 250.
  Fields<kNameMax> n;
  if (!n.Read(0, len, h)) return BadArchive;  // the name is cut short
  const u32 packed = f.U32(46);
  const u64 next = u64(GetFilePos(h)) + packed;
  if (!StepToNext(here, next, h)) return BadArchive;

  ShortStr name;
  n.CopyBytes(name, 0, len < kNameKept ? len : kNameKept);
  item->Name = MakeNameText(name);
  item->Attr = 0;
  item->DateTime = f.U32(42);
  item->UnpackedSize = f.U32(50);
  item->PackedSize = packed;
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Ufa, kRow, Detect, GetItem, Close);

}  // namespace bf
