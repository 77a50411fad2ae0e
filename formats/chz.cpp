// CHZ: ChArc. A chain of blocks opened by "SCh" and a kind letter: "D" enters
// a directory, "d" leaves it, anything else is a file block.
//  D: 0 tag | 9 name length u8 | 10 name            d: 0 tag
//  F: 0 tag | 4 block length u32 (to the next block) | 8 unpacked u32
//     16 dos time u32 | 22 name length u8 | 24 name
#include "frame/format.h"
#include "frame/read.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "CHZ",
                              .Description = "ChArc (c) Dialogue",
                              .Packer = "CHARC.EXE",
                              .Unpacker = "CHARC.EXE",
                              .ExtractCmd = "-e -y",
                              .ExtractPathsCmd = "-e -y",
                              .AddCmd = "-a -t",
                              .MoveCmd = "-a -t -m",
                              .DeleteCmd = "-D",
                              .TestCmd = "eN",
                              .PathsSwitch = "-e",
                              .NoPromptSwitch = "-y",
                              .SfxSwitch = "-s",
                              .Level0Switch = "-m0",
                              .Level1Switch = "-m4",
                              .Level2Switch = "-m3",
                              .Level3Switch = "-m1",
                              .Level4Switch = "-jm1 -jh65535",
                              .Level5Switch = "-jm -jh65535",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kStubSearch = 128;  // how far an archive may sit behind a stub
constexpr u32 kTag = 4;
constexpr u32 kDirHead = 10;
constexpr u32 kFileHead = 24;

// Position of the four bytes in b[0, n), or n when they are not there.
u32 Find(const u8* b, u32 n, const char* four) {
  for (u32 i = 0; i + 4 <= n; ++i)
    if (b[i] == u8(four[0]) && b[i + 1] == u8(four[1]) && b[i + 2] == u8(four[2]) &&
        b[i + 3] == u8(four[3]))
      return i;
  return n;
}

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  u32 start = u32(offset);
  SeekTo(start, h);
  if (offset > 0) {
    // Behind a stub: a file block is taken first wherever it lies, else a
    // directory block.
    u8 b[kStubSearch];
    const u32 left = BytesLeft(h), n = left < kStubSearch ? left : kStubSearch;
    if (n) ReadBlock(n, b, h);
    u32 at = Find(b, n, "SChF");
    if (at == n) at = Find(b, n, "SChD");
    if (at == n) return 0;
    start += at;
    SeekTo(start, h);
  }
  Fields<3> f;
  if (!f.Read(0, 3, h) || !f.Is(0, "SCh")) return 0;
  auto* path = static_cast<ShortStr*>(MemAlloc(sizeof(ShortStr)));
  path->Len = 0;
  *state = path;
  SeekTo(start, h);
  return 1;
}

// Drops the innermost directory and its closing delimiter from the path.
void LeaveDirectory(ShortStr& path) {
  if (path.Empty()) return;
  const char d = GetPathDelimiter();
  --path.Len;
  while (!path.Empty() && !path.EndsWith(d)) --path.Len;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  ShortStr& path = *static_cast<ShortStr*>(state);
  for (;;) {
    const u32 here = GetFilePos(h);
    if (const i32 end = WalkAt(here, WalkEnd::FileEnd, h); end != kGoOn) return end;
    Fields<kFileHead> f;  // one read serves every kind of block
    const u32 got = ReadUpTo(f, kFileHead, h);
    if (got < kTag || !f.Is(0, "SCh")) return BadArchive;
    const u8 kind = f.U8(3);
    if (kind == 'D') {
      const u32 nameLen = f.U8(9);
      const u64 next = u64(here) + kDirHead + nameLen;
      if (!NextHeaderOk(here, next)) return BadArchive;
      // A directory block the end of the file cuts is damage.
      if (CutShort(got, kDirHead) || next > GetFileSize(h)) return BadArchive;
      SeekTo(here + kDirHead, h);
      ReadCountedName(path, nameLen, h);  // directory names keep their bytes
      path.Append(GetPathDelimiter());
      SeekTo(u32(next), h);
      continue;
    }
    if (kind == 'd') {
      LeaveDirectory(path);
      SeekTo(here + kTag, h);
      continue;
    }
    if (got < kFileHead) return BadArchive;
    const u32 length = f.U32(4);
    // A block length of 0 would list this block again and again.
    const u64 next = u64(here) + length;
    if (!NextHeaderOk(here, next)) return BadArchive;
    ShortStr name;
    ReadCountedName(name, f.U8(22), h);  // a name cut by the end of the file is not reported
    UseHostDelimiter(name, true);
    ShortStr full;
    full.Append(path);
    full.Append(name);
    item->Name = MakeNameText(full);
    item->UnpackedSize = f.U32(8);
    item->PackedSize = length;
    item->DateTime = f.U32(16);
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

BF_FORMAT(Chz, kRow, Detect, GetItem, Close);

}  // namespace bf
