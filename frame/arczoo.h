// Header reads that stop at the end of the file, for readers whose headers
// are shorter than their buffer near the end (end marks, short layouts).
#pragma once
#include "frame/text.h"

namespace bf {

// Bytes between the file position and the end of the file; 0 past it.
inline u32 BytesLeft(u32 h) {
  const u32 pos = GetFilePos(h), size = GetFileSize(h);
  return pos < size ? size - pos : 0;
}

// Reads up to max bytes at the file position into f from its start, no
// further than the file goes, so a header shorter than the buffer at the
// end of the file reads without a failed read. Gives the count read; 0 when
// nothing is left or the read failed. Bytes not read stay 0.
template <u32 N>
u32 ReadUpTo(Fields<N>& f, u32 max, u32 h) {
  const u32 left = BytesLeft(h);
  u32 n = left < max ? left : max;
  if (n > N) n = N;
  if (n == 0 || !f.Read(0, n, h)) return 0;
  return n;
}

}  // namespace bf
