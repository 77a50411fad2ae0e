// LHA: a chain of entry headers, each followed by its packed data; a zero
// byte ends the archive. Levels 0 and 1 keep the name in the base header
// (level 1 follows it with extended headers that its packed size counts, and
// that its listers leave out of the packed size they show);
// levels 2 and 3 keep names in extended headers inside a total header size
// and store the time as Unix seconds.
//   0 L0/1 base size | L2 u16 total size | L3 u16 word size 4
//   2 method[5] | 7 packed | 11 unpacked | 15 time | 19 attr | 20 level
//  21 L0/1 name length | 22 L0/1 name
//  24 L2 u16 first ext size | L3 u32 total size | 28 L3 u32 first ext size
// An extended header is a type byte, its data and the size of the next one
// (0 ends the chain); its own size counts all three.
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/window.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "LHA",
                              .Description = "LHArc (c) Tamsirel",
                              .Packer = "LHA.EXE",
                              .Unpacker = "LHA.EXE",
                              .ExtractCmd = "e -a",
                              .ExtractPathsCmd = "x -a",
                              .AddCmd = "a -a",
                              .MoveCmd = "m -a",
                              .DeleteCmd = "d -a",
                              .TestCmd = "-t",
                              .NoPromptSwitch = "-m",
                              .SfxSwitch = "-s",
                              .Level0Switch = "-z",
                              .ListFileChar = "@",
                              .OptionChar = "1"};

// Each identifier starts at a multiple of 5; a match must start on one.
constexpr char kMethods[] = "-lh0--lh1--lh2--lh3--lh4--lh5--lh6--lh7--lzs--lz5--lz4--lhd-";
constexpr u32 kMethodsLen = sizeof(kMethods) - 1;
static_assert(kMethodsLen == 60);

constexpr u32 kWindow = 512;  // a header and its extended headers, mostly
constexpr u32 kBase = 22;     // the fields every level has, through offset 21
constexpr u8 kTypeName = 0x01;
constexpr u8 kTypeDir = 0x02;

template <u32 N>
bool IsMethod(const Fields<N>& f, u32 at) {
  for (u32 i = 0; i < kMethodsLen; i += 5) {
    u32 k = 0;
    while (k < 5 && f.U8(at + k) == u8(kMethods[i + k])) ++k;
    if (k == 5) return true;
  }
  return false;
}

// What the chain of extended headers names. First is the data of the first
// header, which the oldest level-2 layout takes as the name whatever its type.
struct Chain {
  ShortStr Name, Dir, First;
  bool HasName = false, HasDir = false, HasFirst = false;
  bool DirIsFirst = false;  // the directory came from the first header
  u64 End = 0;              // past the closing size, when it lies beyond the bound
  u64 Last = 0;             // past the last header walked (0: none was)
  bool Cut = false;         // the end of the file cuts that closing size
};

// Takes what one extended header names: its type byte at `base` of `src`,
// then `keep` data bytes.
template <u32 M>
void TakeHeader(const Fields<M>& src, u32 base, u32 keep, bool first, Chain& c) {
  const u8 type = src.U8(base);
  if (first) {
    src.CopyBytes(c.First, base + 1, keep);
    c.HasFirst = true;
  }
  if (type == kTypeName && !c.HasName) {
    src.CopyBytes(c.Name, base + 1, keep);
    c.HasName = true;
  }
  if (type == kTypeDir && !c.HasDir) {
    // The path ends at the first control byte, if any.
    u32 len = 0;
    while (len < keep && src.U8(base + 1 + len) >= 0x20) ++len;
    src.CopyBytes(c.Dir, base + 1, len);
    c.HasDir = true;
    c.DirIsFirst = first;
  }
}

