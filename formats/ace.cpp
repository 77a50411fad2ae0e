// ACE: a chain of headers behind a main header that carries "**ACE**"; every
// header after the main one is read as a file header followed by its packed
// data. No state: the file position is the place in the archive.
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "ACE",
                              .Description = "Ace (c) Ardelio",
                              .Packer = "ACE.EXE",
                              .Unpacker = "ACE.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "x",
                              .AddCmd = "a",
                              .MoveCmd = "m",
                              .DeleteCmd = "d",
                              .PasswordSwitch = "t",
                              .TestCmd = "-p",
                              .RecurseSwitch = "-r",
                              .PathsSwitch = "-ep",
                              .RecoverySwitch = "-rr",
                              .SfxSwitch = "-sfxjr",
                              .SolidSwitch = "-s",
                              .Level0Switch = "-m0",
                              .Level1Switch = "-m1",
                              .Level2Switch = "-m2",
                              .Level3Switch = "-m3",
                              .Level4Switch = "-m4",
                              .Level5Switch = "-m5 -d1024",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 2};

// Main header: 0 crc | 2 size of what follows this field | 4 type, 0 | 5 flags
//  | 7 "**ACE**"
constexpr u32 kMainHead = 14;
constexpr char kSignature[] = "**ACE**";

// File header: 0 crc | 2 size | 4 type | 5 flags | 7 packed | 11 size
//  | 15 dos date-time | 19 attributes | 23 crc32 | 27 tech info | 31 reserved
//  | 33 name length | 35 name, then the packed data
constexpr u32 kFileHead = 35;
constexpr u32 kNameKept = 250;   // longer names are cut here
constexpr u32 kNameLimit = 512;  // a longer one ends the listing
constexpr u8 kHidden = 0x02;
constexpr u8 kDirectory = 0x10;

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kMainHead> f;
  f.Read(0, kMainHead, h);  // a short file leaves zeros, which are not the signature
  if (!f.Is(7, kSignature) || f.U8(4) != 0) return 0;
  SeekTo(u32(offset) + f.U16(2) + 4, h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (here == 0) return NoMoreItems;
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  if (IoStatus(h) != 0) return BadArchive;  // the seek to this header failed
  Fields<kFileHead> f;
  if (!f.Read(0, kFileHead, h)) return BadArchive;
  const u32 nameLength = f.U16(33);
  if (nameLength > kNameLimit) return NoMoreItems;
  if (nameLength == 0) return BadArchive;
  const u64 next = u64(here) + kFileHead + nameLength + f.U32(7);
  if (!NextHeaderOk(here, next)) return BadArchive;

  // A name cut by the end of the file keeps the zeros the read left; the
  // seek past it then fails and the next call reports the damage.
  Fields<kNameKept> n;
  n.Read(0, nameLength < kNameKept ? nameLength : kNameKept, h);
  ShortStr name;
  n.CopyBytes(name, 0, nameLength < kNameKept ? nameLength : kNameKept);
  item->Attr = u8(f.U32(19)) & u8(~kHidden);
  item->UnpackedSize = f.U32(11);
  item->PackedSize = f.U32(7);
  item->DateTime = f.U32(15);
  // Stored separators are left as they are; only directories get one.
  if (item->Attr & kDirectory) name.Append(GetPathDelimiter());
  item->Name = MakeNameText(name);
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Ace, kRow, Detect, GetItem, Close);

}  // namespace bf
