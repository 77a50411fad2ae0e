// AIN: recognised by a check word over the 22-byte main header (there is no
// signature); the items come from the text that "AIN v" prints, cut out of
// its lines by scanning for spaces, digits and dots.
//  0 header[22]: 14 i32 must lie below the file size | 22 check u16 =
//  (sum of bytes 0..21) xor 5555
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/lines.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "AIN",
                              .Description = "AIN (c) Transas Marine Ltd",
                              .Packer = "AIN.EXE",
                              .Unpacker = "AIN.EXE",
                              .ExtractCmd = "e",
                              .ExtractPathsCmd = "x",
                              .AddCmd = "a",
                              .MoveCmd = "m",
                              .DeleteCmd = "d",
                              .PasswordSwitch = "t",
                              .TestCmd = "-g",
                              .NoPromptSwitch = "-y",
                              .ListCmd = "v",
                              .Level0Switch = "-m4",
                              .Level1Switch = "-m3",
                              .Level2Switch = "-m3",
                              .Level3Switch = "-m2",
                              .Level4Switch = "-m1",
                              .Level5Switch = "-m1",
                              .ListFileChar = "@",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr u32 kHead = 22;

struct State {
  i32 FilesLeft;  // -1 until the listing's head has been read
  u8 Ratio;       // percent, one figure for the whole archive
};

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<kHead + 2> f;
  if (!f.Read(0, kHead + 2, h)) return 0;
  // Signed on purpose: a value with the top bit set passes.
  if (i64(i32(f.U32(14))) >= i64(GetFileSize(h))) return 0;
  u16 sum = 0;
  for (u32 i = 0; i < kHead; ++i) sum = u16(sum + f.U8(i));
  if (u16(sum ^ 0x5555) != f.U16(kHead)) return 0;
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->FilesLeft = -1;
  s->Ratio = 100;
  *state = s;
  return 1;
}

// The summary line: "... N Files ..." and, optionally, "compressed ... (R%".
// Returns false when the text ends before such a line.
bool ReadSummary(i32& count, u8& ratio, u32 h) {
  ShortStr line;
  i32 at;
  for (;;) {
    ReadTextLine(line, h);  // the line read last is examined before the end test
    at = FindText(line, "Files");
    if (at >= 0) break;
    if (AtEof(h) == 1 || IoStatus(h) != 0) return false;
  }
  count = 0;  // no digit after the word: nothing to list
  const i32 digits = FindDigit(line, u32(at) + 7);
  if (digits >= 0) {
    u32 end = u32(digits);
    while (end < line.Len && line.Text[end] >= '0' && line.Text[end] <= '9') ++end;
    count = TextToInt(Slice(line, u32(digits), end));
  }
  ratio = 100;
  const i32 word = FindText(line, "compressed");
  if (word >= 0) {
    ratio = 0;  // no "(R%" after the word: the ratio is 0
    const i32 open = FindChar(line, '(', u32(word) + 12);
    const i32 pct = open >= 0 ? FindChar(line, '%', u32(open) + 2) : -1;
    if (pct >= 0) ratio = u8(TextToInt(Slice(line, u32(open) + 1, u32(pct))));
  }
  return true;
}

// Skips to the column heading "File name" and the one line after it.
bool SkipToItems(u32 h) {
  ShortStr line;
  do {
    if (!ReadTextLine(line, h)) return false;
  } while (FindText(line, "File name") < 0);
  ReadTextLine(line, h);  // ignored; an item line read after the end fails
  return true;
}

struct ItemLine {
  ShortStr Name;
  i32 Size = 0, Month = 0, Day = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
};

// "NAME SIZE M.D.Y HH:MM:SS": a scan that meets the end of the line leaves
// its field and every later one 0 (an empty name for the name).
void CutItemLine(const ShortStr& line, ItemLine& out) {
  const i32 nameEnd = FindChar(line, ' ', 1);  // a name may begin with a space
  if (nameEnd < 0) return;
  out.Name = Slice(line, 0, u32(nameEnd));
  const i32 size = FindDigit(line, u32(nameEnd) + 1);
  if (size < 0) return;
  const i32 sizeEnd = FindChar(line, ' ', u32(size));
  if (sizeEnd < 0) return;
  out.Size = TextToInt(Slice(line, u32(size), u32(sizeEnd)));
  const i32 month = FindDigit(line, u32(sizeEnd) + 1);
  const i32 dot1 = FindChar(line, '.', u32(sizeEnd) + 1);
  if (month < 0 || dot1 < 0) return;
  out.Month = TextToInt(Slice(line, u32(month), u32(dot1)));
  const i32 dot2 = FindChar(line, '.', u32(dot1) + 1);
  if (dot2 < 0) return;
  out.Day = TextToInt(Slice(line, u32(dot1) + 1, u32(dot2)));
  const i32 yearEnd = FindChar(line, ' ', u32(dot2) + 1);
  if (yearEnd < 0) return;
  out.Year = TextToInt(Slice(line, u32(dot2) + 1, u32(yearEnd)));
  // The time sits in fixed columns from its first digit on: HH?MM?SS.
  const i32 hour = FindDigit(line, u32(yearEnd) + 1);
  if (hour < 0) return;
  out.Hour = TextToInt(Slice(line, u32(hour), u32(hour) + 2));
  out.Minute = TextToInt(Slice(line, u32(hour) + 3, u32(hour) + 5));
  out.Second = TextToInt(Slice(line, u32(hour) + 6, u32(hour) + 8));
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  State& s = *static_cast<State*>(state);
  if (s.FilesLeft == -1) {
    i32 count;
    u8 ratio;
    if (!ReadSummary(count, ratio, h)) return BadArchive;
    if (count <= 0) {
      s.FilesLeft = 0;
      s.Ratio = ratio;
      return NoMoreItems;
    }
    if (!SkipToItems(h)) return BadArchive;  // the head stays unread
    s.FilesLeft = count;
    s.Ratio = ratio;
  }
  if (s.FilesLeft == 0) return NoMoreItems;
  ShortStr line;
  if (!ReadTextLine(line, h)) return BadArchive;  // the text ended before the count
  ItemLine cut;
  CutItemLine(line, cut);
  ShortStr name;
  name.Append(GetPathDelimiter());
  name.Append(cut.Name);
  item->Name = MakeNameText(name);
  item->UnpackedSize = u32(cut.Size);
  item->PackedSize = u32((u64(s.Ratio) * u32(cut.Size) + 50) / 100);
  const i32 year = cut.Year < 1000 ? cut.Year + 1900 : cut.Year;
  item->DateTime = PackDosDateTime(year, cut.Month, cut.Day, cut.Hour, cut.Minute, cut.Second);
  item->Attr = 0;
  --s.FilesLeft;
  return ItemOk;
}

i32 BF_CALL Close(void** state) {
  if (*state) MemFree(*state);
  *state = nullptr;
  return 0;
}

}  // namespace

BF_FORMAT(Ain, kRow, Detect, GetItem, Close);

}  // namespace bf
