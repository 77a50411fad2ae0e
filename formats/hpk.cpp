// HPK: "HPAK" at the start; the directory sits at the end of the file: a
// section of directory headers, file headers, directory names and file
// names (each name closed by a zero), then a 15-byte trailer. Numbers are
// big-endian. The first file header's start and each directory's parent,
// time and name position are found once; files are then read one header
// and one name at a time.
//  trailer: 0 directories u16 | 2 files u16 | 4 section size u32 | 8 crc
//           | 10 flags (08 directory encrypted) | 11 "HPAK"
//  directory: flags u8 (C0: 0/2/3/6 bytes of parent + data length)
//             | time u32 (Unix) | type u16 if 20 | link u16 if 10
//  file: flags u8, u8 (30: 0/2/3/6 bytes of directory + aux length)
//        | time u32 | unpacked u32 if 80 else u16 | packed u32 if 40 else u16
//        | type u16 if 08 (comments, dummies) | extra u8 if 04 (+2 if 20, + low 4 bits)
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
constexpr u8 kDirEncrypted = 0x08;
constexpr u32 kDirHeadMax = 1 + 6 + 4 + 2 + 2;
constexpr u32 kFileHeadMax = 2 + 6 + 4 + 4 + 4 + 2 + 1 + 2 + 15;

struct Dir {
  u32 NameAt;  // its name in the names area
  u32 Time;
  u32 Parent;  // 0 the root, k the k-th directory header
};

struct State {
  u32 Dirs, Files;  // the trailer's counts
  u32 Next;         // items handed out: the directories, then the files
  u32 HeaderPos;    // next file header
  u32 NamePos;      // next file name
  u32 SectionEnd;   // where the trailer starts: nothing of the directory lies past it
  bool Damaged;     // nothing to list: the directory is encrypted or does not add up
  Dir* Table;       // Dirs entries
  u32* Chain;       // room for a path's directories, deepest first
};

// Width of the field that 0x00/0x40/0x80/0xC0 (directories) or
// 0x00/0x10/0x20/0x30 (files) select: none, 1+1, 1+2 or 2+4 bytes.
constexpr u32 kFieldWidth[4] = {0, 2, 3, 6};

template <u32 N>
u32 Number(const Fields<N>& f, u32 at, u32 width) {
  return width == 1 ? f.U8(at) : width == 2 ? f.U16BE(at) : f.U32BE(at);
}

// Up to N bytes of a header at `at`, none from `end` on: the bytes read, 0
// when `at` is not before `end` or the read failed.
template <u32 N>
u32 ReadBefore(Fields<N>& f, u32 at, u32 end, u32 h) {
  if (at >= end) return 0;
  const u32 avail = end - at < N ? end - at : N;
  SeekTo(at, h);
  return f.Read(0, avail, h) ? avail : 0;
}

// One directory header at `at`; false when it would reach past `end`.
bool ReadDirHeader(u32 at, u32 end, u32 h, Dir& d, u32& size) {
  Fields<kDirHeadMax> f;
  const u32 avail = ReadBefore(f, at, end, h);
  if (avail == 0) return false;
  const u8 flags = f.U8(0);
  const u32 field = kFieldWidth[flags >> 6];
  d.Parent = field == 0 ? 0 : Number(f, 1, field == 6 ? 2 : 1);
  d.Time = f.U32BE(1 + field);
  size = 1 + field + 4 + (flags & 0x20 ? 2 : 0) + (flags & 0x10 ? 2 : 0);
  return size <= avail;
}

struct FileHeader {
  u32 Dir, Time, Unpacked, Packed, Size;
  bool Special;  // a comment or the encryption dummy: HPACK lists none
};

// One file header at `at`; false when it would reach past `end`.
bool ReadFileHeader(u32 at, u32 end, u32 h, FileHeader& e) {
  Fields<kFileHeadMax> f;
  const u32 avail = ReadBefore(f, at, end, h);
  if (avail == 0) return false;
  const u8 flags = f.U8(0);
  const u32 field = kFieldWidth[(flags >> 4) & 3];
  e.Dir = field == 0 ? 0 : Number(f, 2, field == 6 ? 2 : 1);
  u32 o = 2 + field;
  e.Time = f.U32BE(o);
  o += 4;
  const u32 wu = flags & 0x80 ? 4 : 2, wp = flags & 0x40 ? 4 : 2;
  e.Unpacked = Number(f, o, wu);
  o += wu;
  e.Packed = Number(f, o, wp);
  o += wp;
  e.Special = flags & 0x08;
  if (e.Special) o += 2;
  if (flags & 0x04) {  // extra info: linked adds a link id, the low bits count more bytes
    const u8 extra = f.U8(o);
    o += 1 + (extra & 0x20 ? 2 : 0) + (extra & 0x0F);
  }
  e.Size = o;
  return o <= avail;
}

