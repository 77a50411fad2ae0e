// UC2: the signature and the items built from the "~D" dump text (keyed
// entry blocks, DATE/TIME letter keys, directory lines and prefixes).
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

// The signature and a few bytes of archive body.
Layout Uc2File(size_t lead = 0) {
  // The 0xEE lead moves the signature away from offset 0: with lead 7 it occupies bytes 7 to 10 of
  // 23. With lead 0 the file is 16 bytes, four of signature and twelve of 0x5A, a filler that
  // can't be mistaken for a second signature.
  return Layout().Fill(lead, 0xEE).Text("UC2\x1A").Fill(12, 0x5A);
}

using Lines = std::vector<std::string>;
// The left operand is taken by value, so the lines are appended to a copy and a named list on the
// left stays unchanged. A bare brace list can't be an operand of +, which is why the cases spell
// out Lines{...} around their literal lines.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using bftest::Text;

// One FILE block with the keys the dump prints.
std::vector<std::string> File(const std::string& name, const std::string& size,
                              const std::string& date = "1 2 1997",
                              const std::string& time = "3 4 6", const std::string& attrib = "A") {
  // ATTRIB has to stay last, because the reader closes a block at that line and would not see keys
  // placed after it. The opener needs exactly three leading spaces. Size is passed as text so that
  // cases can hand in values such as "12k" or "$1F". The default date and time match kStamp, and
  // the default "A" gives attribute 0x20.
  return {"   FILE",
          "      NAME=[" + name + "]",
          "      SIZE=[" + size + "]",
          "      DATE(MDY)=[" + date + "]",
          "      TIME(HMS)=[" + time + "]",
          "      ATTRIB=[" + attrib + "]"};
}
// A folder block has no SIZE line, so its items are expected with both sizes 0. It carries the
// same date and time as File, which lets kStamp serve for both. The attribute letters are added to
// the directory bit: "R" gives 0x10 | 0x01, and the empty default gives 0x10.
std::vector<std::string> Dir(const std::string& name, const std::string& attrib = "") {
  return {"   DIR", "      NAME=[" + name + "]", "      DATE(MDY)=[1 2 1997]",
          "      TIME(HMS)=[3 4 6]", "      ATTRIB=[" + attrib + "]"};
}
// This must stay in step with the default keys of File and the fixed ones of Dir: "1 2 1997" is
// month, day, year there, while Dos takes the year first. The seconds are even because DOS time
// counts in steps of two, so 6 survives the packing.
const u32 kStamp = Dos(1997, 1, 2, 3, 4, 6);
const u32 kNoDate = Dos(0, 0, 0);  // a block without DATE and TIME keys packs all zeros

// "LIST [\]", the parts, and the end line.
Bytes Dump(const std::vector<std::vector<std::string>>& parts, const std::string& eol = "\n") {
  // The first line must match to the character, since the reader refuses even a trailing space
  // after it. With no parts the result is just this line and END, the smallest dump that lists
  // cleanly to NoMoreItems.
  std::vector<std::string> lines = {"LIST [\\]"};
  for (const auto& p : parts) lines.insert(lines.end(), p.begin(), p.end());
  // END is added unconditionally, so cases about a missing or different end line, or a text that
  // stops early, build their lines with Text instead.
  lines.push_back("END");
  return Text(lines, eol);
}

using bftest::With;

// Detection depends on four bytes at the given offset. Accepted cases carry an empty dump, so
// their listing ends with NoMoreItems at once and a failure points to detection, not to the text
// reader.
TEST(Uc2, Detects) {
  const ListOptions empty = With(Dump({}));
  // The copy keeps the same empty dump and changes the offset alone. Seen from offset 7, the plain
  // 16-byte file still has 9 bytes left, enough for a signature, so its refusal comes from the
  // filler bytes found there and not from a lack of data.
  ListOptions at7 = empty;
  at7.offset = 7;
  // A case gives its label, the archive bytes, the result of Detect, the expected items, the code
  // that ends the walk, and the options. Where Detect is to return 0 there is no walk, so the
  // items are empty and the end code is 0.
  const Case kCases[] = {
      {"signature UC2 1A", Uc2File(), 1, {}, NoMoreItems, empty},
      {"1A is part of it", Layout(Uc2File()).Poke(3, 0x1B), 0, {}, 0, empty},
      {"lower-case uc2 is not", Layout(Uc2File()).Poke(0, 'u'), 0, {}, 0, empty},
      {"signature alone", Layout().Text("UC2\x1A"), 1, {}, NoMoreItems, empty},
      {"three bytes are too short", Layout().Text("UC2"), 0, {}, 0, empty},
      {"signature at the offset", Uc2File(7), 1, {}, NoMoreItems, at7},
      {"signature before the offset", Uc2File(), 0, {}, 0, at7},
  };
  for (const Case& c : kCases) bftest::ExpectListing("UC2", c);
}

