// A header's first bytes read once into a window; a span beyond the window
// is read where it lies. One ReadBlock per header in the common case, and no
// read ever asks for bytes past the end of the file, so a span that is not
// there is told apart from one that is.
#pragma once
#include "frame/text.h"

namespace bf {

template <u32 N>
struct HeaderWindow {
  u32 At = 0;      // file position of the window's first byte
  u32 Avail = 0;   // bytes from At to the end of the file
  u32 Have = 0;    // bytes in Head: the smaller of Avail and N
  // Zero past Have. Not cleared on construction: a full window is all read,
  // so only a window the end of the file cuts short is cleared first.
  union {
    Fields<N> Head;
  };
  HeaderWindow() {}

  // Fills the window from the current position; false when the read fails
  // (the window's bytes are then not to be used).
  bool Fill(u32 h) {
    At = GetFilePos(h);
    const u32 size = GetFileSize(h);
    Avail = At < size ? size - At : 0;
    Have = Avail < N ? Avail : N;
    if (Have < N) Head = Fields<N>{};
    return Head.Read(0, Have, h);
  }

  // Bytes [rel, rel + n) counted from At into out.Raw[0, n); false when they
  // are not all in the file or the read fails.
  template <u32 M>
  bool Load(u64 rel, u32 n, Fields<M>& out, u32 h) const {
    if (n > M || rel + n > Avail) return false;
    if (rel + n <= Have) {
      CopyMem(out.Raw, Head.Raw + rel, n);
      return true;
    }
    SeekTo(At + u32(rel), h);
    return out.Read(0, n, h);
  }
};

}  // namespace bf
