#include "frame/text.h"

namespace bf {

namespace {
// Any alignment, and any type may be read or written through it.
typedef u64 __attribute__((may_alias, aligned(1))) Word;
typedef u32 __attribute__((may_alias, aligned(1))) Word4;
typedef u16 __attribute__((may_alias, aligned(1))) Word2;
}  // namespace

char* MakeNameText(const ShortStr& name) {
  if (name.Len == 0) return nullptr;
  const u32 n = name.Len;  // read once: the stores below may alias it
  char* text = static_cast<char*>(MemAlloc(n + 1));
  CopyMem(text, name.Text, n);
  text[n] = 0;
  return text;
}

bool ReadTextZ(ShortStr& name, u32 max, u32 h) {
  // Blocks of what the file still holds, with the same outcome as reading
  // byte by byte: the position just past the NUL or the max-th byte, and at
  // the end of the file the host's own failed read.
  u8 block[128];
  while (max) {
    const u32 pos = GetFilePos(h), size = GetFileSize(h);
    const u32 left = pos < size ? size - pos : 0;
    u32 n = max < left ? max : left;
    if (n > sizeof block) n = sizeof block;
    if (n == 0) n = 1;  // nothing left: this read fails as the host makes it
    ReadBlock(n, block, h);
    if (IoStatus(h) != 0) {
      if (n == 1) return false;
      // A host that refused a block inside the file: this byte alone.
      SeekTo(pos, h);
      n = 1;
      ReadBlock(1, block, h);
      if (IoStatus(h) != 0) return false;
    }
    u32 len = name.Len;  // kept in a local: see Fields::CopyBytes
    for (u32 i = 0; i < n; ++i) {
      if (block[i] == 0) {
        name.Len = u8(len);
        if (i + 1 < n) SeekTo(pos + i + 1, h);
        return true;
      }
      if (len < 255) name.Text[len++] = char(block[i]);
    }
    name.Len = u8(len);
    max -= n;
  }
  return true;
}

namespace {

constexpr u64 kOnes = 0x0101010101010101u;
constexpr u64 kLows = 0x7F7F7F7F7F7F7F7Fu;

// 0xFF in each byte of w equal to c, 0 in the others (exact per byte: no
// carry crosses from one byte into the next).
u64 BytesEqual(u64 w, u8 c) {
  const u64 x = w ^ (kOnes * c);
  const u64 nonzero = ((x & kLows) + kLows) | x;  // top bit set where x's byte is not 0
  return (~nonzero >> 7 & kOnes) * 0xFF;
}

}  // namespace

void UseHostDelimiter(ShortStr& name, bool alsoFF) {
  const char d = GetPathDelimiter();
  if (d == '/' && !alsoFF) return;  // nothing would change
  const u32 n = name.Len;  // read once: the stores below may alias it
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    Word& at = *reinterpret_cast<Word*>(name.Text + i);
    const u64 w = at;
    const u64 hit = BytesEqual(w, '/') | (alsoFF ? BytesEqual(w, 0xFF) : 0);
    at = (w & ~hit) | (kOnes * u8(d) & hit);
  }
  for (; i < n; ++i) {
    const u8 c = u8(name.Text[i]);
    if (c == '/' || (alsoFF && c == 0xFF)) name.Text[i] = d;
  }
}

void AppendDelimiter(ShortStr& name) {
  const char d = GetPathDelimiter();
  if (!name.EndsWith(d)) name.Append(d);
}

// The stores are volatile: a plain loop would be turned back into a call of
// memset or memcpy, which the module does not have.
void FillZero(void* p, u32 n) {
  u8* b = static_cast<u8*>(p);
  for (; n >= 8; n -= 8, b += 8) *reinterpret_cast<volatile Word*>(b) = 0;
  volatile u8* t = b;
  for (u32 i = 0; i < n; ++i) t[i] = 0;
}

void CopyMem(void* to, const void* from, u32 n) {
  u8* d = static_cast<u8*>(to);
  const u8* s = static_cast<const u8*>(from);
  for (; n >= 8; n -= 8, d += 8, s += 8)
    *reinterpret_cast<volatile Word*>(d) = *reinterpret_cast<const Word*>(s);
  if (n & 4) {
    *reinterpret_cast<volatile Word4*>(d) = *reinterpret_cast<const Word4*>(s);
    d += 4;
    s += 4;
  }
  if (n & 2) {
    *reinterpret_cast<volatile Word2*>(d) = *reinterpret_cast<const Word2*>(s);
    d += 2;
    s += 2;
  }
  if (n & 1) *reinterpret_cast<volatile u8*>(d) = *s;
}

}  // namespace bf
