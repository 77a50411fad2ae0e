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
  for (u32 i = 0; i < max; ++i) {
    u8 c = 0;
    ReadBlock(1, &c, h);
    if (IoStatus(h) != 0) return false;
    if (c == 0) return true;
    name.Append(char(c));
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
