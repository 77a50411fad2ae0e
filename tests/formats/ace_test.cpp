// ACE reader: hand-laid archives for each rule of the walk.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::Item;
using bftest::Layout;

// Lays out small ACE archives in memory and compares the reader's listing with items written out
// by hand. Main and Header build the two header kinds, Archive chains them with filler data, and
// It writes the expected item with the same kTime the headers carry. A table run through
// ExpectListing covers the rules of the walk, and two further tests cover a start offset and the
// final position. The CRC fields are laid as 0, so the expected listings depend on the reader not
// checking them.
constexpr u32 kTime = 0x2A5B6C3Du;  // any DOS date-time: copied unchanged

// Main header: crc, size of what follows the size field, type, flags,
// "**ACE**", then whatever the size still covers.
Layout Main(u32 extra = 0, u8 type = 0, std::string_view sig = "**ACE**") {
  Layout l;
  // The size field counts from the type byte: 3 for type and flags, 7 for the signature, then the
  // extra bytes. Main() is thus 14 bytes long with a size of 10, and Main(22) has a size of 32. A
  // signature of another length would put the size out of step.
  l.U16(0).U16(3 + 7 + extra).U8(type).U16(0).Text(sig).Zeros(extra);
  return l;
}

struct File {
  std::string name;
  u32 packed = 0;
  u32 size = 0;
  u32 attr = 0x20;
  u32 nameLength = ~0u;  // ~0: the name's own length
  u8 type = 1;
};

// File header: 35-byte fixed part and the name; the packed data follows.
Layout Header(const File& f) {
  const u32 n = f.nameLength == ~0u ? u32(f.name.size()) : f.nameLength;
  Layout l;
  // 31 is the fixed part without CRC and size field: 1 + 2 for type and flags, four 32-bit fields,
  // then 4 + 4 + 2 + 2. A name of 3 bytes gives a size of 34 and a header of 38 bytes.
  l.U16(0).U16(31 + n).U8(f.type).U16(0).U32(f.packed).U32(f.size).U32(kTime).U32(f.attr);
  l.U32(0).U32(0).U16(0).U16(n).Text(f.name);
  return l;
}

Layout Archive(std::initializer_list<File> files, Layout head = Main()) {
  // Each file gets as many data bytes as its header claims, so skipping by the packed size lands
  // on the next header, and a walk that stops short reads 0xAA instead. Rows with a false packed
  // size append Header directly: 0xFFFFFFF0 here would lay out almost 4 GiB.
  for (const File& f : files) head.Append(Header(f)).Fill(f.packed, 0xAA);
  return head;
}

Item It(std::string name, u32 packed, u32 size, u8 attr = 0x20) {
  return Item{std::move(name), size, packed, kTime, attr};
}

// Longer than the 250 bytes that are listed, yet within the 512 that are read, so the cut of the
// name and the step over all of it are tested together.
const std::string k300(300, 'N');

bftest::ListOptions Backslash() {
  bftest::ListOptions o;
  o.delimiter = '\\';
  return o;
}

bftest::ListOptions At(i32 offset) {
  bftest::ListOptions o;
  o.offset = offset;
  return o;
}

