// Bounded building blocks every reader uses: the short string, the zeroed
// header buffer with in-bounds field getters, the walk rule and name texts.
#pragma once
#include "frame/services.h"

namespace bf {

// Zeroing and copying, eight bytes a step; never turned into calls of the
// C library's memset and memcpy (the module links none).
void FillZero(void* p, u32 n);
void CopyMem(void* to, const void* from, u32 n);

// A length byte and at most 255 characters, laid out like the host's short
// string (ReadLine fills one directly).
struct ShortStr {
  u8 Len = 0;
  char Text[255];

  void Append(char c) {
    if (Len < 255) Text[Len++] = c;
  }
  // The length is kept in a local while copying: see Fields::CopyBytes.
  void Append(const char* s) {
    u32 len = Len;
    for (; *s && len < 255; ++s) Text[len++] = *s;
    Len = u8(len);
  }
  void Append(const ShortStr& s) {  // s is another string
    const u32 len = Len, n = s.Len < 255 - len ? s.Len : 255 - len;
    CopyMem(Text + len, s.Text, n);
    Len = u8(len + n);
  }
  u8 At(u32 i) const { return i < Len ? u8(Text[i]) : 0; }
  bool Empty() const { return Len == 0; }
  bool EndsWith(char c) const { return Len && Text[Len - 1] == c; }
};
static_assert(sizeof(ShortStr) == 256);

// A header read into a zeroed buffer. Read refuses a span that does not fit;
// a getter past the end gives 0, never a wild read.
template <u32 N>
struct Fields {
  u8 Raw[N] = {};

  bool Read(u32 at, u32 n, u32 h) {  // file bytes into [at, at + n)
    if (at > N || n > N - at) return false;
    ReadBlock(n, Raw + at, h);
    return IoStatus(h) == 0;
  }
  u8 U8(u32 o) const { return o < N ? Raw[o] : 0; }
  u16 U16(u32 o) const { return u16(U8(o) | U8(o + 1) << 8); }
  u32 U32(u32 o) const { return U16(o) | u32(U16(o + 2)) << 16; }
  u64 U64(u32 o) const { return U32(o) | u64(U32(o + 4)) << 32; }
  u16 U16BE(u32 o) const { return u16(U8(o) << 8 | U8(o + 1)); }
  u32 U32BE(u32 o) const { return u32(U16BE(o)) << 16 | U16BE(o + 2); }
  bool Is(u32 o, const char* s) const {  // bytes at o equal the text s
    for (u32 i = 0; s[i]; ++i)
      if (U8(o + i) != u8(s[i])) return false;
    return true;
  }
  // The length is kept in a local while copying: a char store may alias
  // s.Len, so bumping it per byte would make each byte wait for the last.
  void CopyText(ShortStr& s, u32 at, u32 max) const {  // stops at NUL
    u32 len = s.Len;
    for (u32 i = 0; i < max && len < 255 && U8(at + i); ++i) s.Text[len++] = char(U8(at + i));
    s.Len = u8(len);
  }
  void CopyBytes(ShortStr& s, u32 at, u32 n) const {  // NULs kept
    const u32 len = s.Len, count = n < 255 - len ? n : 255 - len;
    // The bytes that lie in the buffer in one copy, 0 for the rest.
    const u32 inside = at < N ? (N - at < count ? N - at : count) : 0;
    if (inside) CopyMem(s.Text + len, Raw + at, inside);  // at < N then
    FillZero(s.Text + len + inside, count - inside);
    s.Len = u8(len + count);
  }
};

// The one way a walk goes on: the next header must lie past the current
// header's start and within 32 bits, so a chain that points back or wraps
// ends instead of spinning. A position past the end of the file is allowed:
// the next read fails there.
constexpr bool NextHeaderOk(u32 here, u64 next) { return next > here && next <= 0xFFFFFFFFu; }

// A short string as a NUL-terminated text from the memory manager; nil for
// an empty string.
char* MakeNameText(const ShortStr& name);

// Reads a name until a NUL (consumed, not kept) or until max
// bytes are kept; false when a read failed (the end of the file came first).
bool ReadTextZ(ShortStr& name, u32 max, u32 h);

// Puts the host's path delimiter in place of '/' and, with alsoFF, of 0xFF.
void UseHostDelimiter(ShortStr& name, bool alsoFF = false);

// Appends the host's path delimiter unless the name already ends with it.
void AppendDelimiter(ShortStr& name);

}  // namespace bf
