// IS3: InstallShield v3 compressed archives. The header gives the file count
// and the positions of a directory table and a file table (relative to the
// archive start):
//  header: 0 signature 13 5D 65 8C | 12 file count u16 | 41 directory table u32
//          | 51 file table u32
//  directory entry: 0 unused u16 | 2 entry length u16 | 4 name length D u16 | 6 name
//  file entry: 1 directory index u16 | 3 unpacked u32 | 7 packed u32
//          | 15 dos date u16, dos time u16 | 29 name length N u8 | 30 name | 30+N unused[13]
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "IS3",
                              .Description = "InstallShield v3.00.xxx",
                              .Packer = "ICOMP.EXE",
                              .Unpacker = "ICOMP.EXE",
                              .ExtractCmd = "-d",
                              .ExtractPathsCmd = "-d -i",
                              .AddCmd = "-c",
                              .MoveCmd = "-c",
                              .DeleteCmd = "-r",
                              .TestCmd = "-dt -i",
                              .RecurseSwitch = "-i",
                              .Level3Switch = "-sm",
                              .Level4Switch = "-sl",
                              .Level5Switch = "-sh",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u8 kSignature[4] = {0x13, 0x5D, 0x65, 0x8C};
constexpr u32 kHeader = 55;
constexpr u32 kFileFixed = 30;
constexpr u32 kFileTail = 13;
constexpr u32 kDirFixed = 6;
constexpr u32 kMaxDirEntries = 0x10000;  // the index is 16 bits

struct State {
  u32 DirTablePos;
  u32 ItemsLeft;
  bool HeaderCut;  // the header read failed: its count and positions are not the archive's
  // Positions of the directory entries the walks have reached so far: every
  // item walks the same table from its start, so a walk picks up at the
  // furthest known entry below its index instead of stepping from entry 0.
  u32* DirPos;
  u32 DirKnown;
  u32 DirCapacity;
};

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  const u32 start = u32(offset);
  SeekTo(start, h);
  Fields<kHeader> f;
  f.Read(0, 4, h);
  for (u32 i = 0; i < 4; ++i)
    if (f.U8(i) != kSignature[i]) return 0;
  // From here the answer is 1, whether or not the header reads succeed.
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  FillZero(s, sizeof(State));
  s->HeaderCut = !f.Read(4, kHeader - 4, h);
  s->ItemsLeft = f.U16(12);
  s->DirTablePos = start + f.U32(41);
  *state = s;
  SeekTo(start + f.U32(51), h);  // the first file entry
  return 1;
}

// Notes the position of directory entry DirKnown, growing the table.
void NoteDirPos(State* s, u32 pos) {
  if (s->DirKnown == s->DirCapacity) {
    u32 capacity = s->DirCapacity ? 2 * s->DirCapacity : 64;
    if (capacity > kMaxDirEntries) capacity = kMaxDirEntries;
    u32* grown = static_cast<u32*>(MemAlloc(capacity * 4));
    if (s->DirKnown) CopyMem(grown, s->DirPos, s->DirKnown * 4);
    MemFree(s->DirPos);
    s->DirPos = grown;
    s->DirCapacity = capacity;
  }
  s->DirPos[s->DirKnown++] = pos;
}

// Walks the directory table to entry `index`; gives that entry's first
// position and its name length, false when a seek or read failed or the
// table runs past 32 bits. An entry length of 0 reads the same entry again:
// the walk still ends after index + 1 entries.
bool FindDirEntry(State* s, u32 index, u32 h, u32& at, u32& nameLen) {
  if (s->DirKnown == 0) NoteDirPos(s, s->DirTablePos);
  u32 k = index < s->DirKnown ? index : s->DirKnown - 1;
  u32 pos = s->DirPos[k];
  for (;;) {
    SeekTo(pos, h);
    if (IoStatus(h) != 0) return false;
    Fields<kDirFixed> e;
    if (!e.Read(0, kDirFixed, h)) return false;
    if (k == index) {
      at = pos;
      nameLen = e.U16(4);
      return true;
    }
    const u64 next = u64(pos) + e.U16(2);
    if (next > 0xFFFFFFFFu) return false;
    pos = u32(next);
    ++k;
    if (k == s->DirKnown) NoteDirPos(s, pos);
  }
}

i32 Fail(tArcItem* item) {
  // The name text is ours until the item is handed out.
  MemFree(item->Name);
  item->Name = nullptr;
  return BadArchive;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  State* s = static_cast<State*>(state);
  const u32 here = GetFilePos(h);
  // A cut header would pass for an empty archive through its zero count.
  if (s->HeaderCut) return BadArchive;
  if (s->ItemsLeft == 0) return NoMoreItems;
  Fields<kFileFixed> f;
  if (!f.Read(0, kFileFixed, h)) return BadArchive;
  const u32 n = f.U8(29);
  const u64 next = u64(here) + kFileFixed + n + kFileTail;
  if (!NextHeaderOk(here, next)) return BadArchive;
  // The entry's unread tail belongs to it too: a file that ends inside it
  // was cut.
  if (!FileHolds(here, kFileFixed + n + kFileTail, h)) return BadArchive;
  u32 dirAt = 0, d = 0;
  if (!FindDirEntry(s, f.U16(1), h, dirAt, d)) return BadArchive;
  char* name = static_cast<char*>(MemAlloc(d ? d + 1 + n + 1 : n + 1));
  item->Name = name;
  u32 at = 0;
  if (d) {
    SeekTo(dirAt + kDirFixed, h);
    if (IoStatus(h) != 0) return Fail(item);
    ReadBlock(d, name, h);
    if (IoStatus(h) != 0) return Fail(item);
    name[d] = GetPathDelimiter();
    at = d + 1;
  }
  SeekTo(here + kFileFixed, h);
  if (IoStatus(h) != 0) return Fail(item);
  if (n) {
    ReadBlock(n, name + at, h);
    if (IoStatus(h) != 0) return Fail(item);
  }
  name[at + n] = 0;
  item->UnpackedSize = f.U32(3);
  item->PackedSize = f.U32(7);
  item->Attr = 0;
  item->DateTime = u32(f.U16(17)) | u32(f.U16(15)) << 16;  // stored date first
  --s->ItemsLeft;
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void** state) {
  State* s = static_cast<State*>(*state);
  if (!s) return 0;
  MemFree(s->DirPos);
  MemFree(s);  // the slot keeps its value
  return 0;
}

}  // namespace

BF_FORMAT(Is3, kRow, Detect, GetItem, Close);

}  // namespace bf
