// Zoo on hand-laid archives: the header scan, the chain of absolute
// positions, the end entry and the walks that must end as damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Item;

// The same value stands behind the archive's header text and at the start of each entry, so
// HeaderText, Entry and LongEntry share it.
constexpr u32 kTag = 0xFDC4A7DC;
constexpr u16 kDate = 0x4192;  // 2012-12-18
constexpr u16 kTime = 0x5DB4;  // 11:45:40
// Entries store the date word before the time word, while a listed item carries both in one value
// with the date in the upper half: 0x41925DB4.
constexpr u32 kDt = u32(kDate) << 16 | kTime;
// The sum of what Entry and LongEntry lay before the name: tag 4, two single bytes, two positions
// 8, three words 6, two sizes 8, four single bytes, then 4 and 2. Both compute their positions
// from it before laying anything, so a changed field must change this too.
constexpr size_t kFixed = 38;  // entry fields before the name
constexpr size_t kTail = 18;   // what zoo 2.x lays after the 13-byte name
// 38 fixed bytes, the 13-byte short name and 5 more: the variable part's length word at offset 51,
// then a byte and a word. The two length bytes for long name and directory come first in the
// variable part, at 56 and 57.
constexpr size_t kVar = 56;    // a zoo 2.x entry's variable part

// Zoo archives laid like zoo 2.10's: every position is absolute, so each
// entry points to the byte after its data.
class Zoo : public bftest::LayoutBuilder<Zoo> {
 public:
  // The usual 42-byte header: 17 text bytes, 1A, a word, the tag, the
  // first entry's position (right behind the header), and the rest.
  Zoo& Header() { return HeaderText("ZOO 2.10 Archive.\x1A"); }
  // A header whose text is given whole (with or without its 1A).
  Zoo& HeaderText(std::string_view text) {
    // Taken before anything is laid, so that bytes put in front, such as Junk, count in the
    // absolute position.
    const size_t start = l_.size();
    // The terms after the text are the sizes of the fields laid on the next line, 28 bytes in all.
    // The usual 18-byte text gives 18 + 28 = 46; behind 16 junk bytes it gives 62.
    const u32 first = u32(start + text.size() + 2 + 4 + 4 + 4 + 2 + 12);
    // The position is followed by its 32-bit negation, so the two add up to 0 modulo 2^32: 46 goes
    // with FFFFFFD2. The cast to i64 makes the negation signed before it is cut back to 32 bits.
    l_.Text(text).U16(0).U32(kTag).U32(first).U32(u32(-i64(first))).U8(2).U8(0).Zeros(12);
    return *this;
  }
  // Offset 24 is 18 text bytes, the word and the tag, so this fits only an archive that starts
  // with Header() and has no junk before it.
  Zoo& First(u32 pos) {  // the usual header's first-entry position
    l_.PokeU32(24, pos);
    return *this;
  }
  // size and packed are only what the entry claims; data is the number of filler bytes really
  // laid, and the next position follows data. A test that passes packed without data gets an entry
  // whose successor starts right behind its fields.
  Zoo& Entry(std::string_view name, u32 size, u32 packed, size_t data = 0, u8 deleted = 0) {
    const size_t start = l_.size();
    starts_.push_back(start);
    // The name field grows only for names over 12 bytes, as one byte is kept for the NUL. "a.txt"
    // gives 38 + 13 + 18 = 69, an 80-byte name 38 + 81 + 18 = 137.
    const size_t len = kFixed + std::max<size_t>(13, name.size() + 1) + kTail;
    l_.U32(kTag).U8(2).U8(0).U32(u32(start + len + data)).U32(u32(start + len));
    l_.U16(kDate).U16(kTime).U16(0xBEEF).U32(size).U32(packed);
    // The third single byte lands at offset 30, the deleted mark. Name and tail are laid as one
    // field of len - kFixed bytes, which keeps the entry exactly as long as its positions say.
    l_.U8(1).U8(0).U8(deleted).U8(0).U32(0).U16(0).Fixed(name, len - kFixed).Fill(data, 0xDC);
    return *this;
  }
  // A zoo 2.x entry with its variable part: the long name and the
  // directory, each with its NUL ("" keeps none, length 0), then the 8 bytes
  // zoo writes after them.
  Zoo& LongEntry(std::string_view shortName, std::string_view longName, std::string_view dir,
                 u32 size, u32 packed, size_t data = 0) {
    const size_t start = l_.size();
    starts_.push_back(start);
    // The length counts the NUL and is stored in one byte, so a long name or directory can have at
    // most 254 characters here.
    const size_t nameLen = longName.empty() ? 0 : longName.size() + 1;
    const size_t dirLen = dir.empty() ? 0 : dir.size() + 1;
    // The two length bytes, both texts and the closing 8 bytes. "a longer name.txt" in "docs/sub"
    // gives 2 + 18 + 9 + 8 = 37, and so an entry of 93 bytes before its data.
    const size_t var = 2 + nameLen + dirLen + 8;
    const size_t len = kVar + var;
    l_.U32(kTag).U8(2).U8(0).U32(u32(start + len + data)).U32(u32(start + len));
    l_.U16(kDate).U16(kTime).U16(0xBEEF).U32(size).U32(packed);
    l_.U8(1).U8(0).U8(0).U8(0).U32(0).U16(0).Fixed(shortName, 13);
    l_.U16(u32(var)).U8(0).U16(0).U8(u32(nameLen)).U8(u32(dirLen));
    if (nameLen) l_.Text(longName).U8(0);
    if (dirLen) l_.Text(dir).U8(0);
    l_.Zeros(8).Fill(data, 0xDC);
    return *this;
  }
  // zoo ends the chain with a whole entry whose next position is 0 and
  // whose name is empty.
  Zoo& End() { return Entry("", 0, 0).Next(starts_.size() - 1, 0); }
  // Offset 6 is behind the tag and two single bytes. End() passes starts_.size() - 1, which relies
  // on Entry having run before the argument is evaluated, as C++17 and later guarantee for chained
  // calls.
  Zoo& Next(size_t entry, u32 pos) {
    l_.PokeU32(starts_.at(entry) + 6, pos);
    return *this;
  }
  size_t At(size_t entry) const { return starts_.at(entry); }

