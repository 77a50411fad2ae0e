// ZIP reader: hand-laid archives for the walk over local headers, the
// search past what is not a header, data descriptors and zip64 sizes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::Item;
using bftest::Layout;

// Lays ZIP archives byte by byte and checks how the reader walks their local headers. Header and
// Add write one entry, Zip chains entries and normally closes with a central directory, and
// Descriptor and Zip64Extra supply the places where sizes can stand outside the header's own size
// fields. The table in Lists pairs such layouts with the expected items and final result, while
// the last two tests look at the starting offset and at the file position where the walk stops.
// Expected items are written with It, which assumes the one date-time that Header stores.
constexpr u32 kDate = 0x2C5B, kTime = 0x7C1D;  // 2002-02-27 15:32:58
// The header stores time before date, both little-endian, so the four bytes read as one number
// have the date in the upper half: 0x2C5B7C1D.
constexpr u32 kDateTime = kDate << 16 | kTime;
// In a local size field this value sends the reader to the zip64 extra field. It is also the
// expected listed size when that field is absent, cut short or holds a value too large for 32
// bits.
constexpr u32 kUnknown = 0xFFFFFFFF;

// Field order matters, because many rows give only a name and data by position and the others use
// designated initialisers.
struct Entry {
  std::string name;
  std::string data;  // the stored bytes
  // Bit 0 marks an encrypted entry, listed with attribute 2; bit 3 (value 8) says a data
  // descriptor follows the data.
  u32 flags = 0;
  // Unset differs from 0: an unset size is written as the length of data, while an explicit 0
  // imitates a writer that did not know the size yet.
  std::optional<u32> packed;  // the local sizes, when not the data's length
  std::optional<u32> size;
  Bytes extra = {};
};

// Local header: signature, version, flags, method, time, date, crc, sizes,
// name and extra lengths, name, extra, data.
Layout Header(const Entry& e) {
  // The result stops after the extra field, and Add puts the data behind it. Used alone, it gives
  // a header that claims data the file does not hold.
  Layout l;
  const u32 n = u32(e.data.size());
  l.Text("PK\x03\x04").U16(20).U16(e.flags).U16(0).U16(kTime).U16(kDate).U32(0);
  // The fixed part up to the name is 30 bytes, so a one-letter entry without extra field has its
  // data at 31. The name and extra lengths are the true ones; only the two sizes can be
  // overridden.
  l.U32(e.packed.value_or(n)).U32(e.size.value_or(n)).U16(u32(e.name.size()));
  l.U16(u32(e.extra.size())).Text(e.name).Append(e.extra);
  return l;
}

// Changes l in place and returns it.
Layout& Add(Layout& l, const Entry& e) { return l.Append(Header(e)).Text(e.data); }

// A central directory of one header per name, then its end record.
Layout Directory(std::initializer_list<std::string> names) {
  // Each header is 4 + 24 + 2 + 16 = 46 bytes plus the name, with the name length at offset 28.
  // The sizes and offsets stay zero, as the expected items come from the local headers alone.
  Layout l;
  for (const std::string& n : names)
    l.Text("PK\x01\x02").Zeros(24).U16(u32(n.size())).Zeros(16).Text(n);
  // The end record is 22 bytes: the signature and 18 zero bytes, so even its entry count is 0.
  return l.Text("PK\x05\x06").Zeros(18);
}

// Pass false when a row appends a descriptor, junk or more entries itself. With nothing appended,
// such a file ends right after the data, which the reader reports as BadArchive.
Layout Zip(std::initializer_list<Entry> entries, bool withDirectory = true) {
  Layout l;
  for (const Entry& e : entries) Add(l, e);
  // The name x matches no entry on purpose of content: no row expects it among the items, so a
  // reader that listed the directory would fail.
  if (withDirectory) l.Append(Directory({"x"}).bytes());
  return l;
}

// Extra field 0x0001 with the given 8-byte values.
Bytes Zip64Extra(std::initializer_list<u64> values) {
  // The uncompressed size comes first, then the compressed one, and a value is present only for a
  // header size of FFFFFFFF. Thus {7, 4} means size 7 and packed 4, but a lone {4} is the packed
  // size when only that one is FFFFFFFF.
  Layout l;
  // The length counts the values alone, not these 4 bytes: two values give 16.
  l.U16(1).U16(u32(values.size() * 8));
  for (u64 v : values) l.U64(v);
  return l;
}

// This is the 16-byte form with signature and 4-byte sizes. Rows that need the 12-byte form or
// 8-byte sizes write the fields out themselves.
Bytes Descriptor(u32 packed, u32 size) {
  return Layout().Text("PK\x07\x08").U32(0).U32(packed).U32(size);
}

