// MakeNameText and the bounded helpers readers build names with.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/text.h"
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

TEST(NextHeaderOk, MovesForwardWithin32Bits) {
  EXPECT_TRUE(NextHeaderOk(0, 1));
  EXPECT_FALSE(NextHeaderOk(10, 10));  // stays
  EXPECT_FALSE(NextHeaderOk(10, 9));   // points back
  EXPECT_TRUE(NextHeaderOk(10, 0xFFFFFFFFull));
  EXPECT_FALSE(NextHeaderOk(10, 0x100000000ull));  // wraps
}

}  // namespace
}  // namespace bf
