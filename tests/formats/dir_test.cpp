// CDDIR catalogues: flat kind-1 records, kind-2 directory blocks with
// Windows file times, names built straight from the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/files.h"
#include "host/memory.h"
#include "host/module.h"
#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Layout;

// Kind 1: "CDDIR ", then 14-byte records each followed by its name.
class Flat {
 public:
  // The signature can be replaced so that the recognition tests can spoil it in one place.
  explicit Flat(std::string_view sig = "CDDIR ") { b_.Text(sig); }
  Flat& Rec(u32 size, u32 dosTime, u8 attr, std::string_view name) {
    // 4 + 4 + 1 + 3 + 2 = 14 bytes before the name. The three 0xEE bytes belong to no listed
    // value, and the two-byte length allows the 300-character name used below.
    b_.U32(size).U32(dosTime).U8(attr).Fill(3, 0xEE).U16(u32(name.size())).Text(name);
    return *this;
  }
  Flat& Truncate(size_t n) {
    // Keeps the first n bytes: 6 + 14 + 3 leaves the signature, one fixed part and three letters
    // of the name.
    b_.Truncate(n);
    return *this;
  }
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

// A Windows file time from Unix seconds plus 100-ns ticks.
u64 FileTime(u64 unixSeconds, u64 ticks = 0) {
  // File times count 100-ns ticks from 1601, and 11644473600 seconds lie between that and 1970.
  // Ticks add a fraction: 5000000 is half a second.
  return (unixSeconds + 11644473600ull) * 10000000ull + ticks;
}
constexpr u64 k2001 = 981173106;     // 2001-02-03 04:05:06 UTC
// The same moment as k2001 in DOS form. The last five bits count two-second steps, here 3 for 06
// seconds, so adding 1 to the value gives 08.
constexpr u32 kDos2001 = 0x2A4320A3;  // date 0x2A43, time 0x20A3
constexpr u32 kDos1999 = 0x279FBF7D;  // 1999-12-31 23:59:58

// Kind 2: "DIR02 ", then blocks of a header and file records. A block's
// next-header position is the start of the following block (or the file's
// end) unless given.
class Tree {
 public:
  // The lead stands before the signature and counts in the positions written later, because they
  // are taken from the length of the whole layout.
  explicit Tree(std::string_view lead = "") { b_.Text(lead).Text("DIR02 "); }
  Tree& Block(std::string_view dir, std::optional<u32> next = {}) {
    // Has to run before the new header is laid: the current end of the layout is where this block
    // starts, and that is what the previous block must point to.
    Close();
    b_.U16(u32(dir.size())).Text(dir);
    if (next) {
      // Close has emptied pending_, so a position given by the caller is never patched afterwards.
      b_.U32(*next);
    } else {
      // Remembers where the four placeholder bytes are, to be filled in when the next block or the
      // end of the file is known.
      pending_ = b_.size();
      b_.U32(0);
    }
    return *this;
  }
  Tree& File(u32 attr, u64 fileTime, u32 size, std::string_view name,
             std::string_view extra = "") {
    // 18 fixed bytes, then the name, then a two-byte length and the extra field. That length is
    // laid even when there is no extra field, so a record named "A" takes 21 bytes.
    b_.U32(attr).U64(fileTime).U32(size).U16(u32(name.size())).Text(name);
    b_.U16(u32(extra.size())).Text(extra);
    return *this;
  }
  Tree& Raw(std::string_view bytes) {
    b_.Text(bytes);
    return *this;
  }
  // May be asked while a block is still open, as patching the position does not change the length.
  size_t size() const { return b_.size(); }
  operator Bytes() const {
    // Closes a copy, so the tree itself stays open and can take more blocks or records after it
    // has been turned into bytes once.
    Tree t = *this;
    t.Close();
    return t.b_;
  }

