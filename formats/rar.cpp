// RAR: two layouts told apart by the first bytes. Archives before 1.5
// begin "RE~^" and chain fixed 21-byte file headers; later ones begin with
// the marker "Rar!" 1A 07 00 and chain typed blocks, of which only file
// headers (type 0x74) give items. RAR 5 ("Rar!" 1A 07 01 00) is another
// format and is not recognised.
//
// Old layout, archive header: 0 "RE~^" | 4 header size u16 | 6 flags
// Old layout, file header:    0 packed u32 | 4 unpacked u32 | 8 crc | 10 size
//   | 12 dos date-time u32 | 16 attributes | 17 flags | 18 version
//   | 19 name length | 20 method | 21 name
// Block header: 0 crc u16 | 2 type | 3 flags u16 | 5 header size u16
//   | 7 added size u32 (flag 0x8000, blocks other than file headers)
// File header:  7 packed u32 | 11 unpacked u32 | 15 host system | 16 crc
//   | 20 dos date-time u32 | 24 version | 25 method | 26 name length u16
//   | 28 attributes u32 | 32 name
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {
    .Tag = "RAR",
    .Description = "RAR (c) Kestrin",
    .Packer = "RAR.EXE",
    .Unpacker = "RAR.EXE",
    .ExtractCmd = "e",
    .ExtractPathsCmd = "x",
    .AddCmd = "a",
    .MoveCmd = "m",
    .DeleteCmd = "d",
    .PasswordSwitch = "-p",
    .TestCmd = "t",
    .RecurseSwitch = "-r0",
    .PathsSwitch = "-ep",
    .RecoverySwitch = "-rr",
    .SfxSwitch = "-sfx",
    .SolidSwitch = "-s",
    .Level0Switch = "-m0",
    .Level1Switch = "-m1",
    .Level2Switch = "-m2",
    .Level3Switch = "-m3",
    .Level4Switch = "-m4",
    .Level5Switch = "-m5",
    .ListFileChar = "@",
    .OptionChar = "1",
    .ModeByte = 2,
};

struct State {
  u32 NewFormat;  // 0 old layout, 1 block layout
};

constexpr u32 kOldHead = 21;
constexpr u32 kBlockHead = 7;
constexpr u32 kFileHead = 32;  // block header and the file header's fixed part
constexpr u32 kMainHead = 13;
constexpr u32 kNameMax = 250;  // longer names are cut; the header size skips the rest

constexpr u8 kTypeMain = 0x73;
constexpr u8 kTypeFile = 0x74;
constexpr u16 kFlagAddedSize = 0x8000;
constexpr u16 kFlagEncrypted = 0x0004;
constexpr u16 kFlagTwoNames = 0x0200;  // plain name, NUL, encoded form
constexpr u8 kOldFlagEncrypted = 0x04;
constexpr u8 kOldFlagComment = 0x08;

constexpr u8 kOldSignature[4] = {0x52, 0x45, 0x7E, 0x5E};
constexpr u8 kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

template <u32 N>
bool Matches(const Fields<N>& f, const u8* bytes, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (f.U8(i) != bytes[i]) return false;
  return true;
}

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  // The record is stored before the file is looked at, so Close has it to
  // release whatever the answer.
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->NewFormat = 0;
  *state = s;
  const u32 start = GetFilePos(h);
  Fields<kBlockHead> sig;
  if (!sig.Read(0, kBlockHead, h)) return 0;
  if (Matches(sig, kOldSignature, 4)) {
    // No further test: a header size below 7 is used as it stands.
    SeekTo(start + sig.U16(4), h);
    return 1;
  }
  if (!Matches(sig, kMarker, kBlockHead)) return 0;
  s->NewFormat = 1;
  const u32 mainStart = start + kBlockHead;
  Fields<kMainHead> main;
  main.Read(0, kMainHead, h);  // a short main header is caught by the walk
  if (main.U8(2) != kTypeMain) return 0;
  SeekTo(mainStart + main.U16(5), h);
  return 1;
}

// Every dot directly in front of a backslash goes, a run of dots included,
// so "..\" leaves only its backslash; other dots stay.
void DropDotsBeforeBackslashes(ShortStr& name) {
  bool beforeBackslash = false;
  u32 keep = name.Len;  // kept characters are gathered at the end
  for (u32 i = name.Len; i-- > 0;) {
    const char c = name.Text[i];
    if (c == '.' && beforeBackslash) continue;
    beforeBackslash = c == '\\';
    name.Text[--keep] = c;
  }
  const u32 n = name.Len - keep;
  for (u32 i = 0; i < n; ++i) name.Text[i] = name.Text[keep + i];
  name.Len = u8(n);
}

