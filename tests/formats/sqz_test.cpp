// SQZ laid as SQZ 1.08.2 writes it: members, comments and other blocks, the
// 79-byte name limit and how a walk ends when blocks or headers are cut.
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

// The high word 0x4256 is the DOS date, 33 << 9 | 2 << 5 | 22 with years counted from 1980. The
// low word 0x7612 is the time, 14 << 11 | 48 << 5 | 18, where seconds are stored halved.
constexpr u32 kDt = 0x42567612;  // 2013-02-22 14:48:36, stored as one value

// Laid as SQZ 1.08.2 writes them.
class Sqz : public bftest::LayoutBuilder<Sqz> {
 public:
  Sqz& Header() {  // "HLSQZ", version "1", system 0 (DOS), flags 03
    l_.Text("HLSQZ1").U8(0).U8(3);
    return *this;
  }
  // A member header: kind byte B = 18 + name length (19 and above), a sum
  // byte, the method (4 compressed), then the sizes, time, attributes, CRC
  // and the name without a closing 00.
  Sqz& Member(std::string_view name, u32 size, u32 packed, size_t data = 0, u8 attr = 0x20) {
    // The fields before the name take 20 bytes, so a header is B + 2 bytes long: ONE.TXT has B =
    // 25 and takes 27. The packed size is written before the unpacked one, the reverse of the
    // parameter order. `data` is separate from `packed` so that a case can promise more bytes than
    // follow. The sum byte and the CRC are the same for every member, so no expected item may
    // depend on them matching.
    l_.U8(u8(18 + name.size())).U8(0x5A).U8(4).U32(packed).U32(size).U32(kDt).U8(attr);
    l_.U32(0xCE5615A0).Text(name).Fill(data, 0x00);  // zero data must not read as an end block
    return *this;
  }
  // An archive comment: kind 1, the unpacked length + 7, the C bytes stored
  // at offset 10, the method and the CRC.
  Sqz& Comment(u32 unpackedPlus7, u32 stored, u8 method = 4) {
    // Ten bytes stand before the data, with the stored count at offsets 3 and 4. Comment(504, 90)
    // therefore takes 100 bytes, while a step of 3 + 504 would jump over the start of the next
    // member.
    l_.U8(1).U16(unpackedPlus7).U16(stored).U8(method).U32(0x12345678).Fill(stored, 0x00);
    return *this;
  }
  // A block without a member: kind 2 to 18, a 16-bit length, its bytes.
  Sqz& Block(u8 kind, u32 len) {
    // The fill value 25 is also the kind byte of a member with a 7-character name, so a walk that
    // lands inside the block meets a false member header and not an end block.
    l_.U8(kind).U16(len).Fill(len, 25);
    return *this;
  }
  Sqz& End() {
    l_.U8(0);
    return *this;
  }
};

Item It(std::string name, u32 size, u32 packed, u8 attr = 0x20) {
  // The time is fixed at kDt because Member writes that value into each header, and the attribute
  // default is the same in both, so a plain member and its item agree.
  return {name, size, packed, kDt, attr};
}

// This is 39 bytes: 8 of archive header, 27 of member header and 4 of data. It has no end block,
// so cases copy it and append the block under test, which then starts at offset kOne.size().
const Sqz kOne = Sqz().Header().Member("ONE.TXT", 9, 4, 4);

TEST(Sqz, ListsMembers) {
  const std::string n79(79, 'L');
  // The name with a NUL needs the explicit length 8, because a view made from the literal alone
  // would stop after "AB" and write kind 20 in place of 26. In the attribute case 0x27 without
  // 0x02 leaves 0x25.
  const Case cases[] = {
      {"an archive whose first block is the end block lists nothing",
       Sqz().Header().End(),
       1,
       {},
       NoMoreItems},
      {"names of 1 to 6 characters (B = 19 to 24) are members, as SQZ writes A ... ABC.DE",
       Sqz().Header().Member("A", 8, 8, 8).Member("AB", 9, 9, 9).Member("A.B", 10, 10, 10)
           .Member("ABCD", 11, 11, 11).Member("AB.CD", 12, 12, 12).Member("ABC.DE", 13, 13, 13)
           .Member("LONGNAME.TXT", 310, 146, 146).End(),
       1,
       {It("A", 8, 8), It("AB", 9, 9), It("A.B", 10, 10), It("ABCD", 11, 11),
        It("AB.CD", 12, 12), It("ABC.DE", 13, 13), It("LONGNAME.TXT", 310, 146)},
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
  // The cuts are counted from the end of kOne. For the comment, + 4 leaves one byte of its
  // two-byte stored count, and + 15 leaves 5 of its 10 data bytes. For the block, + 3 + 4 leaves 4
  // of 10 bytes, and + 2 leaves half of its length.
  const Case cases[] = {
      {"kind 2 and kind 18 blocks are skipped whole (3 + L bytes) in the same call",
       Sqz(kOne).Block(2, 5).Block(18, 0).Member("TWO.TXT", 2, 2, 2).End(),
       1,
       {It("ONE.TXT", 9, 4), It("TWO.TXT", 2, 2)},
       NoMoreItems},
      {"a stored comment: 10 + C bytes, C being the word at offset 3 (here L - 7 too)",
       Sqz().Header().Comment(49, 42, 0).Member("TWO.TXT", 2, 2, 2).End(),
       1,
       {It("TWO.TXT", 2, 2)},
       NoMoreItems},
      {"a packed comment is 10 + C bytes long, not 3 + L (SQZ writes L 504, C 90)",
       Sqz().Header().Comment(504, 90).Member("README.TXT", 1546, 451, 451).End(),
       1,
       {It("README.TXT", 1546, 451)},
       NoMoreItems},
      {"a comment cut inside its stored length",
       Sqz(kOne).Comment(20, 10).Cut(kOne.size() + 4),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"a comment whose bytes run past the end of the file",
       Sqz(kOne).Comment(20, 10).Cut(kOne.size() + 15),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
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
  // Where the damage lies decides whether the member is still listed. BIG.DAT has a whole header
  // and a next position that fits 32 bits, so it is an item before the error. The poke at 8 + 3
  // hits the packed size, after the archive header and the kind, sum and method bytes; the next
  // block would be at 8 + 27 + 0xFFFFFFF0, which wraps to 19, and nothing is listed.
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