TEST(Ace, Lists) {
  // Each row gives a description, the file, the detection result, the items, the final status and,
  // where needed, options. In the row that wraps, the second file header starts at 14 + 36 + 1 =
  // 51 and ends at 90; adding 0xFFFFFFF0 in 32 bits gives 74, a step back into that same header,
  // which could repeat without end. In the row with the cut name, 14 + 35 + 3 leaves three of its
  // eight bytes.
  const Case kCases[] = {
      {"main header only: recognised, left at the end, nothing listed",
       Archive({}),
       1,
       {},
       NoMoreItems},
      {"main header longer than its fixed part: skipped by its size",
       Archive({{.name = "A.TXT", .packed = 3, .size = 9}}, Main(22)),
       1,
       {It("A.TXT", 3, 9)},
       NoMoreItems},
      {"two files: sizes and date-time copied, data skipped by the packed size",
       Archive({{.name = "ONE", .packed = 5, .size = 10}, {.name = "TWO", .packed = 0, .size = 0}}),
       1,
       {It("ONE", 5, 10), It("TWO", 0, 0)},
       NoMoreItems},
      {"stored separators are kept as they are",
       Archive({{.name = "dir\\sub/f", .packed = 1, .size = 1}}),
       1,
       {It("dir\\sub/f", 1, 1)},
       NoMoreItems},
      {"a name of 300 bytes lists its first 250; the next header is found",
       Archive({{.name = k300, .packed = 2, .size = 4}, {.name = "NEXT", .packed = 1, .size = 1}}),
       1,
       {It(std::string(250, 'N'), 2, 4), It("NEXT", 1, 1)},
       NoMoreItems},
      {"name length 512 is still read",
       Archive({{.name = std::string(512, 'L'), .packed = 0, .size = 0}}),
       1,
       {It(std::string(250, 'L'), 0, 0)},
       NoMoreItems},
      {"name length 513 ends the listing although data follows",
       Archive({{.name = "A", .packed = 1, .size = 1}, {.name = std::string(513, 'L')}}),
       1,
       {It("A", 1, 1)},
       NoMoreItems},
      {"name length 0 is damage",
       Archive({{.name = "A", .packed = 1, .size = 1}, {.name = ""}}),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"directory gets the host delimiter, here a backslash; 0x10 stays",
       Archive({{.name = "DIR", .attr = 0x10}}),
       1,
       {It("DIR\\", 0, 0, 0x10)},
       NoMoreItems,
       Backslash()},
      {"directory with the slash delimiter",
       Archive({{.name = "DIR", .attr = 0x30}}),
       1,
       {It("DIR/", 0, 0, 0x30)},
       NoMoreItems},
      {"attributes 0x27 list as 0x25: hidden cleared, bits above 8 dropped",
       Archive({{.name = "H", .attr = 0x127}}),
       1,
       {It("H", 0, 0, 0x25)},
       NoMoreItems},
      {"header type is not examined: type 5 is read as a file",
       Archive({{.name = "T5", .packed = 1, .size = 1, .type = 5}}),
       1,
       {It("T5", 1, 1)},
       NoMoreItems},
      {"data running past the end: listed, then the failed seek is damage",
       Main().Append(Header({.name = "BIG", .packed = 100, .size = 100})).Zeros(99),
       1,
       {It("BIG", 100, 100)},
       BadArchive},
      {"main header size beyond the end: recognised, the first call is damage",
       Layout().U16(0).U16(500).U8(0).U16(0).Text("**ACE**"),
       1,
       {},
       BadArchive},
      {"fixed part cut short: damage", Main().Zeros(34), 1, {}, BadArchive},
      {"name cut by the end of the file: the bytes there are the name, then damage",
       Main().Append(Header({.name = "ABCDEFGH"})).Truncate(14 + 35 + 3),
       1,
       {It("ABC", 0, 0)},
       BadArchive},
      {"a packed size that wraps 32 bits ends the walk with no item",
       Archive({{.name = "A", .packed = 1, .size = 1}})
           .Append(Header({.name = "WRAP", .packed = 0xFFFFFFF0u})),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"main header type 1: not recognised", Archive({}, Main(0, 1)), 0, {}, 0},
      {"signature in lower case: not recognised", Archive({}, Main(0, 0, "**ace**")), 0, {}, 0},
      {"shorter than the 14 bytes: not recognised", Main().Truncate(13), 0, {}, 0},
  };
  for (const auto& c : kCases) bftest::ExpectListing("ACE", c);
}

TEST(Ace, ArchiveBehindAStubAtTheGivenOffset) {
  Layout l;
  l.Fill(64, 'M');
  const Bytes file = l.Append(Archive({{.name = "IN.TXT", .packed = 2, .size = 3}}).bytes());
  bftest::ExpectListing(
      "ACE", {"archive at offset 64", file, 1, {It("IN.TXT", 2, 3)}, NoMoreItems, At(64)});
  EXPECT_EQ(bftest::List("ACE", file).last, bftest::kNotRecognised) << "not at offset 0";
}

TEST(Ace, EndPositionIsTheEndOfTheLastData) {
  // The file is 14 + 36 + 7 = 57 bytes long. A reader that stopped behind the last header without
  // stepping over its data would end at 50.
  const Bytes file = Archive({{.name = "A", .packed = 7, .size = 7}});
  EXPECT_EQ(bftest::List("ACE", file).endPos, file.size());
}

}  // namespace