 private:
  // Start of each entry in laying order, the end entry included; Next and At throw on an index not
  // laid yet. Copying a Zoo copies it too, so a copy can be extended and patched on its own.
  std::vector<size_t> starts_;
};

Item It(std::string name, u32 size, u32 packed) { return {name, size, packed, kDt, 0}; }

// Left without an end entry on purpose of the cut cases: b.txt points to the end of the file. The
// entries start at 46 and 118 and the file is 189 bytes long, so an end entry added to a copy
// starts at kTwo.size().
const Zoo kTwo = Zoo().Header().Entry("a.txt", 7, 3, 3).Entry("b.txt", 2, 2, 2);
const std::vector<Item> kTwoItems = {It("a.txt", 7, 3), It("b.txt", 2, 2)};

TEST(Zoo, ListsTheChain) {
  const std::string long80(80, 'N');
  const Case cases[] = {
      {"standard header: the walk starts at the position stored at offset 24", Zoo(kTwo).End(), 1,
       kTwoItems, NoMoreItems},
      {"a name of more than 78 bytes is cut to 78; the next entry is still found",
       Zoo().Header().Entry(long80, 1, 1, 1).Entry("b.txt", 2, 2, 2).End(),
       1,
       {It(long80.substr(0, 78), 1, 1), It("b.txt", 2, 2)},
       NoMoreItems},
      {"'/' and FF become the host's delimiter",
       Zoo().Header().Entry("dir/sub\xFFx.c", 0, 0).End(),
       1,
       {It("dir\\sub\\x.c", 0, 0)},
       NoMoreItems,
       {.delimiter = '\\'}},
      {"zoo keeps a deleted entry in the chain with 1 at offset 30; zoo v leaves it out",
       Zoo().Header().Entry("a.txt", 7, 3, 3).Entry("gone.txt", 4, 4, 4, 1)
           .Entry("b.txt", 2, 2, 2).End(),
       1,
       {It("a.txt", 7, 3), It("b.txt", 2, 2)},
       NoMoreItems},
      {"deleted entries one after another, then the end entry",
       Zoo().Header().Entry("gone1", 4, 4, 4, 1).Entry("gone2", 1, 1, 1, 1).End(),
       1,
       {},
       NoMoreItems},
      {"an empty name ends the listing even when its next position goes on",
       Zoo().Header().Entry("a.txt", 7, 3, 3).Entry("", 0, 0).Entry("b.txt", 2, 2, 2).End(),
       1,
       {It("a.txt", 7, 3)},
       NoMoreItems},
      {"a chain that reaches the end of the file without its closing entry was cut", kTwo, 1,
       kTwoItems, BadArchive},
      {"a header whose first position is the end of the file: cut before any entry",
       Zoo().Header(),
       1,
       {},
       BadArchive},
      {"an archive behind junk: positions are absolute, not counted from the offset",
       Zoo().Junk("SFX stub bytes!!").Header().Entry("a.txt", 7, 3, 3).End(),
       1,
       {It("a.txt", 7, 3)},
       NoMoreItems,
       {.offset = 16}},
  };
  for (const Case& c : cases) ExpectListing("ZOO", c);
}

