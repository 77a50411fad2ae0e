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
  for (u32 i = 0; i < got; ++i) name.Append(char(raw[i]));
  return got == n;
}

}  // namespace bf
