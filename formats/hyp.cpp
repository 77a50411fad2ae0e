// Hyper: member headers back to back, each followed by its name and data;
// two zero bytes where a header would start may end the archive.
//  0 signature 1A "HP%" (packed) or 1A "ST%" (stored) | 4 packed u32
//  8 unpacked u32 | 12 dos date-time u32 | 16 five bytes | 21 name length
//  22 name, "/" or FF between directories
#include "frame/read.h"
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "HYP",
                              .Description = "Hyper (c) Fenwarde & Gorsette",
                              .Packer = "HYPER.EXE",
                              .Unpacker = "HYPER.EXE",
                              .ExtractCmd = "-xo",
                              .ExtractPathsCmd = "-xo",
                              .AddCmd = "-a",
                              .MoveCmd = "-m",
                              .DeleteCmd = "-D",
                              .RecurseSwitch = "-r",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kHead = 22;
constexpr u32 kNameMax = 255;

template <u32 N>
bool SignatureOk(const Fields<N>& f) {
  return f.Is(0, "\x1AHP%") || f.Is(0, "\x1AST%");
}

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<4> f;
  if (!f.Read(0, 4, h) || !SignatureOk(f)) return 0;
  SeekTo(u32(offset), h);
  return 1;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  // Header and name in one read, no further than the file goes.
  Fields<kHead + kNameMax> f;
  const u32 n = ReadUpTo(f, kHead + kNameMax, h);
  // Only zeros the file holds end the archive, not a cut-off last byte.
  if (n >= 2 && f.U8(0) == 0 && f.U8(1) == 0) return NoMoreItems;
  if (n < kHead || !SignatureOk(f)) return BadArchive;
  const u32 nameLen = f.U8(21);
  // A name that runs past the end of the file is damage, not an item.
  if (kHead + nameLen > n) return BadArchive;
  const u32 packed = f.U32(4);
  const u64 next = u64(here) + kHead + nameLen + packed;
  if (!NextHeaderOk(here, next)) return BadArchive;

  ShortStr name;
  f.CopyBytes(name, kHead, nameLen);
  UseHostDelimiter(name, true);
  item->Name = MakeNameText(name);
  item->Attr = 0;
  item->UnpackedSize = f.U32(8);
  item->PackedSize = packed;
  item->DateTime = f.U32(12);
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Hyp, kRow, Detect, GetItem, Close);

}  // namespace bf
