// SWG: SWAG packets, known by the file name ".SWG"; a chain of entry headers
// read as 186-byte blocks, each followed by its packed data.
//  0 header length h (header is h + 2 bytes) | 2 tag[5], "SWAG " ends | 7 packed u32
//  | 11 unpacked u32 | 38 name length L, 0 ends | 39 name text
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "SWG",
                              .Description = "SWAG (c) SourceWare Archival Croup",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 1};

constexpr u32 kBlock = 186;
constexpr u32 kNameAt = 39;

u8 Upper(char c) { return c >= 'a' && c <= 'z' ? u8(c - 'a' + 'A') : u8(c); }

i32 BF_CALL Detect(void**, const char* fileName, i32 offset, u32 h) {
  SeekTo(u32(offset), h);  // GetItem starts here
  if (!fileName) return 0;
  u32 n = 0;
  while (fileName[n]) ++n;
  if (n <= 4) return 0;
  const char* ext = fileName + n - 4;
  return Upper(ext[0]) == '.' && Upper(ext[1]) == 'S' && Upper(ext[2]) == 'W' &&
                 Upper(ext[3]) == 'G'
             ? 1
             : 0;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  // A packet may end without an end mark, where the file ends.
  if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
  Fields<kBlock> f;
  // The block is read as far as the file goes, whatever the header's own
  // length; the end marks count only on bytes the file holds.
  const u32 n = BytesLeft(h) < kBlock ? BytesLeft(h) : kBlock;
  f.Read(0, n, h);
  if (!CutShort(n, 7) && f.Is(2, "SWAG ")) return NoMoreItems;
  if (CutShort(n, kNameAt)) return BadArchive;  // cut before the name length
  const u32 len = f.U8(38);
  if (len == 0) return NoMoreItems;
  // A name the end of the file cuts is damage; one longer than the block
  // is cut at the block's end.
  if (n < kBlock && CutShort(n, kNameAt + len)) return BadArchive;
  const u64 next = u64(here) + 2 + f.U8(0) + f.U32(7);
  if (!NextHeaderOk(here, next)) return BadArchive;
  // A name text longer than the block holds is cut at the block's end, as
  // is one that runs past the end of the file.
  const u32 fits = n > kNameAt ? n - kNameAt : 0;
  ShortStr name;
  f.CopyBytes(name, kNameAt, len < fits ? len : fits);
  name = ReplaceAll(ReplaceAll(TrimRight(name), '/', '_'), '\\', '_');
  item->Name = MakeNameText(name);
  item->UnpackedSize = f.U32(11);
  item->PackedSize = f.U32(7);
  item->Attr = 0;
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Swg, kRow, Detect, GetItem, Close);

}  // namespace bf
