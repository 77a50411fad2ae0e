// BSArc v1 as BS ARChiver 1.6 writes it: headers marked 00 AE with the
// method 00 (stored) or 02 (compressed), the name and its 00, the data, and
// a single 00 at the end.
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

// Builds BSArc v1 archives and checks the listing, the closing result and the recognition of the
// first header. Header lays a header with its name, Member adds as many data bytes as the header
// declares, and End lays the closing 00. A case that needs sizes and data to disagree uses Header
// with Raw instead of Member. The table holds finished bytes beside the expected items, and the
// one test runs through it.
constexpr u32 kTime = 0x4C215A10u;  // date word 4C21, time word 5A10
constexpr u8 kStored = 0x00, kPacked = 0x02;

// Lays BSArc v1 members: the header (its first byte 22 + the name length),
// the name, its 00, then packed-size data bytes; End() lays the final 00.
class Bsa {
 public:
  // The lead byte is cut to 8 bits: "a.txt" gives 27, while 234 characters give 256, laid as 0.
  Bsa& Header(std::string_view name, u32 unpacked, u32 packed, u8 method = kStored) {
    return HeaderLed(u8(22 + name.size()), name, unpacked, packed, method);
  }
  // The arguments come unpacked first, but the header stores the packed size first. There are 23
  // fixed bytes, the last being the name length, which does not count the 00 laid after the name.
  Bsa& HeaderLed(u8 lead, std::string_view name, u32 unpacked, u32 packed, u8 method = kStored) {
    b_.U8(lead).U8(0x00).U8(0xAE).U8(method).U32(packed).U32(unpacked).U32(kTime);
    b_.U16(0x1234).U16(0).U8(0x20).U8(0).U8(u8(name.size())).TextZ(name);
    return *this;
  }
  // Really lays the packed bytes, so it suits small sizes. For 0xFFFFFFF0 it would fill almost 4
  // GiB, which is why that case uses Header.
  Bsa& Member(std::string_view name, u32 unpacked, u32 packed, u8 method = kStored) {
    Header(name, unpacked, packed, method);
    b_.Fill(size_t(packed), 0xA5);
    return *this;
  }
  Bsa& End() {
    b_.U8(0);
    return *this;
  }
  Bsa& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  // Counts from the start of the whole archive, not of the last member.
  Bsa& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

// Both names are defined before the table because its rows use them during initialisation.
const std::string k255(255, 'n');
// The shortest name whose lead byte becomes 0, the same value as the final 00. The reader must
// tell the two apart by the 00 AE mark that follows.
const std::string k234(234, 'w');

// Member "A" without data takes 23 + 1 + 1 = 25 bytes, so the cut at 25 + 10 leaves 10 bytes of
// B's header. In the wrapping case 25 + 0xFFFFFFF0 comes to 9 in 32 bits, inside the file. Method
// 1 is tried in both places: in the first header the archive is not recognised, in a later one the
// walk ends as damaged after the members before it.
const Case kBsa[] = {
    {"the data follows the name's 00; the final 00 ends the archive",
     Bsa().Member("a.txt", 10, 4).Member("b.txt", 20, 0).End(), 1,
     {{"a.txt", 10, 4, kTime}, {"b.txt", 20, 0, kTime}}, NoMoreItems},
    {"BS ARChiver 1.6 writes 02 for a compressed member after a stored one",
     Bsa().Member("empty.dat", 0, 0).Member("longname.txt", 310, 147, kPacked)
         .Member("readme.txt", 1546, 457, kPacked).End(),
     1,
     {{"empty.dat", 0, 0, kTime}, {"longname.txt", 310, 147, kTime},
      {"readme.txt", 1546, 457, kTime}},
     NoMoreItems},
    {"an archive whose first member is compressed (02) is recognised",
     Bsa().Member("manual.txt", 6176, 9, kPacked).End(), 1, {{"manual.txt", 6176, 9, kTime}},
     NoMoreItems},
    {"methods 03 and 07 are read like 00 and 02",
     Bsa().Member("A", 1, 2, 3).Member("B", 3, 4, 7).End(), 1,
     {{"A", 1, 2, kTime}, {"B", 3, 4, kTime}}, NoMoreItems},
    {"a header of method 1 is not the archive's end: damage",
     Bsa().Member("A", 1, 2).Member("B", 3, 4, 1).End(), 1, {{"A", 1, 2, kTime}}, BadArchive},
    {"bytes without the mark where a header should be are damage",
     Bsa().Member("A", 1, 0).Raw({0x1A, 0x1A, 0x1A, 0x1A}), 1, {{"A", 1, 0, kTime}},
     BadArchive},
    {"the final 00 ends the walk whatever follows it",
     Bsa().Member("A", 1, 0).End().Raw({0x1A, 0x1A, 0x1A, 0x1A}), 1, {{"A", 1, 0, kTime}},
     NoMoreItems},
    {"no final 00: the end of the file after a member ends the walk",
     Bsa().Member("A", 1, 3), 1, {{"A", 1, 3, kTime}}, NoMoreItems},
    {"three trailing bytes showing 00 AE: the method reads as 0, the short read is damage",
     Bsa().Member("A", 1, 0).Raw({0x1F, 0x00, 0xAE}), 1, {{"A", 1, 0, kTime}}, BadArchive},
    {"a header cut inside its fixed bytes is damage",
     Bsa().Member("A", 1, 0).Header("B", 2, 0).Truncate(25 + 10), 1, {{"A", 1, 0, kTime}},
     BadArchive},
    {"a 255-byte name is listed whole", Bsa().Member(k255, 1, 2).End(), 1,
     {{k255, 1, 2, kTime}}, NoMoreItems},
    {"a 234-byte name makes the first byte 0 (22 + 234 wraps): still a member",
     Bsa().Member(k234, 1, 2).Member("b", 1, 0).End(), 1,
     {{k234, 1, 2, kTime}, {"b", 1, 0, kTime}}, NoMoreItems},
    {"'/' and FF between directories become the host delimiter",
     Bsa().Member("docs/sub\xFF" "x.c", 3, 1).End(), 1, {{"docs\\sub\\x.c", 3, 1, kTime}},
     NoMoreItems, {.delimiter = '\\'}},
    {"data past the end of the file: listed, then damage",
     Bsa().Header("A", 1, 500).Raw({1, 2, 3}), 1, {{"A", 1, 500, kTime}}, BadArchive},
    {"packed size whose sum wraps 32 bits: no item, the walk ends",
     Bsa().Header("A", 1, 0xFFFFFFF0u).Raw(Bytes(40, 0)), 1, {}, BadArchive},
    {"the first byte is not tested", Bsa().HeaderLed(0xFF, "A", 1, 0).End(), 1,
     {{"A", 1, 0, kTime}}, NoMoreItems},
    {"an archive behind 3 stub bytes",
     Layout().Fill(3, 0xEE).Append(Bsa().Member("X", 2, 0).End()), 1, {{"X", 2, 0, kTime}},
     NoMoreItems, {.offset = 3}},
    {"a first header of method 1 is not BSArc v1", Bsa().Member("A", 1, 0, 1).End(), 0, {}, 0},
    {"00 AF is not the mark", Layout().U8(0).U8(0).U8(0xAF).U8(0).Zeros(30), 0, {}, 0},
};

TEST(Bsa, Lists) {
  for (const Case& c : kBsa) ExpectListing("BSA", c);
}

}  // namespace
