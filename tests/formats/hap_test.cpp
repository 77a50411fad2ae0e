// HAP: members found by their start byte, names cut at 78, separators,
// attributes and the end of the walk.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Case;
using bftest::Layout;

constexpr u32 kDt = 0x1ECF63D6;  // 1995-06-15 12:30:44, copied as stored

Layout Hap() {
  Layout l;
  l.U8(0x91).Text("3HF").Zeros(10);
  return l;
}

struct Member {
  std::string name;  // the stored bytes; the NUL is added
  u32 packed = 4;
  u32 size = 9;
  u8 attr = 0x20;
  std::string between = "\x01\x02";  // bytes after the name, before the start byte
  u8 start = 0x15;
};

// The lead byte and the 26-byte member header.
Layout Head(Layout l, u32 packed, u32 size, u8 attr = 0x20) {
  l.U8(0x00).U8(0x8E).Text("hJW").U32(packed).Zeros(9).U8(attr).U32(kDt).U32(size);
  return l;
}

// A whole member: its header, the name, the bytes up to the start byte and
// the packed data, which the start byte opens.
Layout Add(Layout l, const Member& m) {
  l = Head(l, m.packed, m.size, m.attr);
  l.TextZ(m.name).Text(m.between).U8(m.start);
  if (m.packed > 1) l.Fill(m.packed - 1, 0xAA);
  return l;
}

Layout With(std::initializer_list<Member> ms) {
  Layout l = Hap();
  for (const Member& m : ms) l = Add(l, m);
  return l;
}

const std::string k100(100, 'N');

Case Cases[] = {
    {"the archive header alone: no member", Hap(), 1, {}, NoMoreItems},
    {"nothing after the last member", With({{.name = "A.TXT"}, {.name = "B.TXT", .size = 3}}), 1,
     {{"A.TXT", 9, 4, kDt, 0x20}, {"B.TXT", 3, 4, kDt, 0x20}}, NoMoreItems},
    {"one byte after the last member also ends the walk",
     Layout(With({{.name = "A.TXT"}})).U8(0x00), 1, {{"A.TXT", 9, 4, kDt, 0x20}}, NoMoreItems},
    {"'/' and 0xFF become the host delimiter",
     With({{.name = "DIR/SUB\xFF" "F.TXT"}}), 1, {{"DIR\\SUB\\F.TXT", 9, 4, kDt, 0x20}},
     NoMoreItems, {.delimiter = '\\'}},
    {"the hidden bit is cleared, the others kept",
     With({{.name = "A", .attr = 0x23}, {.name = "B", .attr = 0x02}}), 1,
     {{"A", 9, 4, kDt, 0x21}, {"B", 9, 4, kDt, 0x00}}, NoMoreItems},
    {"a start byte 0x16 opens the data like 0x15",
     With({{.name = "A", .start = 0x16}, {.name = "B", .between = ""}}), 1,
     {{"A", 9, 4, kDt, 0x20}, {"B", 9, 4, kDt, 0x20}}, NoMoreItems},
    {"a 100-byte name is cut to 78; the scan passes over the rest",
     With({{.name = k100}, {.name = "NEXT"}}), 1,
     {{std::string(78, 'N'), 9, 4, kDt, 0x20}, {"NEXT", 9, 4, kDt, 0x20}}, NoMoreItems},
    // Byte 79 of the stored name is 0x16: past the cut, the scan takes it
    // for the start byte, and the data is counted from there.
    {"a start byte after the cut ends the scan early",
     Add(Head(Hap(), 3, 7).Fill(78, 'L').U8(0x16).Fill(2, 0xAA), {.name = "NEXT"}), 1,
     {{std::string(78, 'L'), 7, 3, kDt, 0x20}, {"NEXT", 9, 4, kDt, 0x20}}, NoMoreItems},
    {"a packed size past the end: listed, then damage",
     Layout(With({{.name = "A"}})).Truncate(14 + 27 + 2 + 2 + 1), 1, {{"A", 9, 4, kDt, 0x20}},
     BadArchive},
    {"a damaged member signature", Layout(With({{.name = "A"}})).Poke(14 + 2, 'H'), 1, {},
     BadArchive},
    {"the file ends before a start byte",
     Head(With({{.name = "A"}}), 4, 9).TextZ("B").Text("\x01\x02\x03"), 1,
     {{"A", 9, 4, kDt, 0x20}}, BadArchive},
    {"a name that runs to the end of the file", Head(Hap(), 4, 9).Text("NO-END"), 1, {},
     BadArchive},
    {"a packed size that wraps 32 bits ends the walk, no item",
     Head(With({{.name = "A"}}), 0xFFFFFFFF, 9).TextZ("B").U8(0x15).Fill(8, 0xAA), 1,
     {{"A", 9, 4, kDt, 0x20}}, BadArchive},
    {"another archive signature", Layout(Hap()).Poke(0, 0x90), 0, {}, 0},
};

TEST(Hap, Lists) {
  for (const Case& c : Cases) bftest::ExpectListing("HAP", c);
}

TEST(Hap, FoundAtTheOffsetTheHostGives) {
  Layout l;
  l.Text("SFXSTUB").Append(With({{.name = "A"}}));
  bftest::ExpectListing("HAP", {"archive behind a 7-byte stub", l, 1, {{"A", 9, 4, kDt, 0x20}},
                                NoMoreItems, {.offset = 7}});
}

TEST(Hap, RecognisedAmongAllFormats) {
  EXPECT_EQ(bftest::DetectTag(With({{.name = "A"}})), "HAP");
}

}  // namespace
