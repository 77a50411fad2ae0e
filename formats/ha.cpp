// HA: "HA" and a member count, then member headers each followed by the
// packed data. There is no end mark: the listing ends when the count is
// reached, and a file that ends before it was cut. The state counts the
// members down; the file position is the place.
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/walk.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "HA",
                              .Description = "HA (c) Delmaro (pl)",
                              .Packer = "HA.EXE",
                              .Unpacker = "HA.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "x",
                              .AddCmd = "a",
                              .MoveCmd = "am",
                              .DeleteCmd = "d",
                              .TestCmd = "t",
                              .RecurseSwitch = "+r",
                              .PathsSwitch = "+e",
                              .Level0Switch = "+0",
                              .Level1Switch = "+1",
                              .Level2Switch = "+1",
                              .Level3Switch = "+1",
                              .Level4Switch = "+2",
                              .Level5Switch = "+2",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

// Archive header: 0 "HA" | 2 member count.
constexpr u32 kArchiveHead = 4;
// Member: 0 type (method low nibble) | 1 packed, signed | 5 size | 9 crc
//  | 13 unix time | 17 path NUL (0xFF separates) | name NUL | N | N bytes.
constexpr u32 kFixed = 17;
constexpr u32 kPathKept = 78;  // the path stops here even without its NUL
constexpr u32 kNameKept = 79;  // path and name together
constexpr u8 kDirectoryMethod = 0x0E;
// Stored times are four hours ahead of the DOS time the listing shows.
constexpr u32 kTimeShift = 14400;

struct State {
  u32 MembersLeft;
};

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kArchiveHead + kFixed> f;
  if (!f.Read(0, kArchiveHead + kFixed, h) || !f.Is(0, "HA")) return 0;
  // Compared without wrapping: the offset itself is not counted.
  const i64 firstEnd = i64(i32(f.U32(kArchiveHead + 1))) + kArchiveHead + kFixed;
  if (firstEnd > i64(i32(GetFileSize(h)))) return 0;
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->MembersLeft = f.U16(2);
  *state = s;
  SeekTo(u32(offset) + kArchiveHead, h);
  return 1;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  State* s = static_cast<State*>(state);
  if (s->MembersLeft == 0) return NoMoreItems;
  // The count is not reached: the end of the file is too early.
  const u32 here = GetFilePos(h);
  if (const i32 end = WalkAt(here, WalkEnd::OwnEnd, h); end != kGoOn) return end;
  Fields<kFixed> f;
  if (!f.Read(0, kFixed, h)) return BadArchive;
  const i32 packed = i32(f.U32(1));
  item->Attr = 0;
  item->UnpackedSize = f.U32(5);
  item->PackedSize = u32(packed);
  item->DateTime = UnixToDosTime(i32(f.U32(13) - kTimeShift));  // wraps as 32 bits

  // Every read after the fixed part counts: a read of nothing at the end
  // of the file does not fail, so the last status alone would miss a cut.
  ShortStr name;
  bool readOk = ReadTextZ(name, kPathKept, h);
  readOk = ReadTextZ(name, kNameKept - name.Len, h) && readOk;
  // Only 0xFF separates; a '/' in a stored name stays as it is.
  for (u32 i = 0; i < name.Len; ++i)
    if (u8(name.Text[i]) == 0xFF) name.Text[i] = GetPathDelimiter();
  if ((f.U8(0) & 0x0F) == kDirectoryMethod) name.Append(GetPathDelimiter());
  item->Name = MakeNameText(name);

  Fields<256> machine;
  readOk = machine.Read(0, 1, h) && readOk;
  if (machine.U8(0)) readOk = machine.Read(1, machine.U8(0), h) && readOk;

  if (packed < 0) return BadArchive;
  const u64 next = u64(GetFilePos(h)) + u32(packed);
  if (i64(next) > i64(i32(GetFileSize(h))) || !readOk) return BadArchive;
  if (!NextHeaderOk(here, next)) return BadArchive;
  SeekTo(u32(next), h);
  --s->MembersLeft;
  return ItemOk;
}

i32 BF_CALL Close(void** state) {
  MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Ha, kRow, Detect, GetItem, Close);

}  // namespace bf