// Walks the chain from the size at `sizeAt` (sizes `w` bytes wide). A header
// must lie inside [0, bound) of the entry and hold at least its type and the
// next size; the chain ends at a size of 0, at the first header that does
// not, or where the file ends. The last header may reach `slack` bytes past
// the bound when the size it ends with is the closing 0: LHa for OS-9 leaves
// that size out of its level-2 total. Headers inside the window are read
// where they lie; only those past it are read from the file.
void WalkChain(const HeaderWindow<kWindow>& e, u64 sizeAt, u32 w, u64 bound, u32 slack, Chain& c,
               u32 h) {
  Fields<4> next;
  if (!e.Load(sizeAt, w, next, h)) return;
  u64 size = w == 4 ? next.U32(0) : next.U16(0);
  u64 at = sizeAt + w;
  for (bool first = true; size >= w + 1; first = false) {
    const u64 end = at + size;
    if (end > bound + slack) return;
    u64 nextSize;
    if (end <= e.Have) {
      nextSize = w == 4 ? e.Head.U32(u32(end - 4)) : e.Head.U16(u32(end - 2));
    } else {
      if (!e.Load(end - w, w, next, h)) {
        // Past the bound only the file's end stops it: the header was cut.
        c.Cut = end > bound && end > e.Avail;
        return;
      }
      nextSize = w == 4 ? next.U32(0) : next.U16(0);
    }
    if (end > bound && nextSize != 0) return;
    const u64 dataLen = size - w - 1;
    const u32 keep = dataLen < 255 ? u32(dataLen) : 255;
    if (at + 1 + keep <= e.Have) {
      TakeHeader(e.Head, u32(at), keep, first, c);
    } else {
      Fields<256> body;  // the type byte and up to 255 data bytes
      if (!e.Load(at, 1 + keep, body, h)) return;
      TakeHeader(body, 0, keep, first, c);
    }
    if (end > bound) c.End = end;
    c.Last = end;
    at = end;
    size = nextSize;
  }
}

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<21> f;
  const bool read = f.Read(0, 21, h);  // a file too short for 21 bytes is not one
  SeekTo(u32(offset), h);
  return read && IsMethod(f, 2) ? 1 : 0;
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  // The end mark is due: the end of the file comes too early.
  if (const i32 end = WalkHere(WalkEnd::OwnEnd, h); end != kGoOn) return end;
  HeaderWindow<kWindow> e;
  if (!e.Fill(h) || e.Avail == 0) return BadArchive;  // no end byte
  const Fields<kWindow>& f = e.Head;
  const u32 level = f.U8(20);
  // The level decides how to read the size: a level-2 header of 256 or 512
  // bytes has a low size byte of 0 and does not end the archive. Only a
  // method name makes it one: the end byte may be followed by any bytes.
  if (f.U8(0) == 0 && !(level == 2 && f.U16(0) != 0 && IsMethod(f, 2))) return NoMoreItems;
  // Cut before its level byte, a header reads as level 0 of zeros and lists
  // a nameless item; cut before its sizes, it would place the next one.
  if (CutShort(e.Avail, kBase)) return BadArchive;

  const u32 packed = f.U32(7);
  u64 headLen;  // bytes the header must hold in the file
  u64 dataAt;   // the packed data, from the header's first byte
  u64 sizeAt;   // the size of the first extended header
  u64 bound;    // extended headers lie before this
  u32 w = 2;    // width of an extended header's size
  u32 slack = 0;
  bool unixTime = true, chain = true;
  bool extInPacked = false;  // the packed size counts the extended headers
  if (level == 2) {
    headLen = dataAt = bound = f.U16(0);
    sizeAt = 24;
    slack = 2;
  } else if (level == 3) {
    // Word size 4 and a total size that holds at least the base header.
    if (f.U16(0) != 4 || f.U32(24) < 32) return BadArchive;
    headLen = dataAt = bound = f.U32(24);
    sizeAt = 28;
    w = 4;
  } else {  // 0, 1, and any other level read as 1
    headLen = f.U8(0);
    dataAt = headLen + 2;
    sizeAt = headLen;         // the base header's last two bytes
    bound = dataAt + packed;  // level 1's packed size counts its extended headers
    unixTime = false;
    chain = level != 0;
    extInPacked = chain;
  }
  if (headLen > e.Avail) return BadArchive;  // the header cannot be read

  Chain c;
  if (chain) WalkChain(e, sizeAt, w, bound, slack, c, h);
  if (c.Cut) return BadArchive;
  // The data alone, as LHA itself lists a level-1 entry: the headers walked
  // run from the end of the base header, inside the packed size.
  u32 shownPacked = packed;
  if (extInPacked && c.Last > dataAt) shownPacked = u32(packed - (c.Last - dataAt));
  if (c.End) dataAt = c.End;  // the data follows the chain's closing size
  ShortStr name;  // appended to, not assigned: only its bytes are copied
  if (c.HasName) {
    name.Append(c.Name);
  } else if (level == 2 || level == 3) {
    // The oldest layout: the first extended header is the name, unless it
    // is the directory header.
    if (c.HasFirst && !c.DirIsFirst) name.Append(c.First);
  } else {
    // The name lies inside the base header, however long it says it is.
    const u32 room = headLen > 22 ? u32(headLen) - 22 : 0;
    const u32 len = f.U8(21) < room ? f.U8(21) : room;
    f.CopyBytes(name, 22, len);
  }
  UseHostDelimiter(name);
  ShortStr full;
  if (c.HasDir) {
    full.Append(c.Dir);
    UseHostDelimiter(full, true);
    if (!name.Empty() && !full.EndsWith(GetPathDelimiter())) full.Append(GetPathDelimiter());
  }
  full.Append(name);

  const u64 next = u64(e.At) + dataAt + packed;
  if (i32(packed) >= 0 && !NextHeaderOk(e.At, next)) return BadArchive;  // no item
  item->Attr = u8(f.U8(19) & ~0x02u);
  item->UnpackedSize = f.U32(11);
  item->PackedSize = shownPacked;
  item->DateTime = unixTime ? UnixToDosTime(i32(f.U32(15))) : f.U32(15);
  item->Name = MakeNameText(full);
  if (i32(packed) < 0) return BadArchive;  // the item is filled, yet the walk stops
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Lha, kRow, Detect, GetItem, Close);

}  // namespace bf
