// ARC/PAK on hand-laid archives: recognition, the name behind a space, the
// 25-byte method-1 header and how a walk ends on damaged archives.
#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Item;

constexpr u16 kDate = 0x4256;  // 2013-02-22
constexpr u16 kTime = 0x7612;  // 14:48:36
// The date in the high word gives 0x42567612. Headers store the date first, so the same four bytes
// read as one little-endian number would be 0x76124256.
constexpr u32 kDt = u32(kDate) << 16 | kTime;

// Member headers as ARC writes them: 29 bytes, 25 for method 1, which has
// no unpacked-size field.
class Arc : public bftest::LayoutBuilder<Arc> {
 public:
  // Offsets the tests poke at: mark 0, method 1, name 2 to 14, packed size 15, unpacked size 25.
  // Both sizes are written as given, whatever data follows, which lets a test lay a false header.
  // For method 1 the unpacked argument is dropped.
  Arc& Member(std::string_view name, u32 packed, u32 unpacked, u8 method = 2) {
    l_.U8(0x1A).U8(method).Fixed(name, 13).U32(packed).U16(kDate).U16(kTime).U16(0xBEEF);
    if (method != 1) l_.U32(unpacked);
    return *this;
  }
  // The next header is found only if n equals the packed size given to the Member before; the
  // damage tests break this on purpose.
  Arc& Data(size_t n) {
    l_.Fill(n, 0x1A);  // data bytes that look like marks must not matter
    return *this;
  }
  Arc& End() {
    l_.U8(0x1A).U8(0);
    return *this;
  }

};

// Takes the unpacked size first, the reverse of Member: Member("A.TXT", 3, 7) is expected as It("
// A.TXT", 7, 3).
Item It(const char* name, u32 size, u32 packed) { return {name, size, packed, kDt, 0}; }

// Left without an end mark, 63 bytes long, so that a test can copy it and add the ending it needs.
const Arc kTwo = Arc().Member("A.TXT", 3, 7).Data(3).Member("B.TXT", 2, 2).Data(2);

TEST(Arc, ListsMembers) {
  // In these tables a row that must not be recognised has 0, no items and 0; a recognised one has
  // 1, its items and the result that ends the walk. Poke(5, 'X') lands behind the NUL of "AB",
  // which is at offset 4.
  const Case cases[] = {
      {"two members: the name behind a space, date and time words exchanged",
       Arc(kTwo).End(),
       1,
       {It(" A.TXT", 7, 3), It(" B.TXT", 2, 2)},
       NoMoreItems},
      {"a ten-character name is listed as eleven",
       Arc().Member("ABCDEF.TXT", 1, 1).Data(1).End(),
       1,
       {It(" ABCDEF.TXT", 1, 1)},
       NoMoreItems},
      {"13 name bytes without a NUL give 14 characters",
       Arc().Member("ABCDEFGHIJKLM", 0, 0).End(),
       1,
       {It(" ABCDEFGHIJKLM", 0, 0)},
       NoMoreItems},
      {"bytes after the name's NUL are not part of it",
       Arc().Member("AB", 0, 0).Poke(5, 'X').End(),
       1,
       {It(" AB", 0, 0)},
       NoMoreItems},
      {"a later header with an empty name lists a single space",
       Arc().Member("AB", 0, 0).Member("", 1, 1).Data(1).End(),
       1,
       {It(" AB", 0, 0), It(" ", 1, 1)},
       NoMoreItems},
      {"bytes of 0x80 and above pass the name test",
       Arc().Member("\x80\xE9.TXT", 0, 0).End(),
       1,
       {It(" \x80\xE9.TXT", 0, 0)},
       NoMoreItems},
      {"a '/' in the name becomes the host's delimiter",
       Arc().Member("DIR/A.TXT", 0, 0).End(),
       1,
       {It(" DIR\\A.TXT", 0, 0)},
       NoMoreItems,
       {.delimiter = '\\'}},
      {"nothing after the end mark is read",
       Arc(kTwo).End().Junk("\x1A\x02TRAILING BYTES"),
       1,
       {It(" A.TXT", 7, 3), It(" B.TXT", 2, 2)},
       NoMoreItems},
      {"an archive behind junk is listed from the offset",
       Arc().Junk("MZ junk!").Member("A.TXT", 3, 7).Data(3).End(),
       1,
       {It(" A.TXT", 7, 3)},
       NoMoreItems,
       {.offset = 8}},
      {"the largest packed size Detect lets through is listed; the next read fails",
       Arc().Member("A.TXT", 0x7FFFFFFF, 1).End(),
       1,
       {It(" A.TXT", 1, 0x7FFFFFFF)},
       BadArchive},
  };
  // In the last row the next header would be at 29 + 0x7FFFFFFF = 0x8000001C, which still fits 32
  // bits, so the item is listed before the read there fails.
  for (const Case& c : cases) ExpectListing("ARC", c);
}

