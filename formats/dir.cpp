// DIR: CDDIR catalogues, a directory listing without packed data.
// "CDDIR " kind 1: flat records up to the end of the file
//   0 size u32 | 4 dos date-time u32 | 8 attr u8 | 9 unused[3] | 12 name length u16 | 14 name
// "DIR02 " kind 2: blocks of a header and that directory's records
//   header: 0 dir name length u16 | 2 dir name | 2+d next block header position u32
//   record: 0 attr u32 | 4 file time u64 | 12 size u32 | 16 name length u16 (not 0) | 18 name
//           | 18+n extra length u16 | 20+n extra field
#include "frame/convert.h"
#include "frame/format.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "DIR",
                              .Description = "CDDIR (C) 1999 by Corvaine",
                              .ModeByte = 2};

constexpr u32 kSignature = 6;
constexpr u32 kFlatRecord = 14;
constexpr u32 kDirRecord = 18;

struct State {
  u32 CatalogKind;  // 1 or 2
  u32 NextDirPos;   // kind 2: where the next block header starts; 0: read one now
  char* DirName;    // kind 2: the current directory, valid while DirNameLen is not 0
  u16 DirNameLen;
};

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kSignature> f;
  if (!f.Read(0, kSignature, h)) return 0;
  u32 kind;
  if (f.Is(0, "DIR02 ")) kind = 2;
  else if (f.Is(0, "CDDIR ")) kind = 1;
  else return 0;
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  FillZero(s, sizeof(State));
  s->CatalogKind = kind;
  *state = s;
  return 1;  // the first record or block header follows the signature
}

// Kind 1 hands out what it read; a failed read shows as BadArchive on the
// next call.
i32 GetFlatItem(tArcItem* item, u32 h) {
  if (AtEof(h)) return NoMoreItems;
  Fields<kFlatRecord> f;
  f.Read(0, kFlatRecord, h);
  const u32 n = f.U16(12);
  char* name = static_cast<char*>(MemAlloc(n + 1));
  // No read for an empty name: a read of 0 bytes would clear the failure of
  // a short record read before the next call could see it.
  if (n) ReadBlock(n, name, h);
  name[n] = 0;
  item->Name = name;
  item->UnpackedSize = item->PackedSize = f.U32(0);
  item->DateTime = f.U32(4);
  item->Attr = f.U8(8);
  return ItemOk;
}

// Reads the block header at the current position into the state.
bool ReadBlockHeader(State* s, u32 h) {
  if (s->DirNameLen) MemFree(s->DirName);
  s->DirName = nullptr;
  s->DirNameLen = 0;
  Fields<2> len;
  if (!len.Read(0, 2, h)) return false;
  const u16 d = len.U16(0);
  if (d) {
    s->DirName = static_cast<char*>(MemAlloc(d));
    s->DirNameLen = d;
    ReadBlock(d, s->DirName, h);
    if (IoStatus(h) != 0) return false;
  }
  Fields<4> next;
  if (!next.Read(0, 4, h)) return false;
  s->NextDirPos = next.U32(0);
  return true;
}

i32 GetDirItem(State* s, tArcItem* item, u32 h) {
  // A new block header is due at the next block's position, and after a
  // header whose next position is 0 once its single record was read.
  if (s->NextDirPos == 0 || GetFilePos(h) == s->NextDirPos) {
    if (AtEof(h)) return NoMoreItems;
    if (!ReadBlockHeader(s, h)) return BadArchive;
  }
  const u32 here = GetFilePos(h);
  Fields<kDirRecord> f;
  if (!f.Read(0, kDirRecord, h)) return BadArchive;
  const u32 n = f.U16(16);
  if (n == 0) return BadArchive;
  const u32 attr = f.U32(0);
  const bool isDir = attr & 0x10;
  const u32 d = s->DirNameLen;
  const char delimiter = GetPathDelimiter();
  char* name = static_cast<char*>(MemAlloc(d + (d ? 1 : 0) + n + (isDir ? 1 : 0) + 1));
  u32 at = 0;
  if (d) {
    CopyMem(name, s->DirName, d);
    name[d] = delimiter;
    at = d + 1;
  }
  ReadBlock(n, name + at, h);  // tested on the next call
  at += n;
  if (isDir) name[at++] = delimiter;
  name[at] = 0;
  Fields<2> extra;
  extra.Read(0, 2, h);
  if (const u32 e = extra.U16(0)) {
    const u64 next = u64(GetFilePos(h)) + e;
    if (!NextHeaderOk(here, next)) {
      MemFree(name);
      return BadArchive;
    }
    SeekTo(u32(next), h);
  }
  item->Name = name;
  item->UnpackedSize = item->PackedSize = f.U32(12);
  item->Attr = u8(attr);
  item->DateTime = FileTimeToDosTime(i64(f.U64(4)));
  return ItemOk;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  if (h == 0) return BadArchive;
  if (IoStatus(h) != 0) return BadArchive;  // also a read the last call did not test
  State* s = static_cast<State*>(state);
  return s->CatalogKind == 2 ? GetDirItem(s, item, h) : GetFlatItem(item, h);
}

i32 BF_CALL Close(void** state) {
  State* s = static_cast<State*>(*state);
  if (!s) return 0;
  if (s->DirNameLen) MemFree(s->DirName);
  MemFree(s);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Dir, kRow, Detect, GetItem, Close);

}  // namespace bf