// Takes packed before size, as the header stores them, and swaps them for Item: It("D1", 9, 12) is
// an item of size 12 and packed size 9.
Item It(std::optional<std::string> name, u32 packed, u32 size, u8 attr = 0) {
  return Item{std::move(name), size, packed, kDateTime, attr};
}

bftest::ListOptions Backslash() {
  bftest::ListOptions o;
  o.delimiter = '\\';
  return o;
}

// A descriptor counts only if its packed size equals the distance from the data's start. For D1
// the data starts at 32, the descriptor at 41 and the next header at 57, and 57 - 16 - 32 = 9
// agrees. In the row with Descriptor(5, 10) the data runs from 31 to 37, six bytes, so the sizes
// stay 0. The same check passes over a signature inside the data.
TEST(Zip, Lists) {
  // After the description and bytes, each row has 1 if the archive is recognised or 0 if not, then
  // the items, the final result and optional listing options. In the wrapping row the header of W
  // starts at 32 and its data at 63; 63 + 0xFFFFFFF0 is 47 in 32 bits, which would send the walk
  // backwards. The zip64 values 1 << 32 and 1 << 33 have zero low halves, so plain truncation
  // would show up as size 0.
  const Case kCases[] = {
      {"two entries, then the central directory",
       Zip({{"A.TXT", "hello"}, {"B.TXT", "xy"}}),
       1,
       {It("A.TXT", 5, 5), It("B.TXT", 2, 2)},
       NoMoreItems},
      {"the end record reached directly ends the listing too",
       Layout(Zip({{"A", "1"}}, false)).Text("PK\x05\x06").Zeros(18),
       1,
       {It("A", 1, 1)},
       NoMoreItems},
      {"PK00 marker before the first local header",
       Layout().Text("PK00").Append(Zip({{"A", "1"}}).bytes()),
       1,
       {It("A", 1, 1)},
       NoMoreItems},
      {"sizes and date-time come from the local header, extra field skipped",
       Zip({{.name = "E", .data = "abc", .packed = 3, .size = 70000, .extra = {9, 0, 2, 0, 1, 2}}}),
       1,
       {It("E", 3, 70000)},
       NoMoreItems},
      {"encrypted entry: Attr 2",
       Zip({{.name = "S", .data = "123456789012", .flags = 1}}),
       1,
       {It("S", 12, 12, 2)},
       NoMoreItems},
      {"directory docs/ with the slash delimiter stays docs/",
       Zip({{"docs/", ""}, {"docs/a/b.txt", "z"}}),
       1,
       {It("docs/", 0, 0), It("docs/a/b.txt", 1, 1)},
       NoMoreItems},
      {"directory docs/ with a backslash delimiter: every '/' replaced, nothing appended",
       Zip({{"docs/", ""}, {"docs/a/b.txt", "z"}, {"c\\d", ""}}),
       1,
       {It("docs\\", 0, 0), It("docs\\a\\b.txt", 1, 1), It("c\\d", 0, 0)},
       NoMoreItems,
       Backslash()},
      {"an empty name is nil", Zip({{"", "q"}}), 1, {It(std::nullopt, 1, 1)}, NoMoreItems},
      {"a name of 255 bytes is listed whole",
       Zip({{std::string(255, 'n'), ""}}),
       1,
       {It(std::string(255, 'n'), 0, 0)},
       NoMoreItems},
      {"a name of 256 bytes keeps its first 255, the stored length places the data",
       Zip({{"A", ""}, {std::string(256, 'n'), "xy"}, {"B", "1"}}),
       1,
       {It("A", 0, 0), It(std::string(255, 'n'), 2, 2), It("B", 1, 1)},
       NoMoreItems},
      {"a name of 1000 bytes is stepped over by its length too",
       Zip({{std::string(744, 'a') + std::string(256, 'b'), "xyz"}, {"B", "1"}}),
       1,
       {It(std::string(255, 'a'), 3, 3), It("B", 1, 1)},
       NoMoreItems},
      {"flag bit 3 with local sizes 0: the sizes come from the descriptor",
       Layout(Zip({{.name = "D1", .data = "deflated!", .flags = 8, .packed = 0, .size = 0}}, false))
           .Append(Descriptor(9, 12))
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D1", 9, 12), It("N", 1, 1)},
       NoMoreItems},
      {"flag bit 3 entry last: its descriptor ends at the central directory",
       Layout(Zip({{.name = "D1", .data = "deflated!", .flags = 8, .packed = 0, .size = 0}}, false))
           .Append(Descriptor(9, 30))
           .Append(Directory({"D1"}).bytes()),
       1,
       {It("D1", 9, 30)},
       NoMoreItems},
      {"a descriptor without its signature (12 bytes)",
       Layout(Zip({{.name = "D", .data = "abcdef", .flags = 8, .packed = 0, .size = 0}}, false))
           .U32(0).U32(6).U32(10)
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 6, 10), It("N", 1, 1)},
       NoMoreItems},
      {"a zip64 entry's descriptor holds 8-byte sizes",
       Layout(Zip({{.name = "D", .data = "abcdef", .flags = 8, .packed = 0, .size = 0,
                    .extra = Zip64Extra({0, 0})}}, false))
           .Text("PK\x07\x08").U32(0).U64(6).U64(11)
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 6, 11), It("N", 1, 1)},
       NoMoreItems},
      {"a zip64 entry whose writer kept 4-byte descriptor sizes",
       Layout(Zip({{.name = "D", .data = "abcdef", .flags = 8, .packed = 0, .size = 0,
                    .extra = Zip64Extra({0, 0})}}, false))
           .Append(Descriptor(6, 13))
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 6, 13), It("N", 1, 1)},
       NoMoreItems},
      {"a local signature inside the data is passed over: no descriptor ends there",
       Layout(Zip({{.name = "D", .data = "ab\x50\x4b\x03\x04" "cd", .flags = 8, .packed = 0,
                    .size = 0}}, false))
           .Append(Descriptor(8, 20))
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 8, 20), It("N", 1, 1)},
       NoMoreItems},
      {"a descriptor whose packed size is not the data's length is not taken: sizes stay 0",
       Layout(Zip({{.name = "D", .data = "abcdef", .flags = 8, .packed = 0, .size = 0}}, false))
           .Append(Descriptor(5, 10))
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 0, 0), It("N", 1, 1)},
       NoMoreItems},
      {"local sizes given despite flag bit 3: they are kept",
       Layout(Zip({{.name = "D", .data = "abc", .flags = 8, .size = 7}}, false))
           .Append(Descriptor(3, 9))
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 3, 7), It("N", 1, 1)},
       NoMoreItems},
      {"a data descriptor right behind the data is no entry",
       Layout(Zip({{.name = "D", .data = "abc", .flags = 8}}, false))
           .Append(Descriptor(3, 3))
           .Append(Zip({{"N", "1"}}).bytes()),
       1,
       {It("D", 3, 3), It("N", 1, 1)},
       NoMoreItems},
      {"an empty streamed entry: its descriptor is no entry either",
       Layout(Zip({{.name = "E", .data = "", .flags = 8}}, false))
           .Append(Descriptor(0, 0))
           .Append(Directory({"E"}).bytes()),
       1,
       {It("E", 0, 0)},
       NoMoreItems},
      {"any other signature beginning with PK is taken as a local header",
       Layout(Zip({{"A", "1"}}, false)).Append(Zip({{"B", "2"}}).Poke(2, 9).Poke(3, 9).bytes()),
       1,
       {It("A", 1, 1), It("B", 1, 1)},
       NoMoreItems},
      {"junk between entries is searched past",
       Layout(Zip({{"A", "1"}}, false)).Text("junk junk").Append(Zip({{"B", "2"}}).bytes()),
       1,
       {It("A", 1, 1), It("B", 1, 1)},
       NoMoreItems},
      {"junk and then only the end record: the listing ends",
       Layout(Zip({{"A", "1"}}, false)).Text("junk").Text("PK\x05\x06").Zeros(18),
       1,
       {It("A", 1, 1)},
       NoMoreItems},
      {"junk and no signature after it: damage",
       Layout(Zip({{"A", "1"}}, false)).Text("junk without any header"),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"cut off right after an entry's data: damage",
       Zip({{"A", "1"}, {"B", "22"}}, false),
       1,
       {It("A", 1, 1), It("B", 2, 2)},
       BadArchive},
      {"header cut inside its 26 bytes: damage",
       Layout(Zip({{"A", "1"}}, false)).Append(Header({"B", ""}).Truncate(20).bytes()),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"name cut by the end of the file: the bytes there, then damage",
       Header({"ABCDEFGH", ""}).Truncate(30 + 3),
       1,
       {It("ABC", 0, 0)},
       BadArchive},
      {"a compressed size that wraps 32 bits ends the walk with no item",
       Layout(Zip({{"A", "1"}}, false))
           .Append(Header({.name = "W", .packed = 0xFFFFFFF0u}).bytes()),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"zip64: both sizes from extra field 1",
       Zip({{.name = "Z",
             .data = "abcd",
             .packed = kUnknown,
             .size = kUnknown,
             .extra = Zip64Extra({7, 4})},
            {"N", "1"}}),
       1,
       {It("Z", 4, 7), It("N", 1, 1)},
       NoMoreItems},
      {"zip64: only the compressed size is FFFFFFFF, so the first value is it",
       Zip({{.name = "Z", .data = "abcd", .packed = kUnknown, .size = 9, .extra = Zip64Extra({4})},
            {"N", "1"}}),
       1,
       {It("Z", 4, 9), It("N", 1, 1)},
       NoMoreItems},
      {"zip64: only the uncompressed size is FFFFFFFF",
       Zip({{.name = "Z", .data = "abcd", .size = kUnknown, .extra = Zip64Extra({1ull << 33})},
            {"N", "1"}}),
       1,
       {It("Z", 4, kUnknown), It("N", 1, 1)},
       NoMoreItems},
      {"zip64: field 1 behind another extra field",
       Zip({{.name = "Z",
             .data = "abcd",
             .packed = kUnknown,
             .size = kUnknown,
             .extra = Layout().U16(0x5455).U16(5).Zeros(5).Append(Zip64Extra({7, 4}))},
            {"N", "1"}}),
       1,
       {It("Z", 4, 7), It("N", 1, 1)},
       NoMoreItems},
      {"zip64: a compressed value above 32 bits stays FFFFFFFF, the search goes on from the data",
       Zip({{.name = "Z",
             .data = "abcd",
             .packed = kUnknown,
             .size = kUnknown,
             .extra = Zip64Extra({1ull << 32, 1ull << 32})},
            {"N", "1"}}),
       1,
       {It("Z", kUnknown, kUnknown), It("N", 1, 1)},
       NoMoreItems},
      {"zip64: no field 1 at all, the search goes on from the data",
       Zip({{.name = "Z", .data = "abcd", .packed = kUnknown, .size = kUnknown}, {"N", "1"}}),
       1,
       {It("Z", kUnknown, kUnknown), It("N", 1, 1)},
       NoMoreItems},
      {"zip64: field 1 longer than the extra field gives only what lies inside",
       Zip({{.name = "Z",
             .data = "abcd",
             .packed = kUnknown,
             .size = kUnknown,
             .extra = Layout().U16(1).U16(16).U64(7)},
            {"N", "1"}}),
       1,
       {It("Z", kUnknown, 7), It("N", 1, 1)},
       NoMoreItems},
      {"an empty archive (end record only) is not recognised",
       Layout().Text("PK\x05\x06").Zeros(18),
       0,
       {},
       0},
      {"PK00 not followed by a local header: not recognised",
       Layout().Text("PK00").Text("PK\x05\x06").Zeros(18),
       0,
       {},
       0},
      {"a data descriptor first (a split archive's first part): not recognised",
       Layout().Append(Descriptor(0, 0)).Append(Zip({{"A", "1"}}).bytes()),
       0,
       {},
       0},
      {"three bytes: not recognised", Layout().Text("PK\x03"), 0, {}, 0},
  };
  // Every row carries its own bytes, so rows can be added or moved without affecting the others.
  for (const auto& c : kCases) bftest::ExpectListing("ZIP", c);
}

