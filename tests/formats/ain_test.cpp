// AIN: the check-word recogniser and the items cut out of the "v" listing
// text (summary line, ratio, column heading, item lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "host/module.h"
#include "tests/support/dates.h"
#include "tests/support/layout.h"
#include "tests/support/listing.h"
#include "tests/support/listing_text.h"

namespace {

using bftest::B;
using bftest::Bytes;
using bftest::Case;
using bftest::Item;
using bftest::Layout;
using bftest::ListOptions;

using bftest::Dos;

// A main header whose check word matches: 22 bytes with `at14` at offset
// 14, the check word, then zeros up to `total` bytes; `lead` bytes of 0xEE
// before it when the archive sits at an offset.
Layout AinFile(u32 at14 = 0, size_t total = 48, size_t lead = 0, u8 fill = 0x21) {
  Layout h;
  // 14 + 4 + 4 makes the 22 summed bytes, so the check word lands at offset 22. With the defaults
  // the sum is 18 * 0x21 = 0x0252, and XOR with 0x5555 stores 0x5707, low byte first.
  h.Fill(14, fill).U32(at14).Fill(4, fill);
  u32 sum = 0;
  for (u8 b : h.bytes()) sum += b;
  h.U16((sum & 0xFFFF) ^ 0x5555);
  Layout f;
  f.Fill(lead, 0xEE).Append(h);
  // `total` includes the lead bytes, and a file already that long gets no padding. AinFile(60,
  // 104, 40) is 40 lead bytes, 24 of header and check word, and 40 zeros.
  if (f.size() < total) f.Zeros(total - f.size());
  return f;
}

using bftest::Text;

// The listing's usual head: a banner, the summary line, the column heading
// and its rule, then the item lines.
Bytes Listing(const std::string& summary, const std::vector<std::string>& items,
              const std::string& eol = "\n") {
  // No line before the summary contains "Files", so the summary is the first match. The items
  // begin two lines below the "File name" heading, behind its rule.
  std::vector<std::string> lines = {"AIN 2.2 archive list", "Archive: TEST.AIN", summary, "",
                                    "File name     Size     Date      Time",
                                    "------------  -------  --------  --------"};
  lines.insert(lines.end(), items.begin(), items.end());
  // A closing rule follows the items, so the text does not end with the last one, and reading a
  // line too many would show up as an extra item.
  lines.push_back("------------  -------");
  return Text(lines, eol);
}

using bftest::With;

// The file with one bit of byte `at` changed.
Layout Flip(Layout l, size_t at) { return l.Poke(at, u8(l.bytes().at(at) ^ 1)); }

// Enough for tests that ask just whether the archive is recognised: with a count of 0, a
// recognised file ends at once with NoMoreItems.
const Bytes kNoItems = Listing("Files:  0", {});

TEST(Ain, Detects) {
  // The date is month first, so 1.2.1990 is January 2. The listed name gets the delimiter in
  // front, which turns A into /A.
  const Bytes oneItem = Listing("Files: 1", {"A 1 1.2.1990 00:00:00"});
  const std::vector<Item> one = {{"/A", 1, 1, Dos(1990, 1, 2)}};
  // Rows that are not recognised still carry a good listing text, so the refusal can come from the
  // header alone. Flipping the lowest bit of a summed byte moves the sum by one: 0x21 becomes
  // 0x20, the sum 0x0251, and the word expected 0x5704 instead of the stored 0x5707. Flips at 21
  // and 24 mark the two sides of the check word: the last byte that counts and the first that does
  // not. The value at 14 must be below the file size, so 47 of 48 passes and 48 does not.
  const Case kCases[] = {
      {"check word over the 22 header bytes matches", AinFile(), 1, one, NoMoreItems,
       With(oneItem)},
      {"check word one off", Flip(AinFile(), 22), 0, {}, 0, With(oneItem)},
      {"check word's high byte off", Flip(AinFile(), 23), 0, {}, 0, With(oneItem)},
      {"a header byte changed breaks the sum", Flip(AinFile(), 3), 0, {}, 0, With(oneItem)},
      {"byte 21 is the last one summed", Flip(AinFile(), 21), 0, {}, 0, With(oneItem)},
      {"bytes after the check word are not summed", Flip(AinFile(), 24), 1, one, NoMoreItems,
       With(oneItem)},
      {"value at 14 one below the file size", AinFile(47, 48), 1, one, NoMoreItems,
       With(oneItem)},
      {"value at 14 equal to the file size", AinFile(48, 48), 0, {}, 0, With(oneItem)},
      {"value at 14 with the top bit set passes (signed)", AinFile(0x80000000u, 48), 1, one,
       NoMoreItems, With(oneItem)},
      {"23 bytes: the check word cannot be read", Layout(AinFile(0, 24)).Truncate(23), 0, {}, 0,
       With(oneItem)},
      {"exactly header and check word", AinFile(0, 24), 1, one, NoMoreItems, With(oneItem)},
  };
  for (const Case& c : kCases) bftest::ExpectListing("AIN", c);
}

TEST(Ain, DetectsAtAnOffsetAgainstTheWholeFileSize) {
  // 40 bytes before the header; the value at 14 is compared with the size
  // of the whole file, not with what follows the offset.
  const Bytes inside = AinFile(60, 64 + 40, 40);
  // The options carry the listing text as well as the offset; the same text serves all three
  // calls, so just the header decides the outcome.
  ListOptions o = With(kNoItems);
  o.offset = 40;
  EXPECT_EQ(bftest::List("AIN", inside, o).last, NoMoreItems);
  EXPECT_EQ(bftest::List("AIN", AinFile(104, 104, 40), o).last, bftest::kNotRecognised);
  o.offset = 0;  // the 0xEE bytes are no header
  EXPECT_EQ(bftest::List("AIN", inside, o).last, bftest::kNotRecognised);
}

// The count is read from two characters past "Files". In "Files: 1" that skips the colon and the
// space; in "Files 12" it skips the space and the 1, which leaves a count of 2.
TEST(Ain, SummaryAndRatio) {
  // With a size of 1000 the expected packed size is ten times the ratio, so the ratio that was
  // read shows directly in the item.
  const std::string k1000 = "BIG.DAT 1000 12.31.1999 23:59:58";
  const u32 t1000 = Dos(1999, 12, 31, 23, 59, 58);
  // Packed size is the size times the ratio over 100, rounded: 3 at 50 percent is 1.5 and lists as
  // 2. The ratio is kept in 8 bits, so 300 becomes 300 - 256 = 44 and gives 440. The search for
  // '(' starts 12 past the start of "compressed", a word of 10 letters; in "compressed(45%) (10%)"
  // the first '(' sits at 10 and is passed over, so 10 is used. Without the word the ratio is 100,
  // but with the word and no readable number it is 0.
  const Case kCases[] = {
      {"no 'compressed': ratio 100, packed equals size", AinFile(), 1, {{"/BIG.DAT", 1000, 1000, t1000}},
       NoMoreItems, With(Listing("Files: 1, 1000 bytes", {k1000}))},
      {"ratio 45 of 1000 bytes is 450", AinFile(), 1, {{"/BIG.DAT", 1000, 450, t1000}},
       NoMoreItems,
       With(Listing("Files: 1, total 1000 bytes, compressed 450 bytes (45%)", {k1000}))},
      {"ratio 50 of 3 bytes is 2: halves round up", AinFile(), 1,
       {{"/T", 3, 2, Dos(1990, 1, 1)}}, NoMoreItems,
       With(Listing("Files: 1 compressed   (50%)", {"T 3 1.1.1990 00:00:00"}))},
      {"the '(' is sought from 12 past the word's start", AinFile(), 1,
       {{"/BIG.DAT", 1000, 100, t1000}}, NoMoreItems,
       With(Listing("Files: 1 compressed(45%) (10%)", {k1000}))},
      {"'%' right after '(' is not the end: ratio text runs to the next '%'", AinFile(), 1,
       {{"/BIG.DAT", 1000, 0, t1000}}, NoMoreItems,
       With(Listing("Files: 1 compressed to (%5%)", {k1000}))},
      {"a ratio with a decimal point is 0", AinFile(), 1, {{"/BIG.DAT", 1000, 0, t1000}},
       NoMoreItems, With(Listing("Files: 1 compressed to 455 (45.5%)", {k1000}))},
      {"ratio 300 keeps its low 8 bits: 44", AinFile(), 1, {{"/BIG.DAT", 1000, 440, t1000}},
       NoMoreItems, With(Listing("Files: 1 compressed to 3000 (300%)", {k1000}))},
      {"'compressed' without '(': ratio 0", AinFile(), 1, {{"/BIG.DAT", 1000, 0, t1000}},
       NoMoreItems, With(Listing("Files: 1 compressed to 450 bytes", {k1000}))},
      {"'(' without '%': ratio 0", AinFile(), 1, {{"/BIG.DAT", 1000, 0, t1000}}, NoMoreItems,
       With(Listing("Files: 1 compressed to 450 (45", {k1000}))},
      {"the two characters after 'Files' are not examined", AinFile(), 1,
       {{"/A", 1, 1, Dos(1990, 1, 1)}, {"/B", 2, 2, Dos(1990, 1, 1)}}, NoMoreItems,
       With(Listing("Files 12", {"A 1 1.1.1990 00:00:00", "B 2 1.1.1990 00:00:00"}))},
      {"'Files' is case-sensitive: 'FILES' is no summary", AinFile(), 1,
       {{"/A", 1, 1, Dos(1990, 1, 1)}}, NoMoreItems,
       With(Text({"FILES: 7", "Files: 1", "File name", "--", "A 1 1.1.1990 00:00:00"}))},
      {"only the counted item lines are read", AinFile(), 1, {{"/A", 1, 1, Dos(1990, 1, 1)}},
       NoMoreItems,
       With(Listing("Files: 1", {"A 1 1.1.1990 00:00:00", "B 2 1.1.1990 00:00:00"}))},
      {"count 0: no items, no 'File name' line sought", AinFile(), 1, {}, NoMoreItems,
       With(Text({"Files: 0"}))},
      {"no digit after 'Files': count 0", AinFile(), 1, {}, NoMoreItems,
       With(Text({"Files: none", "File name", "--", "A 1 1.1.1990 00:00:00"}))},
      {"a count beyond 32 bits is 0", AinFile(), 1, {}, NoMoreItems,
       With(Text({"Files: 99999999999", "File name", "--"}))},
      {"no 'Files' line: BadArchive", AinFile(), 1, {}, BadArchive,
       With(Text({"AIN 2.2", "Archive: TEST.AIN", "File name"}))},
      {"empty text: BadArchive", AinFile(), 1, {}, BadArchive, With(Bytes{})},
      {"summary on the last line without its line end", AinFile(), 1, {}, NoMoreItems,
       With(Text({"banner", "Files: 0"}, "\n", false))},
      {"CR LF line ends", AinFile(), 1,
       {{"/A.TXT", 10, 5, Dos(1997, 3, 4, 5, 6, 8)}, {"/B.TXT", 20, 10, Dos(1998, 1, 2)}},
       NoMoreItems,
       With(Listing("Files: 2 compressed to 15 (50%)",
                    {"A.TXT 10 3.4.97 05:06:08", "B.TXT 20 1.2.98 00:00:00"}, "\r\n"))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("AIN", c);
}

TEST(Ain, ItemLines) {
  // The summary has no "compressed", so the ratio is 100 and packed equals size; what a row shows
  // then comes from its item line alone.
  const auto one = [](const std::string& line, char delimiter = '/') {
    return With(Listing("Files: 1", {line}), delimiter);
  };
  // Hour, minute and second are read at fixed columns 0, 3 and 6 from the first digit of the time.
  // In "9:05:07" column 0 holds "9:" and column 3 "5:", neither a number, so both are 0, while
  // column 6 holds the 7. The nine-digit month keeps its low 11 bits: 200000002 leaves 514, and
  // 514 * 32 + 10 * 512 + 1 is 0x5441. For the most negative year, adding 1900 and taking off 1980
  // leaves 0x31 in the low 7 bits, which with month 1 and day 1 packs to 0x6221.
  const Case kCases[] = {
      {"one-character name followed by a space", AinFile(), 1, {{"/X", 7, 7, Dos(1990, 1, 1)}},
       NoMoreItems, one("X 7 1.1.1990 00:00:00")},
      {"a leading space is the name's first character", AinFile(), 1,
       {{"/ AB", 7, 7, Dos(1990, 1, 1)}}, NoMoreItems, one(" AB 7 1.1.1990 00:00:00")},
      {"slashes and backslashes in the name pass unchanged", AinFile(), 1,
       {{"\\SUB/X\\Y", 7, 7, Dos(1990, 1, 1)}}, NoMoreItems,
       one("SUB/X\\Y 7 1.1.1990 00:00:00", '\\')},
      {"columns found by scanning, not fixed", AinFile(), 1,
       {{"/LONG.NAME", 123456, 123456, Dos(2001, 11, 22, 13, 14, 16)}}, NoMoreItems,
       one("LONG.NAME      size 123456  on  11.22.2001  at 13:14:16 ratio 100%")},
      {"year 97 is 1997", AinFile(), 1, {{"/Y", 1, 1, Dos(1997, 6, 7, 8, 9, 10)}}, NoMoreItems,
       one("Y 1 6.7.97 08:09:10")},
      {"year 5 is 1905", AinFile(), 1, {{"/Y", 1, 1, Dos(1905, 6, 7)}}, NoMoreItems,
       one("Y 1 6.7.5 00:00:00")},
      {"year 1999 stays", AinFile(), 1, {{"/Y", 1, 1, Dos(1999, 6, 7)}}, NoMoreItems,
       one("Y 1 6.7.1999 00:00:00")},
      {"single-digit hour is 0; minute and second from their columns all the same", AinFile(),
       1, {{"/H", 1, 1, Dos(1990, 1, 1, 0, 0, 7)}}, NoMoreItems, one("H 1 1.1.1990 9:05:07")},
      {"single-digit hour: columns h+3 and h+6 may still hold numbers", AinFile(), 1,
       {{"/H", 1, 1, Dos(1990, 1, 1, 0, 5, 7)}}, NoMoreItems, one("H 1 1.1.1990 9: 05 07")},
      {"any separator between the time fields", AinFile(), 1,
       {{"/T", 1, 1, Dos(1990, 1, 1, 12, 34, 56)}}, NoMoreItems, one("T 1 1.1.1990 12-34.56")},
      {"a size that is not wholly a number counts as 0", AinFile(), 1,
       {{"/S", 0, 0, Dos(1990, 1, 1)}}, NoMoreItems, one("S 12k 1.1.1990 00:00:00")},
      // Found by fuzzing: the packing overflowed 32-bit arithmetic.
      {"a nine-digit month wraps into the date's 16 bits", AinFile(), 1,
       {{"/M", 1, 1, 0x54410000}}, NoMoreItems, one("M 1 200000002.1.1990 00:00:00")},
      {"the most negative year wraps too", AinFile(), 1, {{"/Y", 1, 1, 0x62210000}},
       NoMoreItems, one("Y 1 1.1.-2147483647 00:00:00")},
  };
  for (const Case& c : kCases) bftest::ExpectListing("AIN", c);
}

// A scan that meets the end of the line leaves its field and every later
// one 0; the item is still listed.
TEST(Ain, ScansStopAtTheEndOfTheLine) {
  const auto one = [](const std::string& line) { return With(Listing("Files: 1", {line})); };
  const u32 zeroDate = Dos(1900, 0, 0);  // a year of 0 has 1900 added like any year below 1000
  // Size, month, day and year count once the character that ends them is found. "A 123" therefore
  // has size 0 and "A 123 " has 123; "5.6" keeps month 5 but loses day 6; "5.6.97" loses its year
  // until a space follows. The time columns need no such end: in "11:2" the lone 2 at column 3 is
  // still minute 2, and the second, which is absent, is 0.
  const Case kCases[] = {
      {"no space after the name: empty name, all 0", AinFile(), 1, {{"/", 0, 0, zeroDate}},
       NoMoreItems, one("NOSPACE")},
      {"empty line: empty name, all 0", AinFile(), 1, {{"/", 0, 0, zeroDate}}, NoMoreItems,
       one("")},
      {"no digit after the name", AinFile(), 1, {{"/A", 0, 0, zeroDate}}, NoMoreItems,
       one("A size?")},
      {"size runs to the end of the line", AinFile(), 1, {{"/A", 0, 0, zeroDate}}, NoMoreItems,
       one("A 123")},
      {"no date after the size", AinFile(), 1, {{"/A", 123, 123, zeroDate}}, NoMoreItems,
       one("A 123 ")},
      {"date without its second dot", AinFile(), 1, {{"/A", 123, 123, Dos(1900, 5, 0)}},
       NoMoreItems, one("A 123 5.6")},
      {"year runs to the end of the line", AinFile(), 1, {{"/A", 123, 123, Dos(1900, 5, 6)}},
       NoMoreItems, one("A 123 5.6.97")},
      {"no time after the year", AinFile(), 1, {{"/A", 123, 123, Dos(1997, 5, 6)}}, NoMoreItems,
       one("A 123 5.6.97 ")},
      {"time cut short: the missing columns are 0", AinFile(), 1,
       {{"/A", 123, 123, Dos(1997, 5, 6, 11, 2, 0)}}, NoMoreItems, one("A 123 5.6.97 11:2")},
  };
  for (const Case& c : kCases) bftest::ExpectListing("AIN", c);
}

// The text ends early: the items read so far, then BadArchive, never a
// walk as long as the count.
TEST(Ain, TextEndsEarly) {
  // The text can run out while the heading is sought, at its rule, or among the items, and each
  // gives BadArchive after whatever was already listed. Two billion counted over one line must end
  // as fast as three counted over two. The last row sets the limit: a final line without a line
  // end is still a full item.
  const Case kCases[] = {
      {"no 'File name' line after the summary", AinFile(), 1, {}, BadArchive,
       With(Text({"Files: 3", "A 1 1.1.1990 00:00:00"}))},
      {"'File name' is the last line", AinFile(), 1, {}, BadArchive,
       With(Text({"Files: 3", "File name"}))},
      {"fewer item lines than counted", AinFile(), 1,
       {{"/A", 1, 1, Dos(1990, 1, 1)}, {"/B", 2, 2, Dos(1990, 1, 1)}}, BadArchive,
       With(Text({"Files: 3", "File name", "--", "A 1 1.1.1990 00:00:00",
                  "B 2 1.1.1990 00:00:00"}))},
      {"a count of two billion over one item line", AinFile(), 1,
       {{"/A", 1, 1, Dos(1990, 1, 1)}}, BadArchive,
       With(Text({"Files: 2000000000", "File name", "--", "A 1 1.1.1990 00:00:00"}))},
      {"last item line without its line end counts", AinFile(), 1,
       {{"/A", 1, 1, Dos(1990, 1, 1)}}, NoMoreItems,
       With(Text({"Files: 1", "File name", "--", "A 1 1.1.1990 00:00:00"}, "\n", false))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("AIN", c);
}

// Calls the entry points directly: once the count is spent (or was 0), every
// later call answers NoMoreItems without reading the text.
TEST(Ain, AfterTheLastItemNothingIsRead) {
  // Works on the module's own entry points instead of the List helper, since the test needs to
  // call GetItem again after the end and to watch the text's position.
  const bfhost::Format* f = bfhost::Module::Linked().find("AIN");
  ASSERT_NE(f, nullptr);
  const struct {
    const char* why;
    Bytes text;
    int items;
  } kRows[] = {
      {"count 0", Text({"Files: 0", "File name", "--", "A 1 1.1.1990 00:00:00"}), 0},
      {"count 1 of 2 lines", Text({"Files: 1", "File name", "--", "A 1 1.1.90 00:00:00",
                                   "B 1 1.1.90 00:00:00"}), 1},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.why);
    // Taken before Detect, so the state and the item names handed out below must all be given back
    // by the time the count is compared again.
    const int64_t before = bfhost::ThreadLiveBlocks();
    bfhost::Handle archive(bfhost::FileData::FromBytes(AinFile()));
    bfhost::Handle text(bfhost::FileData::FromBytes(row.text));
    void* state = nullptr;
    // Detect sees the archive alone; the listing text first comes in with GetItem. The state it
    // fills in carries the walk from call to call until Close.
    ASSERT_EQ(f->Detect(&state, "TEST.AIN", 0, archive.id()), 1);
    ASSERT_NE(state, nullptr);
    for (int i = 0; i < row.items; ++i) {
      tArcItem item{};
      EXPECT_EQ(f->GetItem(state, &item, text.id()), ItemOk);
      // The name belongs to the caller once GetItem returns. Left unreleased, it would show as a
      // live block in the last check.
      bfhost::ReleaseBlock(item.Name);
    }
    tArcItem item{};
    EXPECT_EQ(f->GetItem(state, &item, text.id()), NoMoreItems);
    // Measured after the first NoMoreItems and not before it: with a count of 0, that first call
    // still has to read the summary line to learn the count. From here on nothing may move, and
    // both texts have unread lines left that a further read would consume.
    const u32 pos = bfhost::HandlePosition(text);
    EXPECT_EQ(f->GetItem(state, &item, text.id()), NoMoreItems);
    EXPECT_EQ(bfhost::HandlePosition(text), pos) << "a call after the end read the text";
    EXPECT_EQ(item.Name, nullptr);
    f->Close(&state);
    // Close takes the address of the state and must clear it, so the caller is not left with a
    // pointer to a freed block.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), before);
  }
}

}  // namespace
