// Reads that stay inside the file: a header read only as far as the file
// has bytes (the rest of the buffer stays zero whatever the host delivers
// past the end), a counted name, a bounded forward scan, and a step to the
// next header by the walk rule.
#pragma once
#include "frame/text.h"

namespace bf {

// Bytes between the current position and the end of the file.
inline u32 BytesLeft(u32 h) {
  const u32 pos = GetFilePos(h), size = GetFileSize(h);
  return pos < size ? size - pos : 0;
}

// Reads up to n bytes (no more than the file holds or the buffer takes) into
// f from offset 0 in one ReadBlock; returns how many were read, 0 on failure.
template <u32 N>
u32 ReadUpTo(Fields<N>& f, u32 n, u32 h) {
  const u32 left = BytesLeft(h);
  u32 got = n < left ? n : left;
  if (got > N) got = N;
  if (got == 0 || !f.Read(0, got, h)) return 0;
  return got;
}

// Appends a name of n bytes (at most 255 kept) read in one block, taking only
// the bytes the file holds; false when the file ended first.
bool ReadCountedName(ShortStr& name, u32 n, u32 h);

// Reads forward in 128-byte blocks up to `end` (and the end of the file)
// until stop(byte) says so; leaves the position just past that byte.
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

// Seeks to the next header when the walk rule allows it.
inline bool StepToNext(u32 here, u64 next, u32 h) {
  if (!NextHeaderOk(here, next)) return false;
  SeekTo(u32(next), h);
  return true;
}

}  // namespace bf
