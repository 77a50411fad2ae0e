// SWAG packets: known by the ".SWG" file name, walked over 186-byte header
// blocks to an end mark; names trimmed and freed of slashes.
#include <gtest/gtest.h>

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

// Entries of a packet: a header of h + 2 bytes (here 39 + L, so h = 37 + L)
// and the packed data after it.
class Packet {
 public:
  explicit Packet(std::string_view lead = "") { b_.Text(lead); }
  Packet& Entry(std::string_view name, u32 packed, u32 unpacked, std::string_view tag = "-sw1-") {
    Header(name, packed, unpacked, tag);
    b_.Fill(packed, 0xDD);
    return *this;
  }
  // The header alone, without its packed data.
  Packet& Header(std::string_view name, u32 packed, u32 unpacked,
                 std::string_view tag = "-sw1-") {
    b_.U8(37 + u32(name.size())).U8(0x5A).Fixed(tag, 5).U32(packed).U32(unpacked).Fill(23, 0xCC);
    b_.U8(u32(name.size())).Text(name);
    return *this;
  }
  // "SWAG " ends the walk, whatever follows in the block.
  Packet& EndMark(std::string_view name = "") { return Entry(name, 0, 0, "SWAG "); }
  // A zero name length ends it too.
  Packet& ZeroLength() {
    b_.U8(37).U8(0).Fixed("-sw1-", 5).U32(0).U32(0).Zeros(23).U8(0);
    return *this;
  }
  Packet& Raw(const Bytes& bytes) {
    b_.Append(bytes);
    return *this;
  }
  Packet& Fill(size_t n) {
    b_.Fill(n, 0xDD);
    return *this;
  }
  Packet& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

bftest::ListOptions Named(std::string fileName, i32 offset = 0) {
  bftest::ListOptions o;
  o.fileName = std::move(fileName);
  o.offset = offset;
  return o;
}

bftest::Item It(std::optional<std::string> name, u32 size, u32 packed) {
  return {std::move(name), size, packed, 0, 0};
}

TEST(Swag, RecognisedByTheFileNameAlone) {
  const Bytes packet = Packet().Entry("HELLO", 3, 9).EndMark();
  const std::vector<bftest::Item> items = {It("HELLO", 9, 3)};
  const Case kCases[] = {
      {"capital extension", packet, 1, items, NoMoreItems, Named("TIPS.SWG")},
      {"small letters", packet, 1, items, NoMoreItems, Named("tips.swg")},
      {"mixed letters, with a path", packet, 1, items, NoMoreItems, Named("dir/Tips.sWg")},
      {"\".SWG\" alone is too short", packet, 0, {}, 0, Named(".SWG")},
      {"a trailing space after the extension", packet, 0, {}, 0, Named("TIPS.SWG ")},
      {"another extension", packet, 0, {}, 0, Named("TIPS.ZIP")},
      {"SWG without the dot", packet, 0, {}, 0, Named("TIPSSWG")},
      {"the bytes play no part: an empty file named .SWG is recognised", Bytes(), 1, {},
       NoMoreItems, Named("EMPTY.SWG")},
  };
  for (const Case& c : kCases) ExpectListing("SWG", c);
}

TEST(Swag, NilFileNameIsRefused) {
  const bfhost::Format* f = bfhost::Module::Linked().find("SWG");
  ASSERT_NE(f, nullptr);
  bfhost::Handle h(bfhost::FileData::FromBytes(Packet().EndMark()));
  void* state = nullptr;
  EXPECT_EQ(f->Detect(&state, nullptr, 0, h.id()), 0);
  EXPECT_EQ(state, nullptr);
  f->Close(&state);
}

// Two overlapping headers: the first has h = 0 and packed size 0, so the
// second starts 2 bytes after it, inside the first one's block.
Bytes TightHeaders() {
  Layout b;
  b.Zeros(44);
  b.Poke(0, 0);                      // first: h = 0
  b.Poke(2, 40);                     // second (at 2): h = 40, so the next is at 44
  b.PokeU32(7, 0);                   // first: packed 0 (the second's bytes 5..8)
  b.Poke(13, 7);                     // second: unpacked 7 (the first's unpacked byte 2)
  b.Poke(38, 1).Poke(39, 'A');       // first: name "A"
  b.Poke(40, 1).Poke(41, 'B');       // second: name "B"
  return Packet().Raw(b).EndMark();  // the end mark at 44
}

TEST(Swag, Walk) {
  const Case kCases[] = {
      {"entries up to the SWAG end mark",
       Packet().Entry("FIRST.PAS", 10, 25).Entry("SECOND.PAS", 0, 0).EndMark(), 1,
       {It("FIRST.PAS", 25, 10), It("SECOND.PAS", 0, 0)}, NoMoreItems, Named("A.SWG")},
      {"a zero name length is an end mark too",
       Packet().Entry("ONE", 4, 8).ZeroLength().Entry("HIDDEN", 1, 1), 1, {It("ONE", 8, 4)},
       NoMoreItems, Named("A.SWG")},
      {"the SWAG tag ends the walk even with a name text",
       Packet().Entry("ONE", 4, 8).EndMark("NOT AN ITEM").Entry("HIDDEN", 1, 1), 1,
       {It("ONE", 8, 4)}, NoMoreItems, Named("A.SWG")},
      {"h = 0 and packed size 0: the next header is 2 bytes further on", TightHeaders(), 1,
       {It("A", 7 << 16, 0), It("B", 7, 0)}, NoMoreItems, Named("A.SWG")},
      {"the walk starts at the offset", Packet("JUNK!").Entry("AT5", 2, 3).EndMark(), 1,
       {It("AT5", 3, 2)}, NoMoreItems, Named("A.SWG", 5)},
  };
  for (const Case& c : kCases) ExpectListing("SWG", c);
}

TEST(Swag, NameCleanUp) {
  const Case kCases[] = {
      {"slashes and backslashes become '_'; trailing blanks go, leading ones stay",
       Packet().Entry("  a/b\\c/ \t ", 1, 2).EndMark(), 1, {It("  a_b_c_", 2, 1)}, NoMoreItems,
       Named("A.SWG")},
      {"a name of blanks only trims to nothing: nil",
       Packet().Entry(" \t  ", 1, 2).Entry("NEXT", 0, 0).EndMark(), 1,
       {It(std::nullopt, 2, 1), It("NEXT", 0, 0)}, NoMoreItems, Named("A.SWG")},
      {"the host's delimiter plays no part", Packet().Entry("x/y", 1, 1).EndMark(), 1,
       {It("x_y", 1, 1)}, NoMoreItems, [] {
         auto o = Named("A.SWG");
         o.delimiter = '\\';
         return o;
       }()},
  };
  for (const Case& c : kCases) ExpectListing("SWG", c);
}

TEST(Swag, DamagedPackets) {
  // 147 name characters fill the block to its end (39 + 147 = 186); the
  // rest of a longer name text lies outside it. The cut name is trimmed
  // like any other: its blanks at the block's end go.
  const std::string kept(141, 'N'), inside = kept + "      ", outside(53, 'Z');
  const Case kCases[] = {
      {"a name text longer than the block holds is cut at the block's end",
       Packet().Entry(inside + outside, 0, 5).EndMark(), 1, {It(kept, 5, 0)}, NoMoreItems,
       Named("A.SWG")},
      {"a packed size that wraps past 32 bits ends the walk, no item",
       Packet().Entry("OK", 1, 1).Header("WRAPS", 0xFFFFFFFF, 3).Fill(100), 1,
       {It("OK", 1, 1)}, BadArchive, Named("A.SWG")},
      {"no end mark: the end of the file ends the walk",
       Packet().Entry("LAST", 6, 12), 1, {It("LAST", 12, 6)}, NoMoreItems, Named("A.SWG")},
      {"packed data past the end of the file: listed, then damage",
       Packet().Entry("BIG", 1000, 2000).Truncate(60), 1, {It("BIG", 2000, 1000)}, BadArchive,
       Named("A.SWG")},
      {"a name text cut by the end of the file: damage, no item",
       Packet().Entry("OK", 0, 1).Entry("ABCDEFGHIJ", 0, 1).Truncate(41 + 39 + 4), 1,
       {It("OK", 1, 0)}, BadArchive, Named("A.SWG")},
      {"a header cut before its name length: damage",
       Packet().Entry("OK", 0, 1).Entry("NEXT", 0, 1).Truncate(41 + 20), 1, {It("OK", 1, 0)},
       BadArchive, Named("A.SWG")},
      {"a header cut inside its tag is no end mark: damage",
       Packet().Entry("OK", 0, 1).EndMark().Truncate(41 + 4), 1, {It("OK", 1, 0)}, BadArchive,
       Named("A.SWG")},
  };
  for (const Case& c : kCases) ExpectListing("SWG", c);
}

TEST(Swag, DateTimeIsLeftAsTheHostHadItAndAttrIsCleared) {
  const bfhost::Format* f = bfhost::Module::Linked().find("SWG");
  ASSERT_NE(f, nullptr);
  bfhost::Handle h(bfhost::FileData::FromBytes(Packet().Entry("X", 1, 2).EndMark()));
  void* state = nullptr;
  ASSERT_EQ(f->Detect(&state, "A.SWG", 0, h.id()), 1);
  tArcItem item{};
  item.DateTime = 0x12345678;
  item.Attr = 0xFF;
  ASSERT_EQ(f->GetItem(state, &item, h.id()), ItemOk);
  EXPECT_EQ(item.DateTime, 0x12345678u);
  EXPECT_EQ(item.Attr, 0);
  ASSERT_NE(item.Name, nullptr);
  EXPECT_STREQ(item.Name, "X");
  bfhost::ReleaseBlock(item.Name);
  f->Close(&state);
}

}  // namespace
