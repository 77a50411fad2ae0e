// Moving forward through an archive: a bounded scan for readers that look
// for a byte (a name's closing NUL, a start-of-data mark) with no stored
// length to go by, and the step to the next header by a stored size.
#pragma once
#include "frame/text.h"

namespace bf {

// Reads small blocks, never past `end` nor the end of the file, and hands
// the bytes from the current position on to stop(c) until it answers true;
// the position is then just past that byte and the answer is true. False
// when `end` or a failed read came first; the position is then undefined.
template <class Stop>
bool ScanBytes(u32 end, u32 h, Stop&& stop) {
  const u32 size = GetFileSize(h);
  if (end > size) end = size;
  u8 block[128];
  u32 pos = GetFilePos(h);
  while (pos < end) {
    const u32 n = end - pos < sizeof block ? end - pos : u32(sizeof block);
    ReadBlock(n, block, h);
    if (IoStatus(h) != 0) return false;
    for (u32 i = 0; i < n; ++i) {
      if (!stop(block[i])) continue;
      SeekTo(pos + i + 1, h);
      return true;
    }
    pos += n;
  }
  return false;
}

// Seeks to the next header when the walk rule lets it go on there; false
// (the position unchanged) when `next` does not move past `here` or does
// not fit 32 bits.
inline bool StepToNext(u32 here, u64 next, u32 h) {
  if (!NextHeaderOk(here, next)) return false;
  SeekTo(u32(next), h);
  return true;
}

}  // namespace bf