 private:
  void Close() {
    // At the end of the tree this writes the file's length, which tells the reader that no block
    // follows.
    if (pending_) b_.PokeU32(*pending_, u32(b_.size()));
    // Without the reset a second call would move a position that is already right.
    pending_.reset();
  }
  Layout b_;
  std::optional<size_t> pending_;
};

bftest::Item It(std::string name, u32 size, u32 dt, u8 attr) {
  // A record has one size field, so the same number is expected as both unpacked and packed size.
  return {std::move(name), size, size, dt, attr};
}

Bytes WithU16(Bytes b, size_t at, u16 v) {
  // Low byte first, as the files store their words. The call to at() throws if the position lies
  // outside the file.
  b.at(at) = u8(v);
  b.at(at + 1) = u8(v >> 8);
  return b;
}

bftest::ListOptions Delim(char d) {
  bftest::ListOptions o;
  o.delimiter = d;
  return o;
}

bftest::ListOptions At(i32 offset) {
  bftest::ListOptions o;
  o.offset = offset;
  return o;
}

TEST(Cddir, Recognition) {
  // The signature is six bytes including its space, so "DIR02" alone is one byte short. A bare
  // signature is an empty catalogue: recognised, and ended by NoMoreItems at once.
  const Case kCases[] = {
      {"kind 1 signature alone: recognised, nothing listed", Flat(), 1, {}, NoMoreItems},
      {"kind 2 signature alone: recognised, nothing listed", Bytes(Tree()), 1, {}, NoMoreItems},
      {"the trailing space belongs to the signature", Flat("CDDIRX"), 0, {}, 0},
      {"letter case counts", Flat("cddir "), 0, {}, 0},
      {"DIR01 is not a kind", Bytes(Layout().Text("DIR01 ")), 0, {}, 0},
      {"five bytes are too short", Bytes(Layout().Text("DIR02")), 0, {}, 0},
      {"signature at the offset", Bytes(Layout().Text("JUNK").Text("CDDIR ")), 1, {},
       NoMoreItems, At(4)},
  };
  for (const Case& c : kCases) ExpectListing("DIR", c);
}

TEST(Cddir, FlatRecords) {
  const std::string longName(300, 'L');
  // A damaged record is still listed with what could be read, and the error comes with the next
  // call. In the last row two bytes are left after the signature, 01 and 02: the size shows as
  // 0x0201 and the fields that were not read as 0.
  const Case kCases[] = {
      {"stored values go over unchanged, hidden bit kept",
       Flat().Rec(1234, kDos2001, 0x23, "README.TXT").Rec(0, 0xFFFFFFFF, 0x10, "DOS"), 1,
       {It("README.TXT", 1234, kDos2001, 0x23), It("DOS", 0, 0xFFFFFFFF, 0x10)}, NoMoreItems},
      {"name length 0 gives an empty text, not nil",
       Flat().Rec(5, kDos1999, 0x01, "").Rec(6, kDos1999, 0, "B"), 1,
       {It("", 5, kDos1999, 0x01), It("B", 6, kDos1999, 0)}, NoMoreItems},
      {"no character of the name is replaced", Flat().Rec(1, 0, 0, "A/B\\C"), 1,
       {It("A/B\\C", 1, 0, 0)}, NoMoreItems},
      {"names are not cut at 255 characters", Flat().Rec(7, 0, 0, longName), 1,
       {It(longName, 7, 0, 0)}, NoMoreItems},
      {"a name cut by the file's end is listed, then the failed read shows",
       Flat().Rec(9, kDos2001, 0, "ABCDEFGH").Truncate(6 + 14 + 3), 1,
       {It("ABC", 9, kDos2001, 0)}, BadArchive},
      {"a record cut inside its fixed part: listed as read, then BadArchive",
       Flat().Rec(0x0201, kDos2001, 0, "").Truncate(6 + 2), 1, {It("", 0x0201, 0, 0)},
       BadArchive},
  };
  for (const Case& c : kCases) ExpectListing("DIR", c);
}

TEST(Cddir, DirectoryBlocks) {
  // The first block's records end at 6 + 6 + 28 + 24 = 64, which becomes its next position. The
  // second block ends at 123, the length of the file.
  const Bytes twoBlocks = Tree()
                              .Block("")
                              .File(0x20, FileTime(k2001), 100, "ROOT.TXT")
                              .File(0x10, FileTime(k2001), 0, "DATA")
                              .Block("SUB")
                              .File(0x21, FileTime(946684798), 7, "A.TXT")
                              .File(0x30, FileTime(946684798), 0, "INNER");
  // Joined by the delimiter they make 301 characters, well past 255.
  const std::string longDir(200, 'D'), longName(100, 'N');
  // Attribute bit 0x10 marks the directories: DATA with 0x10 and INNER with 0x30 get a closing
  // delimiter, A.TXT with 0x21 does not. In 0x12222 the bits above the low byte go, which leaves
  // 0x22. The reader compares its place with the next position after a record; a stored 0 makes it
  // expect a header straight after the first record.
  const Case kCases[] = {
      {"root names have no prefix; a named block prefixes its name and the delimiter;"
       " directories end in the delimiter",
       twoBlocks, 1,
       {It("ROOT.TXT", 100, kDos2001, 0x20), It("DATA/", 0, kDos2001, 0x10),
        It("SUB/A.TXT", 7, kDos1999, 0x21), It("SUB/INNER/", 0, kDos1999, 0x30)},
       NoMoreItems},
      {"the host's delimiter, not the archive's, joins the parts", twoBlocks, 1,
       {It("ROOT.TXT", 100, kDos2001, 0x20), It("DATA\\", 0, kDos2001, 0x10),
        It("SUB\\A.TXT", 7, kDos1999, 0x21), It("SUB\\INNER\\", 0, kDos1999, 0x30)},
       NoMoreItems, Delim('\\')},
      {"attributes: the low byte only, hidden bit kept; names not cut at 255",
       Tree().Block(longDir).File(0x12222, FileTime(k2001), 3, longName), 1,
       {It(longDir + "/" + longName, 3, kDos2001, 0x22)}, NoMoreItems},
      {"next position 0: the block holds one record, then a header again",
       Tree().Block("X", 0).File(0, FileTime(k2001), 1, "A").Block("Y").File(
           0, FileTime(k2001), 2, "B"),
       1, {It("X/A", 1, kDos2001, 0), It("Y/B", 2, kDos2001, 0)}, NoMoreItems},
      {"extra fields: length 0 causes no skip, length 5 is skipped whole",
       Tree().Block("").File(0, FileTime(k2001), 1, "A").File(0, FileTime(k2001), 2, "B",
                                                             "\x01\x02\x03\x04\x05")
           .File(0, FileTime(k2001), 3, "C"),
       1, {It("A", 1, kDos2001, 0), It("B", 2, kDos2001, 0), It("C", 3, kDos2001, 0)},
       NoMoreItems},
      {"positions are absolute file positions, also past an offset",
       Tree("PREFIX").Block("P").File(0, FileTime(k2001), 1, "A").Block("Q").File(
           0, FileTime(k2001), 2, "B"),
       1, {It("P/A", 1, kDos2001, 0), It("Q/B", 2, kDos2001, 0)}, NoMoreItems, At(6)},
  };
  for (const Case& c : kCases) ExpectListing("DIR", c);
}

TEST(Cddir, FileTimesRoundToTheNearestEvenSecond) {
  // 04:05:06.5 stays at 06, 04:05:07.5 goes to 08, 04:05:07.4 to 06 (DOS
  // seconds count in twos).
  const Case c = {"file times converted",
                  Tree().Block("")
                      .File(0, FileTime(k2001, 5000000), 1, "A")
                      .File(0, FileTime(k2001 + 1, 5000000), 2, "B")
                      .File(0, FileTime(k2001 + 1, 4000000), 3, "C"),
                  1,
                  {It("A", 1, kDos2001, 0), It("B", 2, kDos2001 + 1, 0),
                   It("C", 3, kDos2001, 0)},
                  NoMoreItems};
  // The expected values fit rounding to a whole second and then dropping an odd one: 07.5 becomes
  // 08, while 07.4 becomes 07 and so 06.
  ExpectListing("DIR", c);
}

TEST(Cddir, DamagedBlocks) {
  // Kept as a Tree and not as bytes, so that the rows can copy it and add their damage behind one
  // good record.
  const Tree good = Tree().Block("").File(0, FileTime(k2001), 1, "A");
  // The patched word lies at 6 + 2 + 4 + 18 + 1 = 31, the length of the extra field, and claims 10
  // bytes where 3 follow. In the row with next position 6 the reader is already past it, so the
  // end of the block is never met. The last row keeps five bytes of the second header: its length
  // word and "LON".
  const Case kCases[] = {
      {"a block with no records: the end of the file stands where a record is due",
       Bytes(Tree(good).Block("EMPTY")), 1, {It("A", 1, kDos2001, 0)}, BadArchive},
      {"a record with name length 0 is refused",
       Bytes(Tree(good).File(0, FileTime(k2001), 1, "").File(0, FileTime(k2001), 2, "B")), 1,
       {It("A", 1, kDos2001, 0)}, BadArchive},
      {"an extra field that runs past the end: listed, then the failed seek shows",
       WithU16(Tree().Block("").File(0, FileTime(k2001), 1, "A", "xyz"), 6 + 2 + 4 + 18 + 1,
               10),
       1, {It("A", 1, kDos2001, 0)}, BadArchive},
      {"a next position behind the block: records are read on until the file ends",
       Bytes(Tree().Block("", 6).File(0, FileTime(k2001), 1, "A").File(0, FileTime(k2001), 2,
                                                                       "B")),
       1, {It("A", 1, kDos2001, 0), It("B", 2, kDos2001, 0)}, BadArchive},
      {"a block header cut in its name",
       Bytes(Layout().Append(Tree(good).Block("LONGNAME")).Truncate(good.size() + 5)), 1,
       {It("A", 1, kDos2001, 0)}, BadArchive},
  };
  for (const Case& c : kCases) ExpectListing("DIR", c);
}

TEST(Cddir, HandleZeroIsRefused) {
  const bfhost::Format* f = bfhost::Module::Linked().find("DIR");
  ASSERT_NE(f, nullptr);
  // Zeroed first, so that a null Name afterwards shows the refused call stored nothing there.
  tArcItem item{};
  EXPECT_EQ(f->GetItem(nullptr, &item, 0), BadArchive);
  EXPECT_EQ(item.Name, nullptr);
}

TEST(Cddir, CloseReleasesTheStateAndClearsTheSlot) {
  const bfhost::Format* f = bfhost::Module::Linked().find("DIR");
  ASSERT_NE(f, nullptr);
  // Read before the handle is made, and the handle is still open at the last check.
  const int64_t before = bfhost::ThreadLiveBlocks();
  bfhost::Handle h(bfhost::FileData::FromBytes(Tree().Block("SUB").File(0, 0, 1, "A")));
  void* state = nullptr;
  ASSERT_EQ(f->Detect(&state, "X.DIR", 0, h.id()), 1);
  ASSERT_NE(state, nullptr);
  tArcItem item{};
  // The block has a name so that the state owns more than its record by the time Close runs; both
  // must be released.
  ASSERT_EQ(f->GetItem(state, &item, h.id()), ItemOk);  // DirName now held
  // The name belongs to the caller, not to the state. Left unreleased, it would keep the final
  // count above the first one.
  bfhost::ReleaseBlock(item.Name);
  f->Close(&state);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), before);
}

}  // namespace
