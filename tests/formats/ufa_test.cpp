// UFA: 56-byte entry headers, counted names (long ones kept to 250 bytes,
// lengths 1 to 512), and the end of the walk.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Case;
using bftest::Layout;

// Lays small UFA archives in memory and checks what the reader lists for them: the items and the
// result that ends the walk. Ufa writes the archive header, Head adds one entry header with its
// name, and With chains whole entries including their data. The rows of Cases are built from
// these, and damaged ones come from cutting, extending or poking a sound layout. Separate tests
// cover an archive that starts at offset 4 and detection of the format tag.
constexpr u32 kDt = 0x1ECF63D6;

// Eight bytes in all, so the first entry header starts at 8; the truncation sums in Cases begin
// with that number.
Layout Ufa() {
  Layout l;
  l.Text("UFA").Fill(5, 0x01);
  return l;
}

struct Entry {
  std::string name;
  u32 packed = 5;
  u32 size = 12;
  u32 len = ~0u;  // the stored name length; the name's own by default
};

// The 56-byte header and the name.
Layout Head(Layout l, const Entry& e) {
  // 42 + 4 + 4 + 4 + 2 bytes make the 56. No data is added here, so a row can claim 0xFFFFFFFF
  // packed bytes without laying them.
  l.Fill(42, 0x66).U32(kDt).U32(e.packed).U32(e.size);
  l.U16(e.len == ~0u ? u32(e.name.size()) : e.len).Text(e.name);
  return l;
}

Layout With(std::initializer_list<Entry> es) {
  Layout l = Ufa();
  // The filler is exactly packed bytes long, which puts the next header where the walk looks for
  // it.
  for (const Entry& e : es) l = Head(l, e).Fill(e.packed, 0xAA);
  return l;
}

// Cases copies these strings during its own initialisation, so they must stay defined above it.
const std::string k250(250, 'F');
const std::string k300 = std::string(250, 'G') + std::string(50, 'H');
const std::string k512(512, 'M');

Case Cases[] = {
    {"the archive header alone: no entry", Ufa(), 1, {}, NoMoreItems},
    {"entries one after another, date-time as stored",
     With({{.name = "A.TXT"}, {.name = "EMPTY", .packed = 0, .size = 0}}), 1,
     {{"A.TXT", 12, 5, kDt, 0}, {"EMPTY", 0, 0, kDt, 0}}, NoMoreItems},
    {"backslashes and '/' are kept", With({{.name = "DIR\\SUB/F.C"}}), 1,
     {{"DIR\\SUB/F.C", 12, 5, kDt, 0}}, NoMoreItems, {.delimiter = '\\'}},
    {"a 250-byte name is kept whole", With({{.name = k250}, {.name = "NEXT"}}), 1,
     {{k250, 12, 5, kDt, 0}, {"NEXT", 12, 5, kDt, 0}}, NoMoreItems},
    {"a 300-byte name keeps 250; the next entry follows the whole name",
     With({{.name = k300, .packed = 9}, {.name = "NEXT"}}), 1,
     {{std::string(250, 'G'), 12, 9, kDt, 0}, {"NEXT", 12, 5, kDt, 0}}, NoMoreItems},
    {"a 512-byte name, the longest", With({{.name = k512}, {.name = "NEXT"}}), 1,
     {{std::string(250, 'M'), 12, 5, kDt, 0}, {"NEXT", 12, 5, kDt, 0}}, NoMoreItems},
    {"a name length of 513", With({{.name = "A"}, {.name = k512 + "M"}}), 1,
     {{"A", 12, 5, kDt, 0}}, BadArchive},
    {"a name length of 0", With({{.name = "A"}, {.name = "", .len = 0}}), 1,
     {{"A", 12, 5, kDt, 0}}, BadArchive},
    // With no data after it, a short name read would leave the walk at the
    // end of the file, where the next call finds NoMoreItems.
    {"a name cut by the end of the file: no item",
     Head(With({{.name = "A"}}), {.name = "BBBBBB", .packed = 0}).Truncate(8 + 56 + 1 + 5 + 56 + 3),
     1,
     {{"A", 12, 5, kDt, 0}}, BadArchive},
    {"a header cut by the end of the file",
     Layout(With({{.name = "A"}})).Fill(20, 0x66), 1, {{"A", 12, 5, kDt, 0}}, BadArchive},
    {"data past the end: listed, then the failed seek ends the walk",
     Layout(With({{.name = "A"}})).Truncate(8 + 56 + 1 + 2), 1, {{"A", 12, 5, kDt, 0}},
     BadArchive},
    {"a packed size that wraps 32 bits: no item",
     Head(With({{.name = "A"}}), {.name = "B", .packed = 0xFFFFFFFF}), 1,
     {{"A", 12, 5, kDt, 0}}, BadArchive},
    {"another signature", Layout(Ufa()).Poke(2, 'B'), 0, {}, 0},
    {"an archive header cut short", Layout(Ufa()).Truncate(7), 0, {}, 0},
};

TEST(Ufa, Lists) {
  for (const Case& c : Cases) bftest::ExpectListing("UFA", c);
}

TEST(Ufa, FoundAtTheOffsetTheHostGives) {
  Layout l;
  // The stub is 4 bytes long, matching the offset passed below.
  l.Text("STUB").Append(With({{.name = "A"}}));
  bftest::ExpectListing("UFA", {"archive behind a 4-byte stub", l, 1, {{"A", 12, 5, kDt, 0}},
                                NoMoreItems, {.offset = 4}});
}

TEST(Ufa, RecognisedAmongAllFormats) {
  EXPECT_EQ(bftest::DetectTag(With({{.name = "A"}})), "UFA");
}

}  // namespace