// The dump has a single SIZE key, so its value is expected as both the unpacked and the packed
// size. Names are the current prefix followed by the NAME value; the host delimiter replaces the
// slashes of the prefix, but those inside the value are left alone.
TEST(Uc2, Blocks) {
  // Values are cut at the first ']', so "[MY FILE]X]" yields "MY FILE". Numbers are taken whole or
  // not at all: "12k" is 0, not 12, while "$1F" is 31. Keys must match right up to the '=', so
  // "NAME =[WRONG]" with its extra space does not replace the earlier K. The letters "ARSHX" add
  // up to 0x27, with X contributing nothing.
  const Case kCases[] = {
      {"LIST [\\] and the end line: no items", Uc2File(), 1, {}, NoMoreItems,
       With(Text({"LIST [\\]", "END"}))},
      {"any line holding END ends the listing", Uc2File(), 1,
       {{"/A.TXT", 5, 5, kStamp, 0x20}}, NoMoreItems,
       With(Text(Lines{"LIST [\\]"} + File("A.TXT", "5") + Lines{"   (c) THE END OF IT", "junk"}))},
      {"a file in the root", Uc2File(), 1, {{"/README.TXT", 1234, 1234, kStamp, 0x20}},
       NoMoreItems, With(Dump({File("README.TXT", "1234")}))},
      {"a directory in the root ends with the delimiter, 0x10 and its letters", Uc2File(), 1,
       {{"/SUB/", 0, 0, kStamp, 0x10 | 0x01}}, NoMoreItems, With(Dump({Dir("SUB", "R")}))},
      {"the host delimiter for root and directory", Uc2File(), 1,
       {{"\\SUB\\", 0, 0, kStamp, 0x10}, {"\\SUB\\X", 1, 1, kStamp, 0x20}}, NoMoreItems,
       With(Dump({Dir("SUB"), {"LIST [\\SUB\\]"}, File("X", "1")}), '\\')},
      {"a bracketed name may hold spaces and ends at the first ']'", Uc2File(), 1,
       {{"/MY FILE", 1, 1, kStamp, 0x20}}, NoMoreItems, With(Dump({File("MY FILE]X", "1")}))},
      {"slashes inside a NAME value stay", Uc2File(), 1, {{"\\A/B\\C", 1, 1, kStamp, 0x20}},
       NoMoreItems, With(Dump({File("A/B\\C", "1")}), '\\')},
      {"a value without brackets runs to the end of the line", Uc2File(), 1,
       {{"/PLAIN.TXT", 77, 77, kNoDate, 0}}, NoMoreItems,
       With(Dump({{"   FILE", "NAME=PLAIN.TXT", "SIZE=77", "ATTRIB="}}))},
      {"every attribute letter; lower case sets nothing; H is kept", Uc2File(), 1,
       {{"/F", 1, 1, kStamp, 0x20 | 0x01 | 0x04 | 0x02}, {"/G", 1, 1, kStamp, 0}}, NoMoreItems,
       With(Dump({File("F", "1", "1 2 1997", "3 4 6", "ARSHX"),
                  File("G", "1", "1 2 1997", "3 4 6", "arsh")}))},
      {"no SIZE line: both sizes as the host handed them (0)", Uc2File(), 1,
       {{"/NOSIZE", 0, 0, kNoDate, 0x20}}, NoMoreItems,
       With(Dump({{"   FILE", "  NAME=[NOSIZE]", "  ATTRIB=[A]"}}))},
      {"a size that is not a number is 0; $hex is a number", Uc2File(), 1,
       {{"/A", 0, 0, kStamp, 0x20}, {"/B", 31, 31, kStamp, 0x20}}, NoMoreItems,
       With(Dump({File("A", "12k"), File("B", "$1F")}))},
      {"lines without '=' and unknown keys inside a block are skipped", Uc2File(), 1,
       {{"/K", 9, 9, kNoDate, 0x01}}, NoMoreItems,
       With(Dump({{"   FILE", "   some note", "      CRC=[1234]", "      NAME=[K]", "",
                   "      NAME =[WRONG]", "      SIZE=[9]", "      ATTRIB=[R]"}}))},
      {"no name: the prefix alone", Uc2File(), 1, {{"/", 3, 3, kNoDate, 0}}, NoMoreItems,
       With(Dump({{"   FILE", "SIZE=[3]", "ATTRIB=[]"}}))},
      {"CR LF line ends", Uc2File(), 1,
       {{"/A", 1, 1, kStamp, 0x20}, {"/D/", 0, 0, kStamp, 0x10}}, NoMoreItems,
       With(Dump({File("A", "1"), Dir("D")}, "\r\n"))},
      {"last line without its line end", Uc2File(), 1, {{"/A", 1, 1, kStamp, 0x20}},
       NoMoreItems, With(Text(Lines{"LIST [\\]"} + File("A", "1") + Lines{"END"}, "\n", false))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("UC2", c);
}

// Detect still returns 1 in these cases, because the signature is fine; the bad text shows up as
// BadArchive when items are requested. Items completed before the bad line are still delivered.
// The first line and the openers are matched whole, unlike later directory lines and the end line,
// which are recognised anywhere within a line.
TEST(Uc2, StrictLines) {
  const Case kCases[] = {
      {"first line with a trailing space", Uc2File(), 1, {}, BadArchive,
       With(Text({"LIST [\\] ", "END"}))},
      {"first line with a slash", Uc2File(), 1, {}, BadArchive, With(Text({"LIST [/]", "END"}))},
      {"opener indented by two spaces", Uc2File(), 1, {}, BadArchive,
       With(Text({"LIST [\\]", "  FILE", "NAME=[A]", "ATTRIB=[]", "END"}))},
      {"opener with a trailing space", Uc2File(), 1, {}, BadArchive,
       With(Text({"LIST [\\]", "   FILE ", "NAME=[A]", "ATTRIB=[]", "END"}))},
      {"neither opener nor END after an item", Uc2File(), 1, {{"/A", 1, 1, kStamp, 0x20}},
       BadArchive, With(Text(Lines{"LIST [\\]"} + File("A", "1") + Lines{"FIN"}))},
      {"empty text", Uc2File(), 1, {}, BadArchive, With(Bytes{})},
      {"only the first line", Uc2File(), 1, {}, BadArchive, With(Text({"LIST [\\]"}))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("UC2", c);
}

// The prefix is state kept between item requests: a directory line replaces it, and it holds for
// the following blocks until the next one. No delimiter is supplied when the path lacks one, so
// "[/PATH]" and "F" join to "/PATHF".
TEST(Uc2, DirectoryLines) {
  // An empty prefix also stands for a listing not yet begun. After "LIST []" the next item is
  // listed bare as "F", and the request after that expects the root line again, so END there means
  // BadArchive. In the length case the prefix takes 1 + 200 + 1 = 202 characters, which leaves
  // room for 53 of the 100 N's before the limit of 255.
  const Case kCases[] = {
      {"a directory line sets the prefix for what follows", Uc2File(), 1,
       {{"/SUB/", 0, 0, kStamp, 0x10}, {"/SUB/IN.TXT", 2, 2, kStamp, 0x20},
        {"/SUB/DEEP/", 0, 0, kStamp, 0x10}, {"/SUB/DEEP/X", 3, 3, kStamp, 0x20}},
       NoMoreItems,
       With(Dump({Dir("SUB"), {"LIST [\\SUB\\]"}, File("IN.TXT", "2"), Dir("DEEP"),
                  {"LIST [\\SUB\\DEEP\\]"}, File("X", "3")}))},
      {"a path written with '/' gets the host delimiter", Uc2File(), 1,
       {{"\\A\\B\\F", 1, 1, kStamp, 0x20}}, NoMoreItems,
       With(Dump({{"LIST [/A/B/]"}, File("F", "1")}), '\\')},
      {"LIST [ anywhere in the line; the prefix is joined as written", Uc2File(), 1,
       {{"/PATHF", 1, 1, kStamp, 0x20}}, NoMoreItems,
       With(Dump({{"--- LIST [/PATH] ---"}, File("F", "1")}))},
      {"no ']': the path runs to the end of the line", Uc2File(), 1,
       {{"/OPEN/F", 1, 1, kStamp, 0x20}}, NoMoreItems,
       With(Dump({{"LIST [\\OPEN\\"}, File("F", "1")}))},
      {"an empty directory: the end line follows the directory line", Uc2File(), 1,
       {{"/E/", 0, 0, kStamp, 0x10}}, NoMoreItems,
       With(Dump({Dir("E"), {"LIST [\\E\\]"}}))},
      // UC2 writes a directory line for every folder, an empty one too.
      {"an empty directory before another: the last directory line sets the prefix", Uc2File(),
       1,
       {{"/E/", 0, 0, kStamp, 0x10}, {"/D/", 0, 0, kStamp, 0x10}, {"/D/F", 1, 1, kStamp, 0x20}},
       NoMoreItems,
       With(Dump({Dir("E"), Dir("D"), {"LIST [\\E\\]", "LIST [\\D\\]"}, File("F", "1")}))},
      {"directory lines in a row, the root line among them, then the end line", Uc2File(), 1,
       {{"/A", 1, 1, kStamp, 0x20}, {"/B", 2, 2, kStamp, 0x20}}, NoMoreItems,
       With(Dump({File("A", "1"), {"LIST [\\X\\]", "LIST [\\Y\\]", "LIST [\\]"},
                  File("B", "2"), {"LIST [\\X\\]", "LIST [\\Y\\]"}}))},
      {"an empty directory line in a row empties the prefix for the next call", Uc2File(), 1,
       {{"F", 1, 1, kStamp, 0x20}}, BadArchive,
       With(Dump({{"LIST [\\A\\]", "LIST []"}, File("F", "1")}))},
      {"the end line after the dump: a second keyed section is not listed", Uc2File(), 1,
       {{"/A", 1, 1, kStamp, 0x20}}, NoMoreItems,
       With(Text(Lines{"LIST [\\]"} + File("A", "1") +
                 Lines{"END", "SPEC-SECTION", "    DAMPRO = 0", "    UC2-REVISION = 3", "END"},
                 "\r\n"))},
      {"empty brackets empty the prefix; the next call wants LIST [\\] again", Uc2File(), 1,
       {{"F", 1, 1, kStamp, 0x20}}, BadArchive, With(Dump({{"LIST []"}, File("F", "1")}))},
      {"... and a LIST [\\] line then starts again from the root", Uc2File(), 1,
       {{"F", 1, 1, kStamp, 0x20}, {"/G", 2, 2, kStamp, 0x20}}, NoMoreItems,
       With(Dump({{"LIST []"}, File("F", "1"), {"LIST [\\]"}, File("G", "2")}))},
      {"prefix and name are cut at 255 together", Uc2File(), 1,
       {{"/" + std::string(200, 'P') + "/" + std::string(53, 'N'), 1, 1, kStamp, 0x20}},
       NoMoreItems,
       With(Dump({{"LIST [\\" + std::string(200, 'P') + "\\]"}, File(std::string(100, 'N'), "1")}))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("UC2", c);
}

// The letters in parentheses are paired with the space-separated tokens in order, and DATE and
// TIME keys fill one shared set of fields. A later key overwrites just the fields it names:
// DATE(Y)=[2002] after a full date changes the year and keeps month 2 and day 3.
TEST(Uc2, DateAndTimeKeys) {
  // With no SIZE line and an empty ATTRIB, the expected size, packed size and attribute are all 0,
  // leaving the stamp as the value under test. Cases without a time pass "X=1", an unknown key
  // that is skipped, so the time stays 0.
  const auto block = [](const std::string& dateKey, const std::string& timeKey) {
    return With(Dump({{"   FILE", "  NAME=[T]", "  " + dateKey, "  " + timeKey, "  ATTRIB=[]"}}));
  };
  // In "[2001  2 3]" the second space becomes a token of its own, so YMD receives 2001, 0 and 2,
  // and the 3 is left over. With TIME(DYHM)=[9 1999 7 8] the M is minute 8, so the month stays 0.
  const Case kCases[] = {
      {"DATE(YMD) reads year, month, day", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 2, 3, 4, 5, 6), 0}}, NoMoreItems,
       block("DATE(YMD)=[2001 2 3]", "TIME(HMS)=[4 5 6]")},
      {"DATE(MDY) reads month, day, year", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 2, 3, 4, 5, 6), 0}}, NoMoreItems,
       block("DATE(MDY)=[2 3 2001]", "TIME(HMS)=[4 5 6]")},
      {"M is the minute in a TIME key; D and Y work there too", Uc2File(), 1,
       {{"/T", 0, 0, Dos(1999, 0, 9, 7, 8, 0), 0}}, NoMoreItems,
       block("DATE()=[]", "TIME(DYHM)=[9 1999 7 8]")},
      {"a two-digit year is taken without change", Uc2File(), 1,
       {{"/T", 0, 0, Dos(97, 5, 6), 0}}, NoMoreItems, block("DATE(YMD)=[97 5 6]", "X=1")},
      {"two spaces make a lone-space token (0) and shift the rest", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 0, 2), 0}}, NoMoreItems, block("DATE(YMD)=[2001  2 3]", "X=1")},
      {"another letter consumes its token and sets nothing", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 0, 3), 0}}, NoMoreItems, block("DATE(YxD)=[2001 12 3]", "X=1")},
      {"letters end at ')'", Uc2File(), 1, {{"/T", 0, 0, Dos(2001, 0, 0), 0}}, NoMoreItems,
       block("DATE(Y)MD=[2001 2 3]", "X=1")},
      {"DATE key without ')': the letters end with the key", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 2, 3), 0}}, NoMoreItems, block("DATE(YMD=[2001 2 3]", "X=1")},
      {"fewer tokens than letters: the rest are 0", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 0, 0, 4, 0, 0), 0}}, NoMoreItems,
       block("DATE(YMD)=[2001]", "TIME(HMS)=[4]")},
      {"more tokens than letters: the rest are ignored", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2001, 2, 3), 0}}, NoMoreItems, block("DATE(YMD)=[2001 2 3 4 5]", "X=1")},
      {"a token that is not a number is 0", Uc2File(), 1, {{"/T", 0, 0, Dos(2001, 0, 3), 0}},
       NoMoreItems, block("DATE(YMD)=[2001 Feb 3]", "X=1")},
      {"a later DATE key sets its letters again", Uc2File(), 1,
       {{"/T", 0, 0, Dos(2002, 2, 3), 0}}, NoMoreItems,
       With(Dump({{"   FILE", "NAME=[T]", "DATE(YMD)=[2001 2 3]", "DATE(Y)=[2002]", "ATTRIB=[]"}}))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("UC2", c);
}