// The name from `at` to its zero (a longer one is cut at 255, the scan runs
// on to the zero); false when no zero comes before `end`. `after` is the
// position past the zero.
bool ReadName(u32 at, u32 end, u32 h, ShortStr& name, u32& after) {
  SeekTo(at, h);
  if (!ScanBytes(end, h, [&](u8 c) {
        if (c) name.Append(char(c));
        return c == 0;
      }))
    return false;
  after = GetFilePos(h);
  return true;
}

// Walks the whole directory once: the headers must fit in the section and
// the names must fill it exactly, the last zero being the byte before the
// trailer. Fills the directory table; false when the directory does not
// add up.
bool Survey(State& s, u32 start, u32 h) {
  u32 pos = start;
  for (u32 k = 0; k < s.Dirs; ++k) {
    u32 size = 0;
    if (!ReadDirHeader(pos, s.SectionEnd, h, s.Table[k], size)) return false;
    if (s.Table[k].Parent > s.Dirs) return false;
    pos += size;
  }
  s.HeaderPos = pos;
  for (u32 k = 0; k < s.Files; ++k) {
    FileHeader e;
    if (!ReadFileHeader(pos, s.SectionEnd, h, e) || e.Dir > s.Dirs) return false;
    pos += e.Size;
  }
  for (u32 k = 0; k < s.Dirs; ++k) {
    s.Table[k].NameAt = pos;
    ShortStr unused;
    if (!ReadName(pos, s.SectionEnd, h, unused, pos)) return false;
  }
  s.NamePos = pos;
  for (u32 k = 0; k < s.Files; ++k) {
    ShortStr unused;
    if (!ReadName(pos, s.SectionEnd, h, unused, pos)) return false;
  }
  return pos == s.SectionEnd;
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

  const u32 dirs = t.U16BE(0);
  auto* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->Dirs = dirs;
  s->Files = t.U16BE(2);
  s->Next = 0;
  s->SectionEnd = sectionEnd;
  s->Table = static_cast<Dir*>(MemAlloc(dirs * u32(sizeof(Dir))));
  s->Chain = static_cast<u32*>(MemAlloc(dirs * u32(sizeof(u32))));
  // An encrypted directory is ciphertext: nothing can be listed without
  // the password.
  s->Damaged = (t.U8(10) & kDirEncrypted) || !Survey(*s, sectionEnd - sectionSize, h);
  *state = s;
  return 1;
}

// The path of directory k (1-based) into `out`, each directory followed by
// the host's delimiter; false when a parent chain runs in a circle.
bool AppendPath(const State& s, u32 k, ShortStr& out, u32 h) {
  u32 depth = 0;
  for (; k != 0; k = s.Table[k - 1].Parent) {
    if (depth == s.Dirs) return false;
    s.Chain[depth++] = k;
  }
  while (depth--) {
    u32 after = 0;
    if (!ReadName(s.Table[s.Chain[depth] - 1].NameAt, s.SectionEnd, h, out, after)) return false;
    out.Append(GetPathDelimiter());
  }
  return true;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  auto* s = static_cast<State*>(state);
  if (s->Damaged) return BadArchive;
  ShortStr name;
  // Directories first, each as an item of its own with the delimiter
  // appended.
  if (s->Next < s->Dirs) {
    const u32 k = ++s->Next;
    if (!AppendPath(*s, k, name, h)) return BadArchive;
    item->Name = MakeNameText(name);
    item->DateTime = UnixToDosTime(i32(s->Table[k - 1].Time));
    item->UnpackedSize = 0;
    item->PackedSize = 0;
    item->Attr = 0;
    return ItemOk;
  }
  // Then the files, leaving out comments and the encryption dummy.
  for (;;) {
    if (s->Next >= s->Dirs + s->Files) return NoMoreItems;
    ++s->Next;
    FileHeader e;
    if (!ReadFileHeader(s->HeaderPos, s->SectionEnd, h, e)) return BadArchive;
    s->HeaderPos += e.Size;
    ShortStr file;
    u32 after = 0;
    if (!ReadName(s->NamePos, s->SectionEnd, h, file, after)) return BadArchive;
    s->NamePos = after;
    if (e.Special) continue;
    if (!AppendPath(*s, e.Dir, name, h)) return BadArchive;
    name.Append(file);
    item->Name = MakeNameText(name);
    item->DateTime = UnixToDosTime(i32(e.Time));
    item->UnpackedSize = e.Unpacked;
    item->PackedSize = e.Packed;
    item->Attr = 0;
    return ItemOk;
  }
}

i32 BF_CALL Close(void** state) {
  if (auto* s = static_cast<State*>(*state)) {
    if (s->Table) MemFree(s->Table);
    if (s->Chain) MemFree(s->Chain);
    MemFree(s);
  }
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Hpk, kRow, Detect, GetItem, Close);

}  // namespace bf
