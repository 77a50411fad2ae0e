// How every walk ends, one rule for all readers:
//  - NoMoreItems only at the format's own end (an end mark, the stated
//    count reached, the central directory, a trailer) or, for a format
//    whose walk simply ends with the file, where the next header would
//    start exactly at the end of the file;
//  - BadArchive for a header the end of the file cuts, for an end test
//    that would have to read bytes the file does not hold, and once an
//    item's data ran past the end of the file (that item may be listed;
//    the next call ends the walk);
//  - a stated archive size or member count is held to: a shorter file, or
//    a walk that ends before the count, is damage.
// A seek past the end of the file keeps the position there, so even a walk
// without state sees on its next call that the last item ran past the end.
#pragma once
#include "frame/text.h"

namespace bf {

// The walk goes on: no end has been reached yet.
constexpr i32 kGoOn = -1;

// How a format's walk ends when nothing else ends it first.
enum class WalkEnd : u8 {
  OwnEnd,    // an end mark, count or directory: the end of the file is too early
  FileEnd,   // the end of the file: a next header exactly there ends the walk
};

// The answer for the next header at `pos`: BadArchive past the end of the
// file, at the end NoMoreItems for a walk that ends with the file and
// BadArchive for one that needs its own end, else kGoOn.
inline i32 WalkAt(u32 pos, WalkEnd end, u32 h) {
  const u32 size = GetFileSize(h);
  if (pos > size) return BadArchive;  // the last item's data ran past the end
  if (pos == size) return end == WalkEnd::FileEnd ? NoMoreItems : BadArchive;
  return kGoOn;
}

// The same at the current position.
inline i32 WalkHere(WalkEnd end, u32 h) { return WalkAt(GetFilePos(h), end, h); }

// A header of which only `got` of the `need` bytes an end test looks at are
// in the file: the file was cut inside it, whatever the zeros behind say.
constexpr bool CutShort(u32 got, u32 need) { return got < need; }

// The file holds the `size` bytes an archive at `start` says it has.
inline bool FileHolds(u32 start, u64 size, u32 h) { return u64(start) + size <= GetFileSize(h); }

}  // namespace bf
