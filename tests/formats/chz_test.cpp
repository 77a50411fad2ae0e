// ChArc: "SCh" blocks entering and leaving directories, file blocks, and the
// search for the first block behind a stub.
#include <gtest/gtest.h>

#include <string>

#include "host/module.h"
#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Layout;

// As a DOS date and time this is 2009-01-01 09:32:00.
constexpr u32 kTime = 0x3A214C00u;  // date word 3A21, time word 4C00

// Lays ChArc blocks. A file block's length covers its 24 fixed bytes, its
// name and its data unless given.
class Chz {
 public:
  Chz& Dir(std::string_view name) {
    // Ten bytes before the name: the tag, five filler bytes and a one-byte length, so a name can
    // have at most 255 characters.
    b_.Text("SChD").Fill(5, 0x11).U8(u8(name.size())).Text(name);
    return *this;
  }
  Chz& Leave() {
    // A leave block is its tag alone, with no length or name; the next block follows after four
    // bytes.
    b_.Text("SChd");
    return *this;
  }
  Chz& File(std::string_view name, u32 unpacked, size_t data, char kind = 'F') {
    // File("X", 5, 3) gives 24 + 1 + 3 = 28, the packed size the listing is expected to show,
    // since that is the length of the whole block and not of its data.
    return FileBlock(name, unpacked, u32(24 + name.size() + data), data, kind);
  }
  // Takes the stored length and the number of data bytes separately, so that a case can make them
  // disagree.
  Chz& FileBlock(std::string_view name, u32 unpacked, u32 length, size_t data, char kind = 'F') {
    b_.Text("SCh").U8(u8(kind)).U32(length).U32(unpacked).U32(0x22222222).U32(kTime);
    // The name's length is byte 22 of the block and one more byte follows it, which completes the
    // 24 fixed bytes.
    b_.U16(0x3333).U8(u8(name.size())).U8(0x44).Text(name).Fill(data, 0xA5);
    return *this;
  }
  Chz& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  Chz& Truncate(size_t n) {
    // n is the length that is kept, not the number of bytes dropped.
    b_.Truncate(n);
    return *this;
  }
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

// A stub of n bytes with no block tag in it.
Layout Stub(size_t n) { return Layout().Fill(n, 0x90); }

// Must stay above kChz, whose rows use it while they are being built; constants of one file are
// set up in the order they are written.
const std::string k100(100, 'D');

// Expected items give path, unpacked size, block length and time. In the row cut at 255, two full
// names and two delimiters take 202 characters, so the third name keeps 53 and "X" is lost.
// Truncate(25 + 12) keeps the whole first block, then the ten fixed bytes of the directory block
// and two letters of its name. The stub rows start the search at offset 8 and cover 128 bytes: a
// tag at 124 ends exactly at 128 and is found, while one at 125 would end at 129.
const Case kChz[] = {
    {"directories nest and a leave block drops the innermost",
     Chz().Dir("A").Dir("B").File("X", 5, 3).Leave().File("Y", 6, 0), 1,
     {{"A\\B\\X", 5, 28, kTime}, {"A\\Y", 6, 25, kTime}}, NoMoreItems, {.delimiter = '\\'}},
    {"an archive at offset 0 may begin with a leave block; at the top it changes nothing",
     Chz().Leave().File("X", 1, 2).Leave().File("Y", 1, 0), 1,
     {{"X", 1, 27, kTime}, {"Y", 1, 25, kTime}}, NoMoreItems},
    {"any kind letter but D and d is a file block", Chz().File("X", 1, 0, 'Q'), 1,
     {{"X", 1, 25, kTime}}, NoMoreItems},
    {"'/' and FF in a file name become the delimiter; a directory name keeps its bytes",
     Chz().Dir("D/E\xFF").File("F/G\xFFH", 1, 0), 1, {{"D/E\xFF\\F\\G\\H", 1, 29, kTime}},
     NoMoreItems, {.delimiter = '\\'}},
    {"a path over 255 bytes is cut at 255",
     Chz().Dir(k100).Dir(k100).Dir(k100).File("X", 1, 0), 1,
     {{(k100 + "/" + k100 + "/" + k100).substr(0, 255), 1, 25, kTime}}, NoMoreItems},
    {"the archive may end after directory blocks", Chz().File("X", 1, 0).Dir("A").Leave(), 1,
     {{"X", 1, 25, kTime}}, NoMoreItems},
    {"block length 0 would list the block forever: no item, the walk ends",
     Chz().File("X", 1, 0).FileBlock("Y", 2, 0, 4), 1, {{"X", 1, 25, kTime}}, BadArchive},
    {"block length past the end of the file: listed, the next tag read fails",
     Chz().FileBlock("X", 1, 900, 10), 1, {{"X", 1, 900, kTime}}, BadArchive},
    {"a block that does not begin with SCh is damage", Chz().File("X", 1, 0).Raw(Bytes(8, 0x20)),
     1, {{"X", 1, 25, kTime}}, BadArchive},
    {"a file block cut inside its fixed bytes is damage", Chz().File("X", 1, 0).Truncate(20),
     1, {}, BadArchive},
    {"a directory block cut inside its name is damage, not the end",
     Chz().File("X", 1, 0).Dir("ABCDEF").Truncate(25 + 12), 1, {{"X", 1, 25, kTime}},
     BadArchive},
    {"behind a stub: the first SChF 40 bytes after the offset starts the archive",
     Stub(8).Append(Stub(40)).Append(Chz().File("X", 1, 0)), 1, {{"X", 1, 25, kTime}},
     NoMoreItems, {.offset = 8}},
    {"behind a stub: SChF at 60 is taken although SChD lies at 10",
     Stub(8).Append(Stub(10)).Text("SChD").Append(Stub(46)).Append(Chz().File("X", 1, 0)), 1,
     {{"X", 1, 25, kTime}}, NoMoreItems, {.offset = 8}},
    {"behind a stub: without SChF the first SChD starts the archive",
     Stub(8).Append(Stub(30)).Append(Chz().Dir("A").Leave()), 1, {}, NoMoreItems,
     {.offset = 8}},
    {"behind a stub: SChF ending at byte 128 of the search is found",
     Stub(8).Append(Stub(124)).Append(Chz().File("X", 1, 0)), 1, {{"X", 1, 25, kTime}},
     NoMoreItems, {.offset = 8}},
    {"behind a stub: SChF reaching past the 128 bytes is not",
     Stub(8).Append(Stub(125)).Append(Chz().File("X", 1, 0)), 0, {}, 0, {.offset = 8}},
    {"at offset 0 there is no search", Stub(4).Append(Chz().File("X", 1, 0)), 0, {}, 0},
    {"SCh with the kind missing is recognised, then the tag read fails", Layout().Text("SCh"),
     1, {}, BadArchive},
};

TEST(Chz, Lists) {
  // A row without options runs at offset 0 with '/' as the delimiter, as the row with the cut path
  // shows.
  for (const Case& c : kChz) ExpectListing("CHZ", c);
}

}  // namespace