TEST(Zip, ArchiveBehindAStubAtTheGivenOffset) {
  Layout l;
  // Two letters and 98 zero bytes put the first local header at exactly 100.
  l.Text("MZ").Fill(98, 0);
  const Bytes file = l.Append(Zip({{"IN.TXT", "abc"}}).bytes());
  bftest::ListOptions at;
  at.offset = 100;
  bftest::ExpectListing("ZIP",
                        {"archive at offset 100", file, 1, {It("IN.TXT", 3, 3)}, NoMoreItems, at});
  // The same bytes without the offset must fail: junk is searched past between entries, but not in
  // front of the first one.
  EXPECT_EQ(bftest::List("ZIP", file).last, bftest::kNotRecognised) << "not at offset 0";
}

TEST(Zip, EachItemLeavesTheFileBehindItsData) {
  // The central directory's position is where the walk ends.
  const Layout entries = Zip({{"A", "12345"}, {"B", "x"}}, false);
  // Builds on a copy, because the size of entries alone is needed below. The 4 + 42 bytes make one
  // whole directory header with an empty name.
  const Bytes file = Layout(entries).Text("PK\x01\x02").Zeros(42);
  // The entries take 36 + 32 = 68 bytes, so the expected position is 72: the walk has read the
  // 4-byte directory signature and stopped there.
  EXPECT_EQ(bftest::List("ZIP", file).endPos, entries.size() + 4);
}

}  // namespace
