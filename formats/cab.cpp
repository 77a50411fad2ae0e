// CAB: a cabinet header "MSCF", then file entries one after another, each
// ending with its name's NUL. Folders are compressed as a whole, so no item
// has a packed size of its own.
//
// Header: 0 "MSCF" | 8 cabinet size u32 | 16 first entry u32 | 25 major
//   version | 26 folders u16 | 28 file entries u16
// Entry:  0 unpacked u32 | 4 folder offset u32 | 8 folder u16 | 10 dos date
//   u16 | 12 dos time u16 | 14 attributes u16 | 16 name, 1..255 bytes, NUL
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {
    .Tag = "CAB",
    .Description = "CABinet (c) Microsoft corp.",
    .Unpacker = "EXTRACT.EXE",
    .ExtractCmd = "/A /L .\\",
    .ExtractPathsCmd = "/A /L .\\",
    .ListFileChar = " ",
    .OptionChar = "1",
    .ModeByte = 1,
};

struct State {
  i32 FilesLeft;  // -1 until the first GetItem has read the header
  u64 End;        // where the cabinet ends by its total size
};

constexpr u32 kHead = 36;
constexpr u32 kEntry = 16;
constexpr u32 kNameMax = 255;  // cabinets allow names up to 255 bytes

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kHead> f;
  if (!f.Read(0, 4, h) || !f.Is(0, "MSCF")) {
    SeekTo(u32(offset), h);
    return 0;
  }
  // Once the signature is seen the record is kept whatever the answer;
  // Close releases it.
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->FilesLeft = -1;
  *state = s;
  // A header cut short by the end of the file is not a cabinet.
  const bool whole = f.Read(4, kHead - 4, h);
  const i32 size = i32(f.U32(8)), first = i32(f.U32(16));
  const u8 major = f.U8(25);
  const bool ok = whole && size > 36 && first > 36 && first < 65535 && major >= 1 && major < 32 &&
                  f.U16(26) != 0;
  SeekTo(u32(offset), h);
  return ok ? 1 : 0;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  State* s = static_cast<State*>(state);
  if (s->FilesLeft < 0) {
    const u32 p = GetFilePos(h);
    Fields<kHead> f;
    if (!f.Read(0, kHead, h)) return BadArchive;
    s->FilesLeft = f.U16(28);
    s->End = u64(p) + f.U32(8);
    SeekTo(p + f.U32(16), h);
  }
  // A file shorter than the cabinet's total size was cut: its entries are
  // listed, but the listing does not end as whole.
  if (s->FilesLeft == 0) return FileHolds(0, s->End, h) ? NoMoreItems : BadArchive;
  --s->FilesLeft;  // a damaged entry uses up its count too
  // The fixed part and the longest name with its NUL in one read, as far as
  // the file has them.
  const u32 here = GetFilePos(h);
  const u32 size = GetFileSize(h);
  const u32 avail = size > here ? size - here : 0;
  constexpr u32 kMost = kEntry + kNameMax + 1;
  const u32 n = avail < kMost ? avail : kMost;
  Fields<kMost> f;
  if (!f.Read(0, n, h) || n < kEntry) return BadArchive;
  ShortStr name;
  u32 len = 0;
  for (;; ++len) {
    // A name that runs into the end of the file is damaged, not cut short.
    if (kEntry + len >= n) return BadArchive;
    const u8 c = f.U8(kEntry + len);
    if (c == 0) break;
    if (len == kNameMax) return BadArchive;  // no NUL within 256 bytes
    name.Append(char(c));
  }
  if (len == 0) return BadArchive;
  // Backslashes stay: cabinet paths are listed as stored.
  item->Name = MakeNameText(name);
  item->Attr = u8(f.U8(14) & ~0x02);
  item->UnpackedSize = f.U32(0);
  item->PackedSize = 0;
  item->DateTime = u32(f.U16(10)) << 16 | f.U16(12);
  SeekTo(here + kEntry + len + 1, h);
  return ItemOk;
}

i32 BF_CALL Close(void** state) {
  if (*state) MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Cab, kRow, Detect, GetItem, Close);

}  // namespace bf
