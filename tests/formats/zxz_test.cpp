// ZXZip: Spectrum names (8 bytes, a dot, a type letter or three letters),
// sizes from the length or the sector count, and the five end tests.
#include <gtest/gtest.h>

#include <string>

#include "host/module.h"
#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Layout;

// Lays a ZXZip archive: the 17-byte leading header, then entries.
class Zxz {
 public:
  // 8 + 3 + 6 = 17 bytes, the length kLead repeats, so the first entry's header starts at offset
  // 17.
  Zxz() { b_.Fill(8, 0x20).Text("ZIP").Fill(6, 0x01); }
  // The defaults make an entry that is listed: 1 byte in 1 sector with no packed data, which takes
  // just the 22 header bytes. A test names only the fields it is about, in this order, as
  // designated initialisers demand.
  struct Entry {
    std::string_view name;  // 8 bytes, padded with spaces
    char type = 'C';
    u32 start = 0x8000;  // bytes 9 and 10: low, high
    u32 length = 1;
    // Laid as a single byte, so 255 is the most it can hold; a sector counts 256 bytes.
    u32 sectors = 1;
    u32 packed = 0;
    u32 method = 0;
  };
  Zxz& Add(const Entry& e) {
    // Stops at 8, so a longer name would be cut, while a shorter one is filled up with spaces.
    for (size_t i = 0; i < 8; ++i) b_.U8(i < e.name.size() ? u8(e.name[i]) : ' ');
    // Type at offset 8, length at 11, sectors at 13, packed size at 14. A header cut after 13
    // bytes therefore still has its length but no sector count.
    b_.U8(u8(e.type)).U16(e.start).U16(e.length).U8(e.sectors).U16(e.packed);
    // The method falls at offset 20 and the header ends at 22; the packed bytes follow, so the
    // next header begins 22 + packed after this one.
    b_.U32(0x66666666).U8(e.method).U8(0x77).Fill(e.packed, 0xA5);
    return *this;
  }
  Zxz& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  // n counts from the start of the archive: kLead + 22 + 14 = 53 keeps a first entry without data
  // and 14 bytes of the second header.
  Zxz& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  // Lets a chain of calls stand directly as a case's bytes or be appended to another layout.
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

constexpr size_t kLead = 17;

bftest::Item Listed(std::string name, u32 size, u32 packed = 0) {
  return {std::move(name), size, packed, 0, 0};  // DateTime and Attr are always 0
}

// An entry is listed if its first name byte is at least 20 hex, length and sectors are not 0, the
// method is at most 3 and the packed size is at most sectors * 256. Failing one of these is a
// normal end; running out of bytes inside a header or data is BadArchive. The length counts when
// it needs exactly the stored sectors: 300 needs 2, so 2 sectors list 300 and 1 sector lists 256.
// Type B in agreement lists start + 4 modulo 65536, so 0xFFFE gives 2.
const Case kZxz[] = {
    {"zero filling after the last entry ends the listing",
     Zxz().Add({.name = "A", .length = 10, .packed = 5}).Raw(Bytes(40, 0)), 1,
     {Listed("A       .C", 10, 5)}, NoMoreItems},
    {"the file ending right after the last data ends the listing",
     Zxz().Add({.name = "A", .length = 10, .packed = 5}).Add({.name = "B"}), 1,
     {Listed("A       .C", 10, 5), Listed("B       .C", 1)}, NoMoreItems},
    {"type C with start bytes 00 80: the name, a dot and C",
     Zxz().Add({.name = "SCREEN", .start = 0x8000, .length = 6912, .sectors = 27}), 1,
     {Listed("SCREEN  .C", 6912)}, NoMoreItems},
    {"type C with start bytes 42 41: a three-letter extension",
     Zxz().Add({.name = "NAME1234", .start = 0x4142, .length = 5}), 1,
     {Listed("NAME1234.CBA", 5)}, NoMoreItems},
    {"start bytes up to 7F are letters, 80 is not",
     Zxz().Add({.name = "X", .start = 0x7F20}).Add({.name = "Y", .start = 0x2080}), 1,
     {Listed("X       .C \x7F", 1), Listed("Y       .C", 1)}, NoMoreItems},
    {"type B with printable start bytes keeps the one-letter form; four letters, four spaces",
     Zxz().Add({.name = "PROG", .type = 'B', .start = 0x4142, .length = 300, .sectors = 2}), 1,
     {Listed("PROG    .B", 0x4142 + 4)}, NoMoreItems},
    {"the length when the sectors agree with it, else whole sectors",
     Zxz()
         .Add({.name = "A", .length = 300, .sectors = 2})
         .Add({.name = "B", .length = 300, .sectors = 1})
         .Add({.name = "C", .length = 256, .sectors = 1})
         .Add({.name = "D", .length = 257, .sectors = 1}),
     1,
     {Listed("A       .C", 300), Listed("B       .C", 256), Listed("C       .C", 256),
      Listed("D       .C", 256)},
     NoMoreItems},
    {"type B in agreement: the start field + 4, kept to 16 bits",
     Zxz()
         .Add({.name = "A", .type = 'B', .start = 100, .length = 50})
         .Add({.name = "B", .type = 'B', .start = 0xFFFE, .length = 50})
         .Add({.name = "C", .type = 'B', .start = 100, .length = 50, .sectors = 3}),
     1, {Listed("A       .B", 104), Listed("B       .B", 2), Listed("C       .B", 768)},
     NoMoreItems},
    {"a length above 255 sectors never agrees: whole sectors",
     Zxz().Add({.name = "A", .length = 0xFF01, .sectors = 255}), 1,
     {Listed("A       .C", 255 * 256)}, NoMoreItems},
    {"packed 512 fits 2 sectors; 513 ends the listing",
     Zxz()
         .Add({.name = "A", .length = 400, .sectors = 2, .packed = 512})
         .Add({.name = "B", .length = 400, .sectors = 2, .packed = 513}),
     1, {Listed("A       .C", 400, 512)}, NoMoreItems},
    {"method 3 is listed; 4 ends the listing",
     Zxz().Add({.name = "A", .method = 3}).Add({.name = "B", .method = 4}), 1,
     {Listed("A       .C", 1)}, NoMoreItems},
    {"0 sectors ends the listing", Zxz().Add({.name = "A"}).Add({.name = "B", .sectors = 0}), 1,
     {Listed("A       .C", 1)}, NoMoreItems},
    {"length 0 ends the listing", Zxz().Add({.name = "A"}).Add({.name = "B", .length = 0}), 1,
     {Listed("A       .C", 1)}, NoMoreItems},
    {"a first name byte of 20 is listed; 1F ends the listing",
     Zxz().Add({.name = " A"}).Add({.name = "\x1F" "B"}), 1, {Listed(" A      .C", 1)},
     NoMoreItems},
    {"a header cut after 14 bytes passes the end tests: damage",
     Zxz().Add({.name = "A"}).Add({.name = "B"}).Truncate(kLead + 22 + 14), 1,
     {Listed("A       .C", 1)}, BadArchive},
    {"a header cut after 13 bytes: damage, though its missing bytes would read 0 sectors",
     Zxz().Add({.name = "A"}).Add({.name = "B"}).Truncate(kLead + 22 + 13), 1,
     {Listed("A       .C", 1)}, BadArchive},
    {"a header cut after its first byte: damage",
     Zxz().Add({.name = "A"}).Add({.name = "B"}).Truncate(kLead + 22 + 1 + 1), 1,
     {Listed("A       .C", 1)}, BadArchive},
    {"zero filling after the last entry ends it, however few bytes of it",
     Zxz().Add({.name = "A"}).Raw({0, 0, 0}), 1, {Listed("A       .C", 1)}, NoMoreItems},
    {"data cut by the end of the file: listed, then damage",
     Zxz().Add({.name = "A", .length = 900, .sectors = 4, .packed = 800}).Truncate(kLead + 22 + 9),
     1, {Listed("A       .C", 900, 800)}, BadArchive},
    {"an archive behind 4 stub bytes: the first entry at offset + 17",
     Layout().Fill(4, 0x90).Append(Zxz().Add({.name = "A"})), 1, {Listed("A       .C", 1)},
     NoMoreItems, {.offset = 4}},
    {"the leading header alone: recognised, nothing listed", Zxz().Truncate(kLead), 1, {},
     NoMoreItems},
    {"the leading header cut after ZIP: recognised, then damage", Zxz().Truncate(11), 1, {},
     BadArchive},
    {"a file ending inside ZIP is not taken", Zxz().Truncate(10), 0, {}, 0},
    {"ZIQ is not ZXZip", Layout().Fill(8, 0x20).Text("ZIQ").Zeros(30), 0, {}, 0},
};

// Rows with 0 in the third field must be refused; the others must be taken, even where nothing is
// then listed.
TEST(Zxz, Lists) {
  for (const Case& c : kZxz) ExpectListing("ZXZ", c);
}

}  // namespace
