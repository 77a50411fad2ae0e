// ZIP: walks the local file headers from the front and stops at the central
// directory, which it never reads. Bytes that are not a header (data whose
// sizes follow it, junk) are passed over by a search for the next signature.
// No state: the file position is the place in the archive.
#include "frame/format.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "ZIP",
                              .Description = "PKZIP (c) PKWARE Inc.",
                              .Packer = "PKZIP.EXE",
                              .Unpacker = "PKUNZIP.EXE",
                              .ExtractCmd = " ",
                              .ExtractPathsCmd = "-d",
                              .AddCmd = "-a",
                              .MoveCmd = "-m",
                              .DeleteCmd = "-d",
                              .PasswordSwitch = "-s",
                              .TestCmd = "-t",
                              .RecurseSwitch = "-P",
                              .PathsSwitch = "-p",
                              .ExtraSwitch = "-)",
                              .Level0Switch = "-e0",
                              .Level1Switch = "-es",
                              .Level2Switch = "-ef",
                              .Level3Switch = "-en",
                              .Level4Switch = "-ex",
                              .Level5Switch = "-ex",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 1};

constexpr u8 kLocal[4] = {'P', 'K', 3, 4};
constexpr u8 kCentral[4] = {'P', 'K', 1, 2};
constexpr u8 kEnd[4] = {'P', 'K', 5, 6};
constexpr u8 kDescriptor[4] = {'P', 'K', 7, 8};
constexpr u8 kSpanMark[4] = {'P', 'K', '0', '0'};

// Local file header after its signature (offsets from the signature):
//  4 version | 6 flags, bit 0 encrypted | 8 method | 10 dos time | 12 dos date
//  | 14 crc | 18 compressed | 22 uncompressed | 26 name length
//  | 28 extra length | 30 name, extra field, data
constexpr u32 kHead = 30;
constexpr u32 kNameLimit = 255;
constexpr u32 kUnknown = 0xFFFFFFFF;  // a size kept in the zip64 extra field
constexpr u16 kZip64Extra = 0x0001;

bool IsSig(const Fields<4>& f, const u8 (&sig)[4]) {
  for (u32 i = 0; i < 4; ++i)
    if (f.U8(i) != sig[i]) return false;
  return true;
}

i32 BF_CALL Detect(void**, const char*, i32 offset, u32 h) {
  u32 at = u32(offset);
  SeekTo(at, h);
  Fields<4> f;
  f.Read(0, 4, h);  // a short file leaves zeros, which are no signature
  if (IsSig(f, kSpanMark)) {
    at += 4;
    f.Read(0, 4, h);
  }
  SeekTo(at, h);  // back to the start of the four bytes last read
  return IsSig(f, kLocal) ? 1 : 0;
}

struct Sizes {
  u32 Unpacked;
  u32 Packed;
  u64 Compressed;  // the full value: it places the next header
};

// The sizes of a zip64 entry: each local size of FFFFFFFF takes the next
// 8-byte value of extra field 0x0001, uncompressed first. A value that fits
// 32 bits is listed; otherwise FFFFFFFF stays.
void ReadZip64Sizes(u32 extraAt, u32 extraLength, Sizes& s, u32 h) {
  const u64 end = u64(extraAt) + extraLength;
  for (u64 at = extraAt; at + 4 <= end;) {
    SeekTo(u32(at), h);
    Fields<4 + 16> e;
    if (!e.Read(0, 4, h)) return;
    const u32 length = e.U16(2);
    if (e.U16(0) != kZip64Extra) {
      at += 4 + length;
      continue;
    }
    u64 have = end - at - 4;  // what lies inside the extra field, at most 16
    if (have > length) have = length;
    if (have > 16) have = 16;
    if (have && !e.Read(4, u32(have), h)) return;
    u32 o = 4;
    if (s.Unpacked == kUnknown && o + 8 <= 4 + have) {
      const u64 v = e.U64(o);
      o += 8;
      if (v <= 0xFFFFFFFFu) s.Unpacked = u32(v);
    }
    if (s.Packed == kUnknown && o + 8 <= 4 + have) {
      s.Compressed = e.U64(o);
      if (s.Compressed <= 0xFFFFFFFFu) s.Packed = u32(s.Compressed);
    }
    return;
  }
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  const u32 searchStart = GetFilePos(h);
  Fields<4> sig;
  if (!sig.Read(0, 4, h)) return BadArchive;
  // A data descriptor after an entry's data is no header: search past it.
  if (sig.U8(0) != 'P' || sig.U8(1) != 'K' || IsSig(sig, kDescriptor)) {
    i32 found = FindBytes(searchStart, kLocal, h);
    if (found <= 0) found = FindBytes(searchStart, kCentral, h);
    if (found <= 0) return FindBytes(searchStart, kEnd, h) >= 0 ? NoMoreItems : BadArchive;
    // What was found is a local or a central signature: one search is enough.
    SeekTo(u32(found), h);
    if (!sig.Read(0, 4, h)) return BadArchive;
  }
  if (IsSig(sig, kEnd) || IsSig(sig, kCentral)) return NoMoreItems;

  const u32 here = GetFilePos(h) - 4;
  Fields<kHead> f;
  if (!f.Read(4, kHead - 4, h)) return BadArchive;
  const u32 nameLength = f.U16(26);
  if (nameLength > kNameLimit) return BadArchive;
  // A name cut by the end of the file keeps the zeros the read left.
  Fields<kNameLimit> n;
  if (nameLength) n.Read(0, nameLength, h);

  Sizes s = {f.U32(22), f.U32(18), f.U32(18)};
  const u32 extraAt = here + kHead + nameLength;  // below 2^31 + 285: no wrap
  const u32 extraLength = f.U16(28);
  const bool zip64 = s.Packed == kUnknown || s.Unpacked == kUnknown;
  if (zip64) ReadZip64Sizes(extraAt, extraLength, s, h);
  const u64 dataAt = u64(extraAt) + extraLength;
  u64 next = dataAt + s.Compressed;
  if (!NextHeaderOk(here, next)) {
    if (!zip64) return BadArchive;
    next = dataAt;  // too large to place the next header: the search finds it
  }

  ShortStr name;
  n.CopyBytes(name, 0, nameLength);
  UseHostDelimiter(name);
  item->Name = MakeNameText(name);
  item->Attr = (f.U16(6) & 1) ? 2 : 0;
  item->UnpackedSize = s.Unpacked;
  item->PackedSize = s.Packed;
  item->DateTime = u32(f.U16(12)) << 16 | f.U16(10);
  SeekTo(u32(next), h);
  return ItemOk;
}

i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Zip, kRow, Detect, GetItem, Close);

}  // namespace bf
