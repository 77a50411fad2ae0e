// Quark: length-prefixed names (long ones kept to 250 bytes), directory
// entries, attributes and the end of the walk.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Case;
using bftest::Layout;

// Quark archives are laid out in memory and the QRK reader's listing is checked against expected
// items and results. One helper makes the archive header, another appends an entry's header, and a
// third chains both with filler data for a list of entries. Rows cut or poke the result to make
// damage, with offsets written as sums of the parts they pass over. Two further tests cover an
// archive behind a stub and detection without a format being named.
constexpr u32 kDt = 0x2B9FBF7D;

Layout Qrk() {
  Layout l;
  l.Text("7").U8(0x04).U8(0x10).U8(0x00).Fill(4, 0x33);
  return l;
}

// The rows use designated initialisers, which must follow the order of declaration, so moving a
// field here breaks them.
struct Entry {
  std::string name;
  u32 packed = 6;
  u32 size = 11;
  u16 attr = 0x0020;
  // The default is all ones rather than 0 because 0 is itself a length a row may ask for.
  u32 len = ~0u;  // the stored name length; the name's own by default
};

// Prefix and name, the 17 fixed bytes, the data.
Layout Head(Layout l, const Entry& e) {
  // The length is a single byte, so 255 is the longest name that can be stored truthfully. The
  // layout is taken by value, leaving the caller's copy unchanged.
  l.Fill(3, 0x77).U8(e.len == ~0u ? u32(e.name.size()) : e.len).Text(e.name);
  l.U16(e.attr).U32(kDt).U32(e.size).U32(e.packed).Fill(3, 0x44);
  return l;
}

// Each entry gets as many data bytes as its packed size claims. The wrapping row calls Head
// directly for its last entry, as filling FFFFFFFF bytes here would need 4 GB.
Layout With(std::initializer_list<Entry> es) {
  Layout l = Qrk();
  for (const Entry& e : es) l = Head(l, e).Fill(e.packed, 0xAA);
  return l;
}

// Three bytes over the limit, with different letters: they must not show in the name, yet must be
// stepped over to reach the fixed fields.
const std::string k253 = std::string(250, 'Q') + "XYZ";
const std::string k255 = std::string(255, 'D');

// A one-letter entry takes 4 + 1 + 17 + 6 = 28 bytes, so a second one starts at 8 + 28 = 36. In
// the wrapping row its data starts at 58, and 58 + FFFFFFFF is 57 in 32 bits, back inside the
// entry. Attribute FF23 becomes 21: the low byte 23 with bit 02 cleared.
Case Cases[] = {
    {"the archive header alone: no entry", Qrk(), 1, {}, NoMoreItems},
    {"entries one after another",
     With({{.name = "A.TXT"}, {.name = "LONGNAME.DAT", .packed = 0, .size = 0}}), 1,
     {{"A.TXT", 11, 6, kDt, 0x20}, {"LONGNAME.DAT", 0, 0, kDt, 0x20}}, NoMoreItems},
    {"a directory gets the host delimiter, once",
     With({{.name = "DOCS", .packed = 0, .attr = 0x10},
           {.name = "DOCS\\SUB\\", .packed = 0, .attr = 0x10}}),
     1, {{"DOCS\\", 11, 0, kDt, 0x10}, {"DOCS\\SUB\\", 11, 0, kDt, 0x10}}, NoMoreItems,
     {.delimiter = '\\'}},
    {"the attribute's low byte, hidden bit cleared",
     With({{.name = "A", .attr = 0xFF23}, {.name = "B", .attr = 0x0002}}), 1,
     {{"A", 11, 6, kDt, 0x21}, {"B", 11, 6, kDt, 0x00}}, NoMoreItems},
    {"'/' in a name is kept", With({{.name = "SRC/MAIN.C"}}), 1,
     {{"SRC/MAIN.C", 11, 6, kDt, 0x20}}, NoMoreItems, {.delimiter = '\\'}},
    {"a 253-byte name keeps 250; the fields and the next entry from their places",
     With({{.name = k253, .packed = 2, .size = 7}, {.name = "NEXT"}}), 1,
     {{std::string(250, 'Q'), 7, 2, kDt, 0x20}, {"NEXT", 11, 6, kDt, 0x20}}, NoMoreItems},
    {"a 255-byte directory name: 250 kept and the delimiter",
     With({{.name = k255, .packed = 0, .attr = 0x10}}), 1,
     {{std::string(250, 'D') + "/", 11, 0, kDt, 0x10}}, NoMoreItems},
    {"a name length of 0", With({{.name = "A"}, {.name = "", .len = 0}}), 1,
     {{"A", 11, 6, kDt, 0x20}}, BadArchive},
    {"a last entry cut inside its fixed fields: no item",
     Layout(With({{.name = "A"}, {.name = "B"}})).Truncate(8 + 4 + 1 + 17 + 6 + 4 + 1 + 10), 1,
     {{"A", 11, 6, kDt, 0x20}}, BadArchive},
    {"a last entry cut inside its name: no item",
     Layout(With({{.name = "A"}, {.name = "BBBB"}})).Truncate(8 + 4 + 1 + 17 + 6 + 4 + 2), 1,
     {{"A", 11, 6, kDt, 0x20}}, BadArchive},
    {"data past the end: listed, then the failed seek ends the walk",
     Layout(With({{.name = "A"}})).Truncate(8 + 4 + 1 + 17 + 3), 1, {{"A", 11, 6, kDt, 0x20}},
     BadArchive},
    {"a packed size that wraps 32 bits: no item",
     Head(With({{.name = "A"}}), {.name = "B", .packed = 0xFFFFFFFF}), 1,
     {{"A", 11, 6, kDt, 0x20}}, BadArchive},
    {"another signature", Layout(Qrk()).Poke(2, 0x11), 0, {}, 0},
    // A seven-byte header is recognised: only the seek back is tested.
    {"an archive header cut after the signature", Layout(Qrk()).Truncate(7), 1, {}, BadArchive},
    {"a file cut inside the signature", Layout(Qrk()).Truncate(3), 0, {}, 0},
};

TEST(Qrk, Lists) {
  for (const Case& c : Cases) bftest::ExpectListing("QRK", c);
}

// The offset given must equal the stub's length, 7.
TEST(Qrk, FoundAtTheOffsetTheHostGives) {
  Layout l;
  l.Text("MZ-STUB").Append(With({{.name = "A"}}));
  bftest::ExpectListing("QRK", {"archive behind a 7-byte stub", l, 1,
                                {{"A", 11, 6, kDt, 0x20}}, NoMoreItems, {.offset = 7}});
}

// The other tests ask for QRK by name; this one fails if a different reader claims the file
// instead.
TEST(Qrk, RecognisedAmongAllFormats) {
  EXPECT_EQ(bftest::DetectTag(With({{.name = "A"}})), "QRK");
}

}  // namespace
