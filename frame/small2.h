// Reads that stop at the end of the file, for readers whose headers end in a
// counted name and whose last header may sit right at the end of the file.
#pragma once
#include "frame/text.h"

namespace bf {

// Bytes from the current position to the end of the file; 0 at or past it.
u32 BytesLeft(u32 h);

// Reads n header bytes into f from offset 0, or only those left before the
// end of the file: the rest of f stays zero whatever the host delivers past
// the end. Gives the count read, so one read serves headers of several kinds
// and a short one is told apart from a full one.
template <u32 N>
u32 ReadUpTo(Fields<N>& f, u32 n, u32 h) {
  const u32 left = BytesLeft(h);
  u32 got = n < left ? n : left;
  if (got > N) got = N;
  if (got && !f.Read(0, got, h)) return 0;
  return got;
}

// Appends a name of n bytes, as a length byte counts them, read in one
// block. Bytes past the end of the file are not taken; the name then ends
// there and the answer is false.
bool ReadCountedName(ShortStr& name, u32 n, u32 h);

}  // namespace bf
