// ZIP: walks the local file headers from the front and stops at the central
// directory, which it never reads. Bytes that are not a header (data whose
// sizes follow it, junk) are passed over by a search for the next signature;
// an entry whose sizes follow its data takes them from the data descriptor
// that ends just before the next header.
// No state: the file position is the place in the archive.
#include "frame/format.h"
#include "frame/walk.h"
#include "frame/window.h"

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
constexpr u32 kWindow = kHead + kNameLimit;
constexpr u32 kUnknown = 0xFFFFFFFF;  // a size kept in the zip64 extra field
constexpr u16 kZip64Extra = 0x0001;

template <u32 N>
bool IsSig(const Fields<N>& f, const u8 (&sig)[4]) {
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

// The extra field's first record of type `id`, as its position and data
// length; false when there is none within the field.
bool FindExtra(u64 extraAt, u32 extraLength, u16 id, u64& at, u32& length, u32 h) {
  const u64 end = extraAt + extraLength;
  for (at = extraAt; at + 4 <= end;) {
    SeekTo(u32(at), h);
    Fields<4> e;
    if (!e.Read(0, 4, h)) return false;
    length = e.U16(2);
    if (e.U16(0) == id) return true;
    at += 4 + length;
  }
  return false;
}

// The sizes of a zip64 entry: each local size of FFFFFFFF takes the next
// 8-byte value of extra field 0x0001, uncompressed first. A value that fits
// 32 bits is listed; otherwise FFFFFFFF stays.
void ReadZip64Sizes(u64 extraAt, u32 extraLength, Sizes& s, u32 h) {
  u64 at;
  u32 length;
  if (!FindExtra(extraAt, extraLength, kZip64Extra, at, length, h)) return;
  u64 have = extraAt + extraLength - at - 4;  // what lies inside the extra field, at most 16
  if (have > length) have = length;
  if (have > 16) have = 16;
  Fields<16> e;
  SeekTo(u32(at + 4), h);
  if (have && !e.Read(0, u32(have), h)) return;
  u32 o = 0;
  if (s.Unpacked == kUnknown && o + 8 <= have) {
    const u64 v = e.U64(o);
    o += 8;
    if (v <= 0xFFFFFFFFu) s.Unpacked = u32(v);
  }
  if (s.Packed == kUnknown && o + 8 <= have) {
    s.Compressed = e.U64(o);
    if (s.Compressed <= 0xFFFFFFFFu) s.Packed = u32(s.Compressed);
  }
}

// A data descriptor that ends just before `end`: crc, packed and unpacked
// size, with or without the PK 07 08 signature, with 8-byte sizes after a
// zip64 entry. It counts only when its packed size is the distance from the
// data's start to it, which a chance match of the bytes hardly ever gives.
bool ReadDescriptorBefore(u64 end, u64 dataAt, bool wide, Sizes& s, u32 h) {
  struct Form { u32 Length; bool Signed; bool Wide; };
  constexpr Form kForms[] = {{24, true, true}, {20, false, true}, {16, true, false}, {12, false, false}};
  for (const Form& form : kForms) {
    if (form.Wide && !wide) continue;
    if (end < dataAt + form.Length) continue;
    const u64 at = end - form.Length;
    SeekTo(u32(at), h);
    Fields<24> d;
    if (!d.Read(0, form.Length, h)) return false;
    const u32 o = form.Signed ? 8 : 4;  // the packed size, behind the crc
    if (form.Signed && !d.Is(0, "PK\x07\x08")) continue;
    const u64 packed = form.Wide ? d.U64(o) : d.U32(o);
    const u64 unpacked = form.Wide ? d.U64(o + 8) : d.U32(o + 4);
    if (packed != at - dataAt) continue;
    s.Compressed = packed;
    s.Packed = packed <= 0xFFFFFFFFu ? u32(packed) : kUnknown;
    s.Unpacked = unpacked <= 0xFFFFFFFFu ? u32(unpacked) : kUnknown;
    return true;
  }
  return false;
}

// An entry whose sizes follow its data (flag bit 3, local packed size 0): the
// next header is searched for from the data's start, and the descriptor
// that ends just before it gives the sizes. A signature met by chance inside
// the data has no matching descriptor before it, so the search goes on; the
// central directory comes after all data and ends it. Gives the position of
// the next header, or 0 when no descriptor was found.
u64 FindDescribedEnd(u64 dataAt, bool wide, Sizes& s, u32 h) {
  if (dataAt > 0x7FFFFFFFu) return 0;
  i32 last = -2;  // the central directory's position, looked for only when needed
  for (i32 from = i32(dataAt);;) {
    const i32 at = FindBytes(from, kLocal, h);
    if (at >= 0 && ReadDescriptorBefore(u64(at), dataAt, wide, s, h)) return u64(at);
    if (last == -2) {
      last = FindBytes(i32(dataAt), kCentral, h);
      if (last < 0) last = FindBytes(i32(dataAt), kEnd, h);
    }
    if (at < 0 || (last >= 0 && at > last))
      return last >= 0 && ReadDescriptorBefore(u64(last), dataAt, wide, s, h) ? u64(last) : 0;
    from = at + 1;
  }
}

i32 BF_CALL GetItem(void*, tArcItem* item, u32 h) {
  // The central directory is due: the end of the file comes too early.
  if (const i32 end = WalkHere(WalkEnd::OwnEnd, h); end != kGoOn) return end;
  // The signature, the header and the name in one read (the window), the
  // extra field and the data where they lie.
  HeaderWindow<kWindow> e;
  if (!e.Fill(h) || e.Have < 4) return BadArchive;
  // A data descriptor after an entry's data is no header: search past it.
  if (e.Head.U8(0) != 'P' || e.Head.U8(1) != 'K' || IsSig(e.Head, kDescriptor)) {
    const u32 searchStart = e.At;
    i32 found = FindBytes(searchStart, kLocal, h);
    if (found <= 0) found = FindBytes(searchStart, kCentral, h);
    if (found <= 0) return FindBytes(searchStart, kEnd, h) >= 0 ? NoMoreItems : BadArchive;
    // What was found is a local or a central signature: one search is enough.
    SeekTo(u32(found), h);
    if (!e.Fill(h) || e.Have < 4) return BadArchive;
  }
  if (IsSig(e.Head, kEnd) || IsSig(e.Head, kCentral)) {
    SeekTo(e.At + 4, h);  // the walk ends behind the signature
    return NoMoreItems;
  }

  const u32 here = e.At;
  if (e.Avail < kHead) return BadArchive;
  const Fields<kWindow>& f = e.Head;
  // A name longer than a short string keeps its first 255 bytes; the stored
  // length places the extra field. One cut by the end of the file keeps the
  // zeros the window holds past it.
  const u32 nameLength = f.U16(26);
  const u32 keep = nameLength < kNameLimit ? nameLength : kNameLimit;

  Sizes s = {f.U32(22), f.U32(18), f.U32(18)};
  const u64 extraAt = u64(here) + kHead + nameLength;
  const u32 extraLength = f.U16(28);
  const bool zip64 = s.Packed == kUnknown || s.Unpacked == kUnknown;
  if (zip64) ReadZip64Sizes(extraAt, extraLength, s, h);
  const u64 dataAt = extraAt + extraLength;
  u64 next = dataAt + s.Compressed;
  if ((f.U16(6) & 8) && s.Compressed == 0) {
    u64 at;
    u32 length;
    const bool wide = FindExtra(extraAt, extraLength, kZip64Extra, at, length, h);
    if (const u64 end = FindDescribedEnd(dataAt, wide, s, h)) next = end;
  }
  if (!NextHeaderOk(here, next)) {
    if (!zip64) return BadArchive;
    next = dataAt;  // too large to place the next header: the search finds it
  }

  ShortStr name;
  f.CopyBytes(name, kHead, keep);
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
