// HPK: "HPAK" at the start; the directory sits at the end of the file: a
// section of entry headers followed by the names area, then a 15-byte
// trailer. Numbers are big-endian. A state record keeps two cursors, one
// into the headers and one into the names, and counts the items down.
//  trailer: 0 first count u16 | 2 second count u16 | 4 section size u32
//           | 8 unused[3] | 11 "HPAK"
//  entry:   0 flags (first byte) | +2 if 0x10 | time u32 (Unix)
//           | unpacked u32 if 0x80 else u16 | packed u32 if 0x40 else u16
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/read.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "HPK",
                              .Description = "HPack (c) Estoval",
                              .Packer = "HPACK.EXE",
                              .Unpacker = "HPACK.EXE",
                              .ExtractCmd = "X",
                              .ExtractPathsCmd = "X",
                              .AddCmd = "A",
                              .MoveCmd = "A",
                              .DeleteCmd = "D",
                              .PasswordSwitch = "-C",
                              .TestCmd = "T",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kTrailer = 15;
constexpr u32 kEntryMax = 16;

struct State {
  u32 ItemsLeft;   // the two counts together
  u32 HeaderPos;   // next entry header
  u32 NamePos;     // next name
  u32 SectionEnd;  // where the trailer starts: nothing of the directory lies past it
};

struct Entry {
  u32 Time;
  u32 Unpacked;
  u32 Packed;
  u32 Size;  // bytes the header takes
};

// One entry header at `at`, read in one block; false when it would reach
// past `end`.
bool ReadEntry(u32 at, u32 end, u32 h, Entry& e) {
  if (at >= end) return false;
  const u32 avail = end - at < kEntryMax ? end - at : kEntryMax;
  SeekTo(at, h);
  Fields<kEntryMax> f;
  if (!f.Read(0, avail, h)) return false;
  const u8 flags = f.U8(0);
  u32 o = flags & 0x10 ? 4 : 2;
  e.Time = f.U32BE(o);
  o += 4;
  e.Unpacked = flags & 0x80 ? f.U32BE(o) : f.U16BE(o);
  o += flags & 0x80 ? 4 : 2;
  e.Packed = flags & 0x40 ? f.U32BE(o) : f.U16BE(o);
  o += flags & 0x40 ? 4 : 2;
  e.Size = o;
  return o <= avail;
}

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<4> start;
  if (!start.Read(0, 4, h) || !start.Is(0, "HPAK")) return 0;
  // A file too short for the trailer, or a section larger than what lies
  // before the trailer, is no HPack archive.
  const u32 size = GetFileSize(h);
  if (size < kTrailer) return 0;
  const u32 sectionEnd = size - kTrailer;
  SeekTo(sectionEnd, h);
  Fields<kTrailer> t;
  if (!t.Read(0, kTrailer, h) || !t.Is(11, "HPAK")) return 0;
  const u32 sectionSize = t.U32BE(4);
  if (sectionSize > sectionEnd) return 0;

  auto* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->ItemsLeft = u32(t.U16BE(0)) + t.U16BE(2);
  s->HeaderPos = sectionEnd - sectionSize;
  s->SectionEnd = sectionEnd;
  // The names area follows the headers the second count gives. When they
  // run past the section it cannot be found: every name read then fails.
  u32 pos = s->HeaderPos;
  for (u32 i = 0; i < t.U16BE(2); ++i) {
    Entry e;
    if (!ReadEntry(pos, sectionEnd, h, e)) {
      pos = sectionEnd;
      break;
    }
    pos += e.Size;
  }
  s->NamePos = pos;
  *state = s;
  return 1;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  auto* s = static_cast<State*>(state);
  if (s->ItemsLeft == 0) return NoMoreItems;
  // Counts larger than the directory would walk on past it: a header or a
  // name that does not end inside the section is damage.
  Entry e;
  if (!ReadEntry(s->HeaderPos, s->SectionEnd, h, e)) return BadArchive;
  SeekTo(s->NamePos, h);
  ShortStr name;  // a longer name is cut at 255, the scan runs on to its zero
  const bool closed = ScanBytes(s->SectionEnd, h, [&](u8 c) {
    if (c) name.Append(char(c));
    return c == 0;
  });
  if (!closed) return BadArchive;
  s->HeaderPos += e.Size;
  s->NamePos = GetFilePos(h);
  --s->ItemsLeft;
  item->Name = MakeNameText(name);
  item->DateTime = UnixToDosTime(i32(e.Time));
  item->UnpackedSize = e.Unpacked;
  item->PackedSize = e.Packed;
  item->Attr = 0;
  return ItemOk;
}

i32 BF_CALL Close(void** state) {
  if (*state) MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Hpk, kRow, Detect, GetItem, Close);

}  // namespace bf
