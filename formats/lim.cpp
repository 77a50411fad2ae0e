// LIM: Limit. A 13-byte archive header ("LM" 1A 08 00), then blocks, each
// opened by a 4-byte header whose first two bytes give its kind:
//  23 F1 file | 80 D1 directory path (zero-ended) | 13 F8 end (byte 2 is 5)
// File block after its header: 1 attr u8 (10 = directory entry)
//  2 dos time u32 | 9 unpacked u32 | 13 packed u32 | 21 name (zero-ended)
#include "frame/format.h"
#include "frame/read.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "LIM",
                              .Description = "Limit (c) Iselmar",
                              .Packer = "LIMIT.EXE",
                              .Unpacker = "LIMIT.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "e -p",
                              .AddCmd = "a",
                              .MoveCmd = "a",
                              .DeleteCmd = "Del",
                              .TestCmd = "t",
                              .Level0Switch = "-m0",
                              .Level1Switch = "-ms",
                              .Level2Switch = "-ms",
                              .Level3Switch = "-m1",
                              .Level4Switch = "-mx",
                              .Level5Switch = "-mx",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kArchiveHead = 13;
constexpr u32 kBlockHead = 4;
constexpr u32 kFileHead = kBlockHead + 21;
constexpr u32 kNameMax = 79;

// Names and directory paths alike: non-zero bytes up to a zero, at most 79.
// A name of the full 79 bytes may still be closed by its zero; that zero is
// taken, and any other byte is left for the next read.
void ReadName(ShortStr& name, u32 h) {
  if (!ReadTextZ(name, kNameMax, h) || name.Len < kNameMax) return;
  const u32 at = GetFilePos(h);
  u8 c = 1;
  ReadBlock(1, &c, h);
  if (IoStatus(h) != 0 || c != 0) SeekTo(at, h);
}

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kArchiveHead + 2> f;  // the archive header and the first block's tag
  const u32 got = ReadUpTo(f, kArchiveHead + 2, h);
  if (got < 8 || !f.Is(0, "LM\x1A\x08") || f.U8(4) != 0) return 0;
  if (f.U8(13) != 0x23 || f.U8(14) != 0xF1) return 0;  // the first block holds a file
  auto* dir = static_cast<ShortStr*>(MemAlloc(sizeof(ShortStr)));
  dir->Len = 0;
  *state = dir;
  SeekTo(u32(offset) + kArchiveHead, h);
  return 1;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  ShortStr& dir = *static_cast<ShortStr*>(state);
  for (;;) {
    const u32 here = GetFilePos(h);
    Fields<kFileHead> f;  // the block header and, for a file, its fixed bytes
    const u32 got = ReadUpTo(f, kFileHead, h);
    const bool tagRead = got >= kBlockHead;
    if (tagRead && f.U8(0) == 0x13 && f.U8(1) == 0xF8 && f.U8(2) == 5) return NoMoreItems;
    if (tagRead && f.U8(0) == 0x80 && f.U8(1) == 0xD1) {
      SeekTo(here + kBlockHead, h);
      dir.Len = 0;
      ReadName(dir, h);  // kept as stored: no delimiter put in
      continue;
    }
    if (!tagRead || f.U8(0) != 0x23 || f.U8(1) != 0xF1 || got < kFileHead) return BadArchive;
    ShortStr name;
    ReadName(name, h);  // the end of the file only ends the name
    // A directory entry has no data: the next block follows its name.
    if (f.U8(kBlockHead + 1) & 0x10) continue;
    const u32 packed = f.U32(kBlockHead + 13);
    const u64 next = u64(GetFilePos(h)) + packed;
    if (!NextHeaderOk(here, next)) return BadArchive;
    UseHostDelimiter(name, true);
    ShortStr full;  // the delimiter goes in also at the top level
    full.Append(dir);
    full.Append(GetPathDelimiter());
    full.Append(name);
    item->Name = MakeNameText(full);
    item->UnpackedSize = f.U32(kBlockHead + 9);
    item->PackedSize = packed;
    item->DateTime = f.U32(kBlockHead + 2);
    item->Attr = 0;
    SeekTo(u32(next), h);
    return ItemOk;
  }
}

i32 BF_CALL Close(void** state) {
  MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Lim, kRow, Detect, GetItem, Close);

}  // namespace bf