// The text ends inside a block: the complete items before it, then
// BadArchive, never a walk past the end of the text.
TEST(Uc2, TextEndsInsideABlock) {
  // Inside a block just an ATTRIB line closes it; FILE, DIR and END lines there have no '=' and
  // are skipped. So when A lacks ATTRIB, the reader passes over B's opener, B's NAME and SIZE
  // overwrite those of A, and one item "/B" of size 2 comes out. A directory line likewise needs a
  // line after it.
  const Case kCases[] = {
      {"last block without its ATTRIB line", Uc2File(), 1, {{"/A", 1, 1, kStamp, 0x20}},
       BadArchive,
       With(Text(Lines{"LIST [\\]"} + File("A", "1") +
                  Lines{"   FILE", "   NAME=[B]", "   SIZE=[2]"}))},
      {"a block without ATTRIB takes the next block's keys", Uc2File(), 1,
       {{"/B", 2, 2, kStamp, 0x01}}, NoMoreItems,
       With(Dump({{"   FILE", "   NAME=[A]", "   SIZE=[1]"}, File("B", "2", "1 2 1997", "3 4 6", "R")}))},
      {"END inside a block is no end line", Uc2File(), 1, {}, BadArchive,
       With(Text({"LIST [\\]", "   FILE", "   NAME=[A]", "END"}))},
      {"opener as the last line", Uc2File(), 1, {}, BadArchive,
       With(Text({"LIST [\\]", "   DIR"}))},
      {"directory line as the last line", Uc2File(), 1, {}, BadArchive,
       With(Text({"LIST [\\]", "LIST [\\SUB\\]"}))},
  };
  for (const Case& c : kCases) bftest::ExpectListing("UC2", c);
}

// Close releases the prefix record and leaves the slot as it is.
TEST(Uc2, CloseReleasesTheStateAndKeepsTheSlot) {
  const bfhost::Format* f = bfhost::Module::Linked().find("UC2");
  ASSERT_NE(f, nullptr);
  // The count is read before the handle and the state exist, so the later checks work on
  // differences and don't depend on blocks that were already live in this thread.
  const int64_t before = bfhost::ThreadLiveBlocks();
  bfhost::Handle archive(bfhost::FileData::FromBytes(Uc2File()));
  void* state = nullptr;
  // No dump text is supplied, since Detect needs the signature alone. GetItem is not called
  // either: item names are blocks that the caller must release, and they would disturb the count.
  ASSERT_EQ(f->Detect(&state, "TEST.UC2", 0, archive.id()), 1);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), before + 1);
  // The copy is used for comparison only, as the block it points to is gone after Close. Since the
  // slot keeps its old value, a non-null slot does not tell a caller that the state is still
  // alive.
  void* const kept = state;
  f->Close(&state);
  EXPECT_EQ(state, kept);
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), before);
}

}  // namespace