// The oldest method writes 25-byte headers with no unpacked-size field; arc
// and nomarch list such archives (arc_archiver_test lays one for arc).
TEST(Arc, Method1HasA25ByteHeader) {
  // OLD.TXT takes 25 + 4 bytes, so NEW.TXT starts at 29; a walk assuming 29-byte headers would
  // look at 33. The short archive is 25 + 1 + 2 = 28 bytes.
  const Case cases[] = {
      {"method 1 between methods 2: unpacked size = packed size, the walk stays on headers",
       Arc().Member("OLD.TXT", 4, 0, 1).Data(4).Member("NEW.TXT", 2, 9).Data(2).End(),
       1,
       {It(" OLD.TXT", 4, 4), It(" NEW.TXT", 9, 2)},
       NoMoreItems},
      {"a method-1 archive shorter than 29 bytes is recognised",
       Arc().Member("AB", 1, 0, 1).Data(1).End(),
       1,
       {It(" AB", 1, 1)},
       NoMoreItems},
      {"a method-1 header cut by the end of the file lists nothing",
       Arc()
           .Member("AB", 0, 0)
           .Junk("\x1A\x01"
                 "CD"),
       1,
       {It(" AB", 0, 0)},
       BadArchive},
      {"method 1's packed size with its top bit set is not recognised",
       Arc().Member("AB", 0x80000000, 0, 1).End(),
       0,
       {},
       0},
  };
  // "CD" is a literal of its own above because a hex escape takes in every hex digit that follows
  // it, here C and D.
  for (const Case& c : cases) ExpectListing("ARC", c);
}

TEST(Arc, RecognisesOnlyAPlausibleFirstHeader) {
  // Read as signed, 0x82 is -126 and would pass a test for at most 19. The name test stops at the
  // NUL, at offset 4 for "AB", so the byte poked at 6 is ignored. It covers the first header only:
  // ListsMembers has an empty name in a later one.
  const Case cases[] = {
      {"method 19 is the last accepted",
       Arc().Member("AB", 0, 0, 19).End(),
       1,
       {It(" AB", 0, 0)},
       NoMoreItems},
      {"method 20", Arc().Member("AB", 0, 0, 20).End(), 0, {}, 0},
      {"method 0x82 (a signed reading would pass)", Arc().Member("AB", 0, 0, 0x82).End(), 0, {}, 0},
      {"mark 1B", Arc().Member("AB", 0, 0).End().Poke(0, 0x1B), 0, {}, 0},
      {"a control character in the name", Arc().Member("A\tB", 0, 0).End(), 0, {}, 0},
      {"a one-character name", Arc().Member("A", 0, 0).End(), 0, {}, 0},
      {"an empty name", Arc().Member("", 0, 0).End(), 0, {}, 0},
      {"a control character after the NUL does not count",
       Arc().Member("AB", 0, 0).Poke(6, 0x01).End(),
       1,
       {It(" AB", 0, 0)},
       NoMoreItems},
      {"packed size with its top bit set", Arc().Member("AB", 0x80000000, 0).End(), 0, {}, 0},
      {"unpacked size with its top bit set", Arc().Member("AB", 0, 0x80000000).End(), 0, {}, 0},
      {"the end mark alone is too short for a header", Arc().End(), 0, {}, 0},
      {"a first header cut to 28 bytes", Arc().Member("AB", 0, 0).Cut(28), 0, {}, 0},
  };
  for (const Case& c : cases) ExpectListing("ARC", c);
}

TEST(Arc, EndsDamagedArchivesWithBadArchive) {
  const size_t second = 29 + 3;  // where B.TXT's header starts in kTwo
  // The oversized packed size would put the next header at 32 + 29 + 0xFFFFFFF0, which wraps to
  // 45, back inside B.TXT's own header; the walk has to stop instead of following it.
  const Case cases[] = {
      {"no end mark: the items, then BadArchive (the archive was cut)",
       Arc(kTwo),
       1,
       {It(" A.TXT", 7, 3), It(" B.TXT", 2, 2)},
       BadArchive},
      {"only the 1A of the end mark is left",
       Arc(kTwo).Junk("\x1A"),
       1,
       {It(" A.TXT", 7, 3), It(" B.TXT", 2, 2)},
       BadArchive},
      {"a header whose mark is not 1A ends the walk as damage",
       Arc(kTwo).End().Poke(second, 0x1B),
       1,
       {It(" A.TXT", 7, 3)},
       BadArchive},
      {"00 00 ends the archive: the method byte alone decides the end",
       Arc(kTwo).Junk(std::string_view("\0\0", 2)),
       1,
       {It(" A.TXT", 7, 3), It(" B.TXT", 2, 2)},
       NoMoreItems},
      {"a header cut inside its fields",
       Arc(kTwo).Junk("\x1A\x02"
                      "C.TXT"),
       1,
       {It(" A.TXT", 7, 3), It(" B.TXT", 2, 2)},
       BadArchive},
      {"a packed size that carries the next position past 32 bits: no item",
       Arc(kTwo).End().PokeU32(second + 15, 0xFFFFFFF0),
       1,
       {It(" A.TXT", 7, 3)},
       BadArchive},
      {"data that runs past the end of the file",
       Arc().Member("A.TXT", 100, 100).Data(10),
       1,
       {It(" A.TXT", 100, 100)},
       BadArchive},
  };
  // Data past the end still yields its item, as position 29 + 100 = 129 fits 32 bits; the walk
  // fails only when it looks for a header there, in a file of 39 bytes.
  for (const Case& c : cases) ExpectListing("ARC", c);
}

}  // namespace
