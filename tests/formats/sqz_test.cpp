// SQZ on hand-laid archives: the three block kinds, the 79-byte name
// limit and how a walk ends when blocks or headers are cut.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Item;

constexpr u32 kDt = 0x42567612;  // 2013-02-22 14:48:36, stored as one value

class Sqz : public bftest::LayoutBuilder<Sqz> {
 public:
  Sqz& Header() {  // "HLSQZ" and three more bytes
    l_.Text("HLSQZ1").U8(0).U8(0);
    return *this;
  }
  // A member header: kind byte B = 18 + name length (25 and above).
  Sqz& Member(std::string_view name, u32 size, u32 packed, size_t data = 0, u8 attr = 0x20) {
    l_.U8(u8(18 + name.size())).U16(0x1234).U32(packed).U32(size).U32(kDt).U8(attr).U32(0);
    l_.Text(name).Fill(data, 0x00);  // zero data bytes must not read as an end block
    return *this;
  }
  // A block without a member: kind 1 to 24, a 16-bit length, its bytes.
  Sqz& Block(u8 kind, u32 len) {
    l_.U8(kind).U16(len).Fill(len, 25);
    return *this;
  }
  Sqz& End() {
    l_.U8(0);
    return *this;
  }

};

Item It(std::string name, u32 size, u32 packed, u8 attr = 0x20) {
  return {name, size, packed, kDt, attr};
}

const Sqz kOne = Sqz().Header().Member("ONE.TXT", 9, 4, 4);

TEST(Sqz, ListsMembers) {
  const std::string n79(79, 'L');
  const Case cases[] = {
      {"an archive whose first block is the end block lists nothing",
       Sqz().Header().End(),
       1,
       {},
       NoMoreItems},
      {"header size 25 gives a 7-byte name",
       Sqz(kOne).End(),
       1,
       {It("ONE.TXT", 9, 4)},
       NoMoreItems},
      {"header size 97 gives a 79-byte name",
       Sqz().Header().Member(n79, 1, 1, 1).End(),
       1,
       {It(n79, 1, 1)},
       NoMoreItems},
      {"header size 98 (an 80-byte name) is damage",
       Sqz(kOne).Member(n79 + "X", 1, 1, 1).End(),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"'/' becomes the host's delimiter",
       Sqz().Header().Member("DIR/SUB/A.C", 0, 0).End(),
       1,
       {It("DIR\\SUB\\A.C", 0, 0)},
       NoMoreItems,
       {.delimiter = '\\'}},
      {"the attribute bit 2 is cleared, the others kept",
       Sqz().Header().Member("RO.FILE", 0, 0, 0, 0x27).End(),
       1,
       {It("RO.FILE", 0, 0, 0x25)},
       NoMoreItems},
      {"the name is taken whole, a NUL in it included (the host text stops there)",
       Sqz().Header().Member(std::string_view("AB\0CDEFG", 8), 0, 0).End(),
       1,
       {It("AB", 0, 0)},
       NoMoreItems},
      {"an archive behind junk is listed from the offset",
       Sqz().Junk("junk").Header().Member("ONE.TXT", 9, 4, 4).End(),
       1,
       {It("ONE.TXT", 9, 4)},
       NoMoreItems,
       {.offset = 4}},
  };
  for (const Case& c : cases) ExpectListing("SQZ", c);
}

TEST(Sqz, StepsOverBlocksWithoutMembers) {
  const Case cases[] = {
      {"kind 1 and kind 24 blocks are skipped whole (3 + L bytes) in the same call",
       Sqz(kOne).Block(1, 5).Block(24, 0).Member("TWO.TXT", 2, 2, 2).End(),
       1,
       {It("ONE.TXT", 9, 4), It("TWO.TXT", 2, 2)},
       NoMoreItems},
      {"a block of the largest length is skipped",
       Sqz().Header().Block(7, 0xFFFF).Member("TWO.TXT", 2, 2, 2).End(),
       1,
       {It("TWO.TXT", 2, 2)},
       NoMoreItems},
      {"a block before the end block only", Sqz().Header().Block(3, 2).End(), 1, {}, NoMoreItems},
      {"a block whose length runs past the end of the file",
       Sqz(kOne).Block(2, 10).Cut(kOne.size() + 3 + 4),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"a block cut inside its length",
       Sqz(kOne).Block(2, 10).Cut(kOne.size() + 2),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
  };
  for (const Case& c : cases) ExpectListing("SQZ", c);
}

TEST(Sqz, EndsDamagedArchivesWithBadArchive) {
  const Case cases[] = {
      {"no end block: the items, then BadArchive", kOne, 1, {It("ONE.TXT", 9, 4)}, BadArchive},
      {"a member header cut by the end of the file is not an item",
       Sqz(kOne).Member("TWO.TXT", 2, 2, 2).Cut(kOne.size() + 20),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"packed data that runs past the end of the file",
       Sqz().Header().Member("BIG.DAT", 9, 500, 10),
       1,
       {It("BIG.DAT", 9, 500)},
       BadArchive},
      {"a packed size that carries the next block past 32 bits: no item",
       Sqz(kOne).End().PokeU32(8 + 3, 0xFFFFFFF0),
       1,
       {},
       BadArchive},
      {"the archive header alone: the first block cannot be read",
       Sqz().Header(),
       1,
       {},
       BadArchive},
      {"HLSQY is not SQZ", Sqz().Junk("HLSQY123").End(), 0, {}, 0},
      {"four bytes of the mark", Sqz().Junk("HLSQ"), 0, {}, 0},
      {"the mark alone is recognised; the blocks are missing",
       Sqz().Junk("HLSQZ"),
       1,
       {},
       BadArchive},
  };
  for (const Case& c : cases) ExpectListing("SQZ", c);
}

}  // namespace