// zoo v lists the directory and the long name that a zoo 2.x entry keeps
// in its variable part; the short name stands in where there is none.
TEST(Zoo, ListsLongNamesWithTheirDirectories) {
  const Zoo one =
      Zoo().Header().LongEntry("A_LONGER.TXT", "a longer name.txt", "docs/sub", 5, 3, 3);
  // Offset of the only entry, used to patch or cut inside it. Poking 12 at at + 51 shrinks the
  // variable part from 37 to less than the 2 + 18 + 9 bytes its texts need; the cuts leave 5 bytes
  // of the long name, or all 18 and 4 of the directory.
  const size_t at = one.At(0);
  const Case cases[] = {
      {"the directory, '/', the long name", Zoo(one).End(), 1,
       {It("docs/sub/a longer name.txt", 5, 3)}, NoMoreItems},
      {"the host's delimiter in the directory and between", Zoo(one).End(), 1,
       {It("docs\\sub\\a longer name.txt", 5, 3)}, NoMoreItems, {.delimiter = '\\'}},
      {"a directory without a long name: the short name behind it",
       Zoo().Header().LongEntry("MANUAL.TXT", "", "DOCS", 6, 2, 2).End(), 1,
       {It("DOCS/MANUAL.TXT", 6, 2)}, NoMoreItems},
      {"a long name in the root",
       Zoo().Header().LongEntry("A_LONGER.TXT", "A_LONGER_FILE_NAME.TXT", "", 1, 1, 1).End(), 1,
       {It("A_LONGER_FILE_NAME.TXT", 1, 1)}, NoMoreItems},
      {"neither: the short name", Zoo().Header().LongEntry("EMPTY.DAT", "", "", 0, 0).End(), 1,
       {It("EMPTY.DAT", 0, 0)}, NoMoreItems},
      {"a directory that ends with '/' gets no second one",
       Zoo().Header().LongEntry("X", "", "docs/", 1, 1, 1).End(), 1, {It("docs/X", 1, 1)},
       NoMoreItems},
      {"lengths that do not fit the variable part are not taken",
       Zoo(one).End().Poke(at + 51, 12), 1, {It("A_LONGER.TXT", 5, 3)}, NoMoreItems},
      {"a type-1 entry has no variable part", Zoo(one).End().Poke(at + 4, 1), 1,
       {It("A_LONGER.TXT", 5, 3)}, NoMoreItems},
      {"the file ends inside the long name: no item", Zoo(one).Cut(at + kVar + 2 + 5), 1, {},
       BadArchive},
      {"the file ends inside the directory: no item", Zoo(one).Cut(at + kVar + 2 + 18 + 4), 1, {},
       BadArchive},
  };
  for (const Case& c : cases) ExpectListing("ZOO", c);
}