i32 FileItem(const Fields<kFileHead>& f, u32 start, tArcItem* item, u32 h) {
  // A header size of 0 with no packed data would read this header again.
  const u64 next = u64(start) + f.U16(5) + f.U32(7);
  if (!NextHeaderOk(start, next)) return BadArchive;
  const u16 flags = f.U16(3);
  item->DateTime = f.U32(20);
  item->PackedSize = f.U32(7);
  item->UnpackedSize = f.U32(11);
  item->Attr = flags & kFlagEncrypted ? 2 : 0;
  u32 len = f.U16(26);
  if (len > kNameMax) len = kNameMax;
  ShortStr name;
  ReadBlock(len, name.Text, h);
  name.Len = u8(len);
  if (flags & kFlagTwoNames) {
    for (u32 i = 0; i < name.Len; ++i)
      if (name.Text[i] == 0) name.Len = u8(i);
  }
  DropDotsBeforeBackslashes(name);
  const u32 attributes = f.U32(28);
  const bool unixHost = f.U8(15) == 3;
  if (attributes & (unixHost ? 0x4000u : 0x10u)) name.Append(GetPathDelimiter());
  item->Name = MakeNameText(name);
  // The name is handed over before this test; the host frees it.
  if (IoStatus(h) != 0) return BadArchive;
  SeekTo(u32(next), h);
  return ItemOk;
}

// Both layouts end only at the end of the file, or at position 0 where an
// old archive with header size 0 at offset 0 leaves the walk.
i32 EndOfWalk(u32 pos, u32 h) {
  if (pos == 0) return NoMoreItems;
  if (const i32 end = WalkAt(pos, WalkEnd::FileEnd, h); end != kGoOn) return end;
  if (IoStatus(h) != 0) return BadArchive;  // a skip or seek failed
  return kGoOn;
}

// Blocks other than file headers are skipped within one call.
i32 WalkBlocks(tArcItem* item, u32 h) {
  for (;;) {
    const u32 start = GetFilePos(h);
    const u32 size = GetFileSize(h);
    if (const i32 end = EndOfWalk(start, h); end != kGoOn) return end;
    // One read serves every block kind: the 7-byte header, the added size
    // behind it, or a file header's fixed part, as far as the file has them.
    const u32 avail = size > start ? size - start : 0;
    const u32 n = avail < kFileHead ? avail : kFileHead;
    Fields<kFileHead> f;
    if (!f.Read(0, n, h) || n < kBlockHead) return BadArchive;
    if (f.U8(2) == kTypeFile) {
      if (n < kFileHead) return BadArchive;
      return FileItem(f, start, item, h);
    }
    const u32 headSize = f.U16(5) ? f.U16(5) : kBlockHead;
    const u32 added = f.U16(3) & kFlagAddedSize ? f.U32(7) : 0;
    const u64 next = u64(start) + headSize + added;
    if (!NextHeaderOk(start, next)) return BadArchive;
    SeekTo(u32(next), h);
  }
}

i32 OldItem(tArcItem* item, u32 h) {
  const u32 here = GetFilePos(h);
  if (const i32 end = EndOfWalk(here, h); end != kGoOn) return end;
  Fields<kOldHead> f;
  if (!f.Read(0, kOldHead, h) || f.U8(19) == 0) return BadArchive;
  // No old archive with a file comment has been seen, so where its name
  // starts is not known: such an entry ends the listing as damaged rather
  // than listing a name read from the wrong bytes.
  if (f.U8(17) & kOldFlagComment) return BadArchive;
  const u32 len = f.U8(19);
  const u64 next = u64(here) + kOldHead + len + f.U32(0);
  if (!NextHeaderOk(here, next)) return BadArchive;
  ShortStr name;
  ReadBlock(len, name.Text, h);
  if (IoStatus(h) != 0) return BadArchive;
  name.Len = u8(len);
  if (f.U8(16) & 0x10) name.Append(GetPathDelimiter());  // a 255-byte name gets none
  item->DateTime = f.U32(12);
  item->PackedSize = f.U32(0);
  item->UnpackedSize = f.U32(4);
  item->Attr = f.U8(17) & kOldFlagEncrypted ? 2 : 0;
  item->Name = MakeNameText(name);
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  const State* s = static_cast<const State*>(state);
  return s->NewFormat ? WalkBlocks(item, h) : OldItem(item, h);
}

i32 BF_CALL Close(void** state) {
  if (*state) MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Rar, kRow, Detect, GetItem, Close);

}  // namespace bf
