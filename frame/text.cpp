#include "frame/text.h"

namespace bf {

char* MakeNameText(const ShortStr& name) {
  if (name.Len == 0) return nullptr;
  const u32 n = name.Len;  // read once: the stores below may alias it
  char* text = static_cast<char*>(MemAlloc(n + 1));
  for (u32 i = 0; i < n; ++i) text[i] = name.Text[i];
  text[n] = 0;
  return text;
}

bool ReadTextZ(ShortStr& name, u32 max, u32 h) {
  // Blocks of what the file still holds, with the same outcome as reading
  // byte by byte: the position just past the NUL or the max-th byte, and at
  // the end of the file the host's own failed read.
  u8 block[128];
  while (max) {
    const u32 pos = GetFilePos(h), size = GetFileSize(h);
    const u32 left = pos < size ? size - pos : 0;
    u32 n = max < left ? max : left;
    if (n > sizeof block) n = sizeof block;
    if (n == 0) n = 1;  // nothing left: this read fails as the host makes it
    ReadBlock(n, block, h);
    if (IoStatus(h) != 0) {
      if (n == 1) return false;
      // A host that refused a block inside the file: this byte alone.
      SeekTo(pos, h);
      n = 1;
      ReadBlock(1, block, h);
      if (IoStatus(h) != 0) return false;
    }
    u32 len = name.Len;  // kept in a local: see Fields::CopyBytes
    for (u32 i = 0; i < n; ++i) {
      if (block[i] == 0) {
        name.Len = u8(len);
        if (i + 1 < n) SeekTo(pos + i + 1, h);
        return true;
      }
      if (len < 255) name.Text[len++] = char(block[i]);
    }
    name.Len = u8(len);
    max -= n;
  }
  return true;
}

void UseHostDelimiter(ShortStr& name, bool alsoFF) {
  const char d = GetPathDelimiter();
  const u32 n = name.Len;  // read once: the stores below may alias it
  for (u32 i = 0; i < n; ++i) {
    const u8 c = u8(name.Text[i]);
    if (c == '/' || (alsoFF && c == 0xFF)) name.Text[i] = d;
  }
}

void AppendDelimiter(ShortStr& name) {
  const char d = GetPathDelimiter();
  if (!name.EndsWith(d)) name.Append(d);
}

void FillZero(void* p, u32 n) {
  volatile u8* b = static_cast<u8*>(p);  // volatile: not turned back into memset
  for (u32 i = 0; i < n; ++i) b[i] = 0;
}

void CopyMem(void* to, const void* from, u32 n) {
  volatile u8* d = static_cast<u8*>(to);
  const u8* s = static_cast<const u8*>(from);
  for (u32 i = 0; i < n; ++i) d[i] = s[i];
}

}  // namespace bf
