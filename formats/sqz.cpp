// SQZ: "HLSQZ" and 3 more bytes, then blocks led by a kind byte B: 0 ends
// the archive, 1 an archive comment, 2-18 a block skipped by its 16-bit
// length, 19 and above a member header of B + 2 bytes followed by the
// packed data (B = 18 + the name's length).
//  member: 0 B | 1 sum | 2 method | 3 packed u32 | 7 unpacked u32
//          11 dos date-time u32 | 15 attr | 16 crc u32 | 20 name[B - 18]
//  comment: 0 01 | 1 unpacked length + 7 u16 | 3 stored length C u16
//           | 5 method | 6 crc u32 | 10 comment[C]
#include "frame/read.h"
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "SQZ",
                              .Description = "SQZ (c) Lorvel",
                              .Packer = "SQZ.EXE",
                              .Unpacker = "SQZ.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "x",
                              .AddCmd = "a",
                              .MoveCmd = "a",
                              .DeleteCmd = "d",
                              .TestCmd = "t",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kArchiveHead = 8;
constexpr u32 kComment = 1;
constexpr u32 kFirstMember = 19;  // a name of 1 character; kinds below carry no member
constexpr u32 kFixed = 20;
constexpr u32 kNameMax = 79;
constexpr u32 kHeadMax = kFixed + kNameMax;  // B + 2 for the largest B, 97

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<5> f;
  if (!f.Read(0, 5, h) || !f.Is(0, "HLSQZ")) return 0;
  SeekTo(u32(offset) + kArchiveHead, h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  // Blocks without a member are stepped over in the same call; each step
  // moves at least 3 bytes on, so the loop ends at the end of the file.
  for (;;) {
    const u32 here = GetFilePos(h);
    if (const i32 end = WalkAt(here, WalkEnd::OwnEnd, h); end != kGoOn) return end;
    Fields<kHeadMax> f;
    const u32 n = ReadUpTo(f, kHeadMax, h);
    if (n == 0) return BadArchive;  // no end block
    const u32 kind = f.U8(0);
    if (kind == 0) return NoMoreItems;
    if (kind < kFirstMember) {
      // A comment's first word counts its unpacked length; the bytes stored
      // are counted by the word after it.
      const bool comment = kind == kComment;
      const u32 lengthAt = comment ? 3 : 1;
      if (n < lengthAt + 2) return BadArchive;  // its length is cut off
      const u64 next = u64(here) + (comment ? 10 : 3) + f.U16(lengthAt);
      if (!NextHeaderOk(here, next)) return BadArchive;
      SeekTo(u32(next), h);
      continue;
    }
    const u32 nameLen = kind - 18;
    if (nameLen > kNameMax) return BadArchive;
    const u32 len = kind + 2;
    // A header cut by the end of the file would list zeros as an item.
    if (n < len) return BadArchive;
    const u32 packed = f.U32(3);
    const u64 next = u64(here) + len + packed;
    if (!NextHeaderOk(here, next)) return BadArchive;

    ShortStr name;
    f.CopyBytes(name, kFixed, nameLen);
    UseHostDelimiter(name);
    item->Name = MakeNameText(name);
    item->Attr = u8(f.U8(15) & ~0x02);
    item->UnpackedSize = f.U32(7);
    item->PackedSize = packed;
    item->DateTime = f.U32(11);
    SeekTo(u32(next), h);
    return ItemOk;
  }
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Sqz, kRow, Detect, GetItem, Close);

}  // namespace bf
