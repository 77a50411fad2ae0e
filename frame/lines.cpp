/*
 * Fetches a line through the host into a ShortStr, then searches, compares and cuts it by index.
 */
#include "frame/lines.h"

namespace bf {

bool ReadTextLine(ShortStr& line, u32 h) {
  // The host fills the ShortStr as raw bytes, so its layout must stay as the host expects.
  gServices.ReadLine(reinterpret_cast<u8*>(&line), h);
  return IoStatus(h) == 0;
}

i32 FindText(const ShortStr& s, const char* what, u32 from) {
  u32 n = 0;
  while (what[n]) ++n;
  if (n == 0 || n > s.Len) return -1;
  // With Len 5 and n 2 the last start tried is 3.
  for (u32 i = from; i + n <= s.Len; ++i) {
    u32 k = 0;
    while (k < n && s.Text[i + k] == what[k]) ++k;
    if (k == n) return i32(i);
  }
  return -1;
}

i32 FindChar(const ShortStr& s, char c, u32 from) {
  for (u32 i = from; i < s.Len; ++i)
    if (s.Text[i] == c) return i32(i);
  return -1;
}

i32 FindDigit(const ShortStr& s, u32 from) {
  for (u32 i = from; i < s.Len; ++i)
    if (s.Text[i] >= '0' && s.Text[i] <= '9') return i32(i);
  return -1;
}

bool IsLine(const ShortStr& s, const char* text) {
  u32 n = 0;
  while (text[n]) {
    if (n >= s.Len || s.Text[n] != text[n]) return false;
    ++n;
  }
  // A longer line that only begins with `text` fails here.
  return n == s.Len;
}

ShortStr Slice(const ShortStr& s, u32 from, u32 to) {
  ShortStr out;
  // A -1 passed as `to` becomes the largest u32 and so means the line's end.
  if (to > s.Len) to = s.Len;
  for (u32 i = from; i < to; ++i) out.Append(s.Text[i]);
  return out;
}

}  // namespace bf
