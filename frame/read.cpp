#include "frame/read.h"

namespace bf {

bool ReadCountedName(ShortStr& name, u32 n, u32 h) {
  u8 raw[255];
  const u32 left = BytesLeft(h);
  u32 got = n < left ? n : left;
  if (got > sizeof raw) got = sizeof raw;
  if (got) {
    ReadBlock(got, raw, h);
    if (IoStatus(h) != 0) got = 0;
  }
  // The length kept in a register: Append's store of Len each byte would
  // make every byte wait for the last.
  u32 len = name.Len;
  for (u32 i = 0; i < got && len < 255; ++i) name.Text[len++] = char(raw[i]);
  name.Len = u8(len);
  return got == n;
}

}  // namespace bf