TEST(Zoo, FindsTheTagBehindTheHeaderText) {
  // The 1024 bytes are counted behind "ZOO", so this text and markLast are both 1027 bytes long
  // and put the tag at 1029. They differ only in whether the last byte is 1A, which pins both
  // sides of the limit.
  const std::string noMark = "ZOO" + std::string(1024, 'x');
  const std::string markLast = "ZOO" + std::string(1023, 'x') + "\x1A";
  const std::string markLate = "ZOO" + std::string(500, ' ') + "\x1A";
  // The cuts at 22 and 24 straddle the end of the tag, which fills offsets 20 to 23: half a tag is
  // not recognised, while a whole tag without a position is recognised and then fails in the walk.
  const Case cases[] = {
      {"no 1A within 1024 bytes: the tag follows 2 bytes after the 1024th",
       Zoo().HeaderText(noMark).Entry("a.txt", 1, 1, 1).End(),
       1,
       {It("a.txt", 1, 1)},
       NoMoreItems},
      {"1A as the 1024th byte",
       Zoo().HeaderText(markLast).Entry("a.txt", 1, 1, 1).End(),
       1,
       {It("a.txt", 1, 1)},
       NoMoreItems},
      {"a text of 500 bytes before its 1A",
       Zoo().HeaderText(markLate).Entry("a.txt", 1, 1, 1).End(),
       1,
       {It("a.txt", 1, 1)},
       NoMoreItems},
      {"a wrong tag", Zoo(kTwo).End().Poke(20, 0xDD), 0, {}, 0},
      {"not ZOO", Zoo(kTwo).End().Poke(2, 'X'), 0, {}, 0},
      {"a header cut inside the tag", Zoo().Header().Cut(22), 0, {}, 0},
      {"a header cut before the first position: the walk starts at 0 and finds no tag",
       Zoo().Header().Cut(24),
       1,
       {},
       BadArchive},
  };
  for (const Case& c : cases) ExpectListing("ZOO", c);
}

TEST(Zoo, EndsDamagedChainsWithBadArchive) {
  // Entry 1 is b.txt at offset 118, and it keeps that index after End() adds entry 2. A next
  // position at or before the entry itself drops b.txt from the listing, whereas one too far
  // ahead, 100000 in a 189-byte file, still lists it and fails at the following step.
  const size_t second = kTwo.At(1);
  const Case cases[] = {
      {"a next position that points back: no item from that entry",
       Zoo(kTwo).End().Next(1, u32(kTwo.At(0))),
       1,
       {It("a.txt", 7, 3)},
       BadArchive},
      {"a next position that stays on its own entry",
       Zoo(kTwo).End().Next(1, u32(second)),
       1,
       {It("a.txt", 7, 3)},
       BadArchive},
      {"next position 0 with a name is not the end entry",
       Zoo(kTwo).End().Next(1, 0),
       1,
       {It("a.txt", 7, 3)},
       BadArchive},
      {"a next position past the end of the file: listed, then the tag read fails",
       Zoo(kTwo).Next(1, 100000), 1, kTwoItems, BadArchive},
      {"an entry without its tag",
       Zoo(kTwo).End().Poke(second, 0),
       1,
       {It("a.txt", 7, 3)},
       BadArchive},
      {"the first position past the end of the file",
       Zoo().Header().First(1000),
       1,
       {},
       BadArchive},
      {"an entry cut inside its fixed fields is not a clean end",
       Zoo(kTwo).End().Cut(kTwo.size() + 20), 1, kTwoItems, BadArchive},
      {"an end entry cut just before its name", Zoo(kTwo).End().Cut(kTwo.size() + kFixed), 1,
       kTwoItems, BadArchive},
      {"a name cut by the end of the file is not an item",
       Zoo(kTwo).Entry("cut.txt", 1, 1).Cut(kTwo.size() + kFixed + 3), 1, kTwoItems, BadArchive},
  };
  for (const Case& c : cases) ExpectListing("ZOO", c);
}

}  // namespace
