// UC2: recognised by "UC2" 1A; the items come from the dump text that
// "UC2 ~D" prints, one keyed block per entry, in this shape:
//   LIST [\]            the root; a later "LIST [\SUB\]" sets the prefix (one
//                       such line per folder, so an empty one gives two in a row)
//      FILE             or "   DIR"
//        NAME=[A B.TXT]
//        SIZE=[123]
//        DATE(MDY)=[5 31 1997]
//        TIME(HMS)=[12 0 59]
//        ATTRIB=[A]     ends the block
//   END                 what follows it (UC2's SPEC-SECTION block) is not read
#include "frame/convert.h"
#include "frame/format.h"
#include "frame/lines.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "UC2",
                              .Description = "Ultra Compressor II (c) Ad Infinit",
                              .Packer = "UC2.EXE",
                              .Unpacker = "UC2.EXE",
                              .ExtractCmd = "E",
                              .ExtractPathsCmd = "ES",
                              .AddCmd = "A",
                              .MoveCmd = "M",
                              .DeleteCmd = "D",
                              .TestCmd = "T",
                              .RecurseSwitch = "-S",
                              .NoPromptSwitch = "-F",
                              .ListCmd = "~D",
                              .Level1Switch = "-TF",
                              .Level2Switch = "-TF",
                              .Level3Switch = "-TN",
                              .Level4Switch = "-TT",
                              .Level5Switch = "-TST",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 2};

constexpr char kDirLine[] = "LIST [";

// The state is the directory prefix alone; empty until "LIST [\]" was seen.
using State = ShortStr;

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<4> f;
  if (!f.Read(0, 4, h) || !f.Is(0, "UC2\x1A")) return 0;
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->Len = 0;
  *state = s;
  return 1;
}

// "LIST [path]": the path up to its ']' (or the end of the line), with every
// slash and backslash as the host's delimiter.
void SetPrefix(State& prefix, const ShortStr& line, u32 from) {
  const char d = GetPathDelimiter();
  prefix.Len = 0;
  for (u32 i = from; i < line.Len && line.Text[i] != ']'; ++i) {
    const char c = line.Text[i];
    prefix.Append(c == '/' || c == '\\' ? d : c);
  }
}

struct Entry {
  ShortStr Name;
  bool HasSize = false;
  i32 Size = 0;
  i32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  u8 Attr = 0;
};

// DATE(letters) or TIME(letters): one letter per space-separated token of
// the value. The letters end at ')' or at the end of the key.
void TakeDateTime(Entry& e, const ShortStr& key, const ShortStr& value) {
  const bool date = key.At(0) == 'D';
  u32 from = 0;  // where the next token starts
  for (u32 k = 5; k < key.Len && key.Text[k] != ')'; ++k) {
    // A token runs up to the next space; the space that ends one starts the
    // next, so every token past the first begins with it. Past the value's
    // end a token is empty and counts as 0.
    i32 end = FindChar(value, ' ', k == 5 ? from : from + 1);
    if (end < 0) end = value.Len;
    const i32 v = TextToInt(Slice(value, from, u32(end)));
    from = u32(end);
    switch (key.Text[k]) {
      case 'D': e.Day = v; break;
      case 'M': (date ? e.Month : e.Minute) = v; break;
      case 'Y': e.Year = v; break;
      case 'H': e.Hour = v; break;
      case 'S': e.Second = v; break;
      default: break;  // the token is consumed and sets nothing
    }
  }
}

// Acts on one key line; true when it was the ATTRIB line that ends the block.
bool TakeKeyLine(Entry& e, const ShortStr& line) {
  const i32 eq = FindChar(line, '=');
  if (eq < 0) return false;  // not a key line
  u32 start = 0;
  while (start < u32(eq) && line.Text[start] == ' ') ++start;
  const ShortStr key = Slice(line, start, u32(eq));
  u32 from = u32(eq) + 1;
  if (line.At(from) == '[') ++from;
  const i32 close = FindChar(line, ']', from);
  const ShortStr value = Slice(line, from, close >= 0 ? u32(close) : line.Len);
  if (IsLine(key, "NAME")) {
    e.Name = value;
  } else if (IsLine(key, "SIZE")) {
    e.HasSize = true;
    e.Size = TextToInt(value);
  } else if (FindText(key, "DATE(") == 0 || FindText(key, "TIME(") == 0) {
    TakeDateTime(e, key, value);
  } else if (IsLine(key, "ATTRIB")) {
    for (u32 i = 0; i < value.Len; ++i) {
      switch (value.Text[i]) {
        case 'A': e.Attr |= 0x20; break;
        case 'R': e.Attr |= 0x01; break;
        case 'S': e.Attr |= 0x04; break;
        case 'H': e.Attr |= 0x02; break;
        default: break;  // lower case too
      }
    }
    return true;
  }
  return false;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  State& prefix = *static_cast<State*>(state);
  ShortStr line;
  if (!ReadTextLine(line, h)) return BadArchive;
  if (prefix.Empty()) {
    if (!IsLine(line, "LIST [\\]")) return BadArchive;
    prefix.Append(GetPathDelimiter());
    ReadTextLine(line, h);  // a failed read leaves an empty line: BadArchive below
  }
  // UC2 writes a directory line for every folder, so an empty one is
  // followed at once by the next; the last of them names the folder of what
  // follows. Each line read moves on, so the text ends the loop.
  for (i32 dir = FindText(line, kDirLine); dir >= 0; dir = FindText(line, kDirLine)) {
    SetPrefix(prefix, line, u32(dir) + sizeof kDirLine - 1);
    if (!ReadTextLine(line, h)) return BadArchive;
  }
  const bool isDir = IsLine(line, "   DIR");
  if (!isDir && !IsLine(line, "   FILE"))
    return FindText(line, "END") >= 0 ? NoMoreItems : BadArchive;

  Entry e;
  e.Attr = isDir ? 0x10 : 0;
  do {
    // A block the text ends in before its ATTRIB line is not listed.
    if (!ReadTextLine(line, h)) return BadArchive;
  } while (!TakeKeyLine(e, line));
  if (isDir) e.Name.Append(GetPathDelimiter());
  ShortStr name = prefix;
  name.Append(e.Name);  // cut at 255
  item->Name = MakeNameText(name);
  if (e.HasSize) {
    item->UnpackedSize = u32(e.Size);
    item->PackedSize = u32(e.Size);
  }
  item->DateTime = PackDosDateTime(e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second);
  item->Attr = e.Attr;
  return ItemOk;
}

// The slot is left as it is; the host owns it.
i32 BF_CALL Close(void** state) {
  if (*state) MemFree(*state);
  return 0;
}

}  // namespace

BF_FORMAT(Uc2, kRow, Detect, GetItem, Close);

}  // namespace bf
