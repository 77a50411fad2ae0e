// MakeNameText and the bounded helpers readers build names with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/text.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/module.h"

namespace bf {
namespace {

TEST(MakeNameText, EmptyIsNilAndAllocatesNothing) {
  bfhost::Module::Linked();
  const int64_t before = bfhost::ThreadLiveBlocks();
  ShortStr s;
  EXPECT_EQ(MakeNameText(s), nullptr);
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), before);
}

TEST(MakeNameText, CopiesEveryByteAndEndsWithNul) {
  bfhost::Module::Linked();
  ShortStr s;
  for (int i = 0; i < 300; ++i) s.Append(char('A' + i % 26));  // cut at 255
  s.Text[10] = 0;                                             // an inner NUL is copied too
  char* t = MakeNameText(s);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::memcmp(t, s.Text, 255), 0);
  EXPECT_EQ(t[255], 0);
  bfhost::ReleaseBlock(t);
}

TEST(Fields, GettersPastTheEndGiveZero) {
  Fields<4> f;
  f.Raw[0] = 0x11;
  f.Raw[3] = 0x44;
  EXPECT_EQ(f.U32(0), 0x44000011u);
  EXPECT_EQ(f.U16(3), 0x0044);  // the byte past the end reads as 0
  EXPECT_EQ(f.U8(4), 0);
  EXPECT_EQ(f.U32BE(0), 0x11000044u);
  EXPECT_FALSE(f.Read(2, 3, 1));  // a span that does not fit is refused unread
  EXPECT_FALSE(f.Read(5, 0, 1));
}

// CopyMem and FillZero go eight bytes a step and end in 4-, 2- and 1-byte
// stores: every length to 40 at every start within a word, and not one
// byte outside the span touched.
TEST(CopyMemAndFillZero, EveryLengthAndStartTouchTheSpanAlone) {
  u8 from[64];
  for (int i = 0; i < 64; ++i) from[i] = u8(0xA0 + i);
  for (u32 start = 0; start < 8; ++start)
    for (u32 n = 0; n <= 40; ++n) {
      SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n) + " bytes");
      u8 to[64];
      std::memset(to, 0x55, sizeof to);
      CopyMem(to + start, from + start, n);
      for (u32 i = 0; i < 64; ++i)
        ASSERT_EQ(to[i], i >= start && i < start + n ? from[i] : 0x55) << "byte " << i;
      FillZero(to + start, n);
      for (u32 i = 0; i < 64; ++i)
        ASSERT_EQ(to[i], i >= start && i < start + n ? 0 : 0x55) << "byte " << i;
    }
}

TEST(Fields, CopyBytesTakesTheBufferThenZeros) {
  Fields<8> f;
  for (u32 i = 0; i < 8; ++i) f.Raw[i] = u8('a' + i);
  struct Case { const char* why; u32 had, at, n; const char* want; u32 len; };
  const Case kCases[] = {
      {"inside the buffer", 0, 2, 3, "cde", 3},
      {"up to its end", 0, 5, 3, "fgh", 3},
      {"across its end: zeros for the rest", 0, 6, 4, "gh\0\0", 4},
      {"wholly past its end: zeros", 0, 9, 2, "\0\0", 2},
      {"behind bytes already held", 2, 0, 2, "xxab", 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ShortStr s;
    for (u32 i = 0; i < c.had; ++i) s.Append('x');
    f.CopyBytes(s, c.at, c.n);
    ASSERT_EQ(s.Len, c.len);
    EXPECT_EQ(std::memcmp(s.Text, c.want, c.len), 0);
  }
  ShortStr full;  // a short string keeps at most 255 bytes
  for (int i = 0; i < 250; ++i) full.Append('x');
  Fields<16> g;
  g.CopyBytes(full, 0, 16);
  EXPECT_EQ(full.Len, 255);
}

TEST(ShortStr, AppendsAnotherUpTo255Bytes) {
  ShortStr a, b;
  for (int i = 0; i < 200; ++i) a.Append(char('A' + i % 26));
  for (int i = 0; i < 100; ++i) b.Append(char('a' + i % 26));
  ShortStr c = a;
  c.Append(b);
  ASSERT_EQ(c.Len, 255);
  EXPECT_EQ(std::memcmp(c.Text, a.Text, 200), 0);
  EXPECT_EQ(std::memcmp(c.Text + 200, b.Text, 55), 0);
  ShortStr empty;
  c = a;
  c.Append(empty);
  EXPECT_EQ(c.Len, 200);
}

// The delimiter is put in eight bytes at a time: a '/' and a 0xFF at every
// place of names of 1 to 20 bytes, against a byte by byte replacement.
TEST(UseHostDelimiter, EveryPlaceOfAWord) {
  bfhost::Module::Linked();
  const char saved = bfhost::PathDelimiter();
  for (const char d : {'\\', '/', '|'}) {
    bfhost::SetPathDelimiter(d);
    for (const bool alsoFF : {false, true})
      for (u32 len = 1; len <= 20; ++len)
        for (u32 at = 0; at < len; ++at)
          for (const char c : {'/', '\xFF', '\\'}) {
            ShortStr s;
            for (u32 i = 0; i < len; ++i) s.Append(char('A' + i));
            s.Text[at] = c;
            s.Text[(at * 7 + 3) % len] = '/';  // often a second one
            ShortStr want = s;
            for (u32 i = 0; i < len; ++i)
              if (want.Text[i] == '/' || (alsoFF && want.Text[i] == '\xFF')) want.Text[i] = d;
            UseHostDelimiter(s, alsoFF);
            ASSERT_EQ(std::string(s.Text, s.Len), std::string(want.Text, want.Len))
                << "delimiter " << d << (alsoFF ? " and 0xFF" : "") << ", " << len
                << " bytes, at " << at;
          }
  }
  bfhost::SetPathDelimiter(saved);
}

TEST(NextHeaderOk, MovesForwardWithin32Bits) {
  EXPECT_TRUE(NextHeaderOk(0, 1));
  EXPECT_FALSE(NextHeaderOk(10, 10));  // stays
  EXPECT_FALSE(NextHeaderOk(10, 9));   // points back
  EXPECT_TRUE(NextHeaderOk(10, 0xFFFFFFFFull));
  EXPECT_FALSE(NextHeaderOk(10, 0x100000000ull));  // wraps
}

}  // namespace
}  // namespace bf
