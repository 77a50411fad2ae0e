// HPack: the directory at the end of the file, big-endian fields, the two
// cursors (headers and names), the trailer counts, and the bounds of the
// directory section.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Case;
using bftest::Layout;

// DOS date-times of the Unix times the fixtures store.
constexpr u32 kDos1995 = 0x1ECF63D6;  // 803219444: 1995-06-15 12:30:44
constexpr u32 kDos2001 = 0x2B9FBF7D;  // 1009843198: 2001-12-31 23:59:58
constexpr u32 kDos1970 = 0x00210000;  // 0: 1970-01-01, held at 1980-01-01
constexpr u32 kDos1980 = 0x00210000;  // 315532800: 1980-01-01

struct Entry {
  u8 flags;
  u32 time;
  u32 size;
  u32 packed;
  u8 flags2 = 0;  // the flags field's second byte, ignored
};

// One entry header: flags, 2 skipped bytes under 0x10, the time, then the
// sizes in the widths 0x80 and 0x40 select.
Layout Header(Layout l, const Entry& e) {
  l.U8(e.flags).U8(e.flags2);
  if (e.flags & 0x10) l.U16BE(0xBEEF);
  l.U32BE(e.time);
  e.flags & 0x80 ? l.U32BE(e.size) : l.U16BE(e.size);
  e.flags & 0x40 ? l.U32BE(e.packed) : l.U16BE(e.packed);
  return l;
}

Layout Headers(std::initializer_list<Entry> es) {
  Layout l;
  for (const Entry& e : es) l = Header(l, e);
  return l;
}

// "HPAK", some packed data, the directory section, the trailer.
Layout Hpk(const Layout& section, u32 first, u32 second) {
  Layout l;
  l.Text("HPAK").Fill(8, 0xDD).Append(section);
  l.U16BE(first).U16BE(second).U32BE(u32(section.size())).Fill(3, 0x5A).Text("HPAK");
  return l;
}

// The trailer's section size, changed after the fact.
Layout WithSectionSize(Layout l, u32 v) {
  const size_t at = l.size() - 15 + 4;
  for (int i = 0; i < 4; ++i) l.Poke(at + i, u8(v >> (24 - 8 * i)));
  return l;
}

Layout Names(std::initializer_list<std::string> names) {
  Layout l;
  for (const std::string& n : names) l.TextZ(n);
  return l;
}

Layout Section(const Layout& headers, const Layout& names) {
  return Layout(headers).Append(names);
}

const Entry kPlain = {0x00, 803219444, 5, 3};

// Four header shapes: 16 bytes (0x10, 0x80, 0x40), 12 (0x10 alone: 2-byte
// sizes), 12 (0x80 alone), 12 (0x40 alone). The values tell big-endian
// from little-endian.
const Layout kShapes = Section(Headers({{0xD0, 803219444, 0x01020304, 0x00A0B0C0},
                                        {0x10, 1009843198, 0x1234, 0x0102, 0xFF},
                                        {0x80, 0, 0x00050000, 0x0300},
                                        {0x40, 315532800, 0x0007, 0x00010000}}),
                               Names({"BIG.DAT", "SMALL", "MID", "FOUR"}));

// First count 2, second count 3: the names area starts after the third
// header, and headers 4 and 5 are read on from there, out of the names.
// Header 4 is the first name's bytes: flags '!' (no size bits), 'x', time
// "TIME" = 0x54494D45, sizes "uu", "pp". Header 5 starts at that name's
// zero: flags 0, 'N', time "TIME", sizes "ss", "pp".
const Layout kSplit = Section(Headers({kPlain, kPlain, kPlain}),
                              Names({"!xTIMEuupp", "NTIMEsspp", "C", "D", "E"}));
constexpr u32 kDosTime = 0x455795F0;  // 0x54494D45: 2014-10-23 18:47:33

const std::string k300(300, 'x');

