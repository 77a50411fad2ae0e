// Line-by-line reading of the listing texts some archivers print, and the
// bounded searches their readers cut fields with. Every search stops at the
// end of the line.
#pragma once
#include "frame/text.h"

namespace bf {

// The next line of the text without its line end (cut at 255 characters);
// false at the end of the text or on a read error. A last line without its
// line end still counts as a line.
bool ReadTextLine(ShortStr& line, u32 h);

// Index of the first occurrence of `what` at or after `from`, or -1.
i32 FindText(const ShortStr& s, const char* what, u32 from = 0);
i32 FindChar(const ShortStr& s, char c, u32 from = 0);
i32 FindDigit(const ShortStr& s, u32 from);

// The whole line equals the text.
bool IsLine(const ShortStr& s, const char* text);

// The characters [from, to), cut to the line; empty when from >= to.
ShortStr Slice(const ShortStr& s, u32 from, u32 to);

}  // namespace bf