Case Cases[] = {
    {"two zero counts: recognised, no item", Hpk(Layout(), 0, 0), 1, {}, NoMoreItems},
    {"header widths by flag bits, big-endian values", Hpk(kShapes, 0, 4), 1,
     {{"BIG.DAT", 0x01020304, 0x00A0B0C0, kDos1995, 0},
      {"SMALL", 0x1234, 0x0102, kDos2001, 0},
      {"MID", 0x00050000, 0x0300, kDos1970, 0},
      {"FOUR", 0x0007, 0x00010000, kDos1980, 0}},
     NoMoreItems},
    {"first count 2, second count 3: five items", Hpk(kSplit, 2, 3), 1,
     {{"!xTIMEuupp", 5, 3, kDos1995, 0},
      {"NTIMEsspp", 5, 3, kDos1995, 0},
      {"C", 5, 3, kDos1995, 0},
      {"D", 0x7575, 0x7070, kDosTime, 0},
      {"E", 0x7373, 0x7070, kDosTime, 0}},
     NoMoreItems},
    {"a 300-byte name is cut to 255; the next name follows its zero",
     Hpk(Section(Headers({kPlain, kPlain}), Names({k300, "NEXT"})), 0, 2), 1,
     {{std::string(255, 'x'), 5, 3, kDos1995, 0}, {"NEXT", 5, 3, kDos1995, 0}}, NoMoreItems},
    {"an empty name gives no name text",
     Hpk(Section(Headers({kPlain, kPlain}), Names({"", "B"})), 0, 2), 1,
     {{std::nullopt, 5, 3, kDos1995, 0}, {"B", 5, 3, kDos1995, 0}}, NoMoreItems},
    {"names keep '/' and '\\'",
     Hpk(Section(Headers({kPlain}), Names({"SRC/A\\B.C"})), 0, 1), 1,
     {{"SRC/A\\B.C", 5, 3, kDos1995, 0}}, NoMoreItems, {.delimiter = '\\'}},
    // Counts larger than the directory: the Part's walk would read on into
    // the trailer and past the end of the file, item after item.
    {"a first count too large: the header past the section ends the walk",
     Hpk(Section(Headers({kPlain}), Names({"A"})), 1000, 1), 1, {{"A", 5, 3, kDos1995, 0}},
     BadArchive},
    {"a second count too large: the names area cannot be found",
     Hpk(Section(Headers({kPlain}), Names({"A"})), 0, 50), 1, {}, BadArchive},
    {"a name without its zero before the trailer",
     Hpk(Section(Headers({kPlain}), Layout().Text("ABC")), 0, 1), 1, {}, BadArchive},
    // No second count: the names area starts with the first header, whose
    // flags byte 0 is an empty name.
    {"a header cut by the end of the section",
     Hpk(Layout(Headers({kPlain, kPlain})).Truncate(16), 2, 0), 1,
     {{std::nullopt, 5, 3, kDos1995, 0}}, BadArchive},
    {"last four bytes are not HPAK", [] {
       Layout l = Hpk(kShapes, 0, 4);
       return l.Poke(l.size() - 1, 'X');
     }(), 0, {}, 0},
    {"a file shorter than the trailer", Layout().Text("HPAK").Zeros(3).Text("HPAK"), 0, {}, 0},
    {"a section larger than what lies before the trailer",
     WithSectionSize(Hpk(Layout(), 0, 0), 4 + 8 + 1), 0, {}, 0},
    {"a section of all that lies before the trailer",
     WithSectionSize(Hpk(Layout(), 0, 0), 4 + 8), 1, {}, NoMoreItems},
    {"no HPAK at the start", Layout(Hpk(kShapes, 0, 4)).Poke(0, 'h'), 0, {}, 0},
};

TEST(Hpk, Lists) {
  for (const Case& c : Cases) bftest::ExpectListing("HPK", c);
}

TEST(Hpk, StartAtTheHostsOffsetDirectoryAtTheFileEnd) {
  Layout l;
  l.Text("STUB!").Append(Hpk(Section(Headers({kPlain}), Names({"A"})), 0, 1));
  bftest::ExpectListing("HPK", {"archive behind a 5-byte stub", l, 1,
                                {{"A", 5, 3, kDos1995, 0}}, NoMoreItems, {.offset = 5}});
}

TEST(Hpk, RecognisedAmongAllFormats) {
  EXPECT_EQ(bftest::DetectTag(Hpk(kShapes, 0, 4)), "HPK");
}

}  // namespace
