// installSHIELD archiver: the signature at the offset, the entry count at
// file position 78 and the catalogue from 82 on, whatever the offset.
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

// The count and the entries keep their file positions, 78 and 82, wherever the signature goes.
// Tests can therefore write their cuts and changes as 82 plus lengths.
class Ins {
 public:
  // The signature at `at`, filler up to 78, the count, then the entries.
  explicit Ins(u32 count, size_t at = 0) {
    b_.Fill(at, 0x11).U8(0x2A).U8(0xAB).U8(0x79).U8(0xD8);
    // The filler shrinks as the signature moves: 74 bytes for offset 0, 64 for offset 10. The
    // offset must not exceed 74, or the unsigned subtraction wraps.
    b_.Fill(78 - b_.size(), 0x22).U32(count);
  }
  // An entry takes 24 bytes plus its name and its trailing block: 25 for "A" without a block. The
  // packed size comes before the unpacked one, the reverse of It.
  Ins& Entry(std::string_view name, u32 packed, u32 unpacked, std::string_view trailing = "") {
    b_.U32(0xEEEEEEEE).U32(packed).U32(unpacked).Fill(8, 0xEE);
    // Both lengths are two bytes wide, which leaves room for the 302-byte name used below. The
    // name starts 22 bytes into the entry, and the length of the trailing block follows the name
    // directly.
    b_.U16(u32(name.size())).Text(name).U16(u32(trailing.size())).Text(trailing);
    return *this;
  }
  Ins& Raw(std::string_view bytes) {
    b_.Text(bytes);
    return *this;
  }
  Ins& PokeU16(size_t at, u32 v) {
    b_.PokeU16(at, v);
    return *this;
  }
  Ins& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  size_t size() const { return b_.size(); }
  // The conversion lets a chain of calls stand directly where a Case expects its bytes.
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

// The unpacked size comes first here, so Entry("ONE", 1, 2) is expected as It("ONE", 2, 1). Date
// and attributes are expected as 0.
bftest::Item It(std::string name, u32 size, u32 packed) {
  return {std::move(name), size, packed, 0, 0};
}

bftest::ListOptions At(i32 offset) {
  bftest::ListOptions o;
  o.offset = offset;
  return o;
}

TEST(Ins, Recognition) {
  // The count 0xFFFFFFFF is -1 when taken as signed, so the entry behind it is not listed. Cutting
  // at 80 leaves two zero bytes of the count; a short read must still end as damage and not pass
  // for a count of 0.
  const Case kCases[] = {
      {"count 0: recognised, nothing listed", Ins(0), 1, {}, NoMoreItems},
      {"a negative count lists nothing", Ins(0xFFFFFFFF).Entry("A", 1, 1), 1, {}, NoMoreItems},
      {"another signature", Bytes(Layout().U32(0xD879AB2B).Zeros(80)), 0, {}, 0},
      {"cut before its count: damaged, not an empty catalogue",
       Bytes(Layout().U8(0x2A).U8(0xAB).U8(0x79).U8(0xD8)), 1, {}, BadArchive},
      {"count 0 in a file cut inside the count", Ins(0).Truncate(80), 1, {}, BadArchive},
  };
  for (const Case& c : kCases) ExpectListing("INS", c);
}

TEST(Ins, Catalogue) {
  const std::string longName(300, 'L');
  // Entry TWO is whole but lies beyond a count of 1, so it must stay unlisted. The long name ends
  // in "/x" to show that a slash is kept too.
  const Case kCases[] = {
      {"entries follow one another; trailing blocks of 0 and 5 bytes",
       Ins(3).Entry("SETUP.EXE", 1000, 2500, "12345").Entry("DATA\\A.DLL", 7, 9).Entry(
           "LAST", 0, 0),
       1, {It("SETUP.EXE", 2500, 1000), It("DATA\\A.DLL", 9, 7), It("LAST", 0, 0)},
       NoMoreItems},
      {"the count ends the walk, not the file", Ins(1).Entry("ONE", 1, 2).Entry("TWO", 3, 4), 1,
       {It("ONE", 2, 1)}, NoMoreItems},
      {"an empty name is an empty text, not nil", Ins(2).Entry("", 1, 2).Entry("B", 3, 4), 1,
       {It("", 2, 1), It("B", 4, 3)}, NoMoreItems},
      {"names are kept as stored and not cut at 255", Ins(1).Entry(longName + "/x", 5, 6), 1,
       {It(longName + "/x", 6, 5)}, NoMoreItems},
      {"an archive at an offset: count at 78 and catalogue at 82 all the same",
       Ins(1, 10).Entry("AT82", 1, 2), 1, {It("AT82", 2, 1)}, NoMoreItems, At(10)},
  };
  for (const Case& c : kCases) ExpectListing("INS", c);
}

TEST(Ins, DamagedCatalogues) {
  // The first entry, "A", takes 25 bytes. In the second, 22 + 3 keeps three letters of LONGNAME,
  // and 23 is where the block length of "B" lies, raised from 3 to 50. Cutting at 82 + 24 leaves
  // one of the two length bytes.
  const Case kCases[] = {
      {"fewer entries than counted", Ins(3).Entry("A", 1, 1).Entry("B", 2, 2), 1,
       {It("A", 1, 1), It("B", 2, 2)}, BadArchive},
      {"a name cut by the end of the file",
       Ins(2).Entry("A", 1, 1).Entry("LONGNAME", 2, 2).Truncate(82 + 25 + 22 + 3), 1,
       {It("A", 1, 1)}, BadArchive},
      {"a trailing block that runs past the end of the file",
       Ins(2).Entry("A", 1, 1).Entry("B", 2, 2, "xyz").PokeU16(82 + 25 + 23, 50), 1,
       {It("A", 1, 1)}, BadArchive},
      {"a trailing block length cut in half", Ins(1).Entry("A", 1, 1).Truncate(82 + 24), 1, {},
       BadArchive},
  };
  for (const Case& c : kCases) ExpectListing("INS", c);
}

// BadArchive after the name text was allocated: the module releases it and
// hands back no Name.
TEST(Ins, BadArchiveLeavesNoName) {
  const bfhost::Format* f = bfhost::Module::Linked().find("INS");
  ASSERT_NE(f, nullptr);
  // Each file fails at a later step after the name's length is known. NAME ends at 22 + 4 = 26, so
  // the second file announces 9 trailing bytes where 2 exist, and the third keeps one byte of the
  // length.
  const Bytes kCases[] = {
      Ins(1).Entry("LONGNAME", 2, 2).Truncate(82 + 22 + 3),       // name read fails
      Ins(1).Entry("NAME", 2, 2, "xy").PokeU16(82 + 26, 9),      // trailing block seek fails
      Ins(1).Entry("NAME", 2, 2).Truncate(82 + 26 + 1),           // trailing length read fails
  };
  for (const Bytes& file : kCases) {
    // The count is taken before Detect, which may allocate the state. The comparison therefore has
    // to wait until Close has run.
    const int64_t before = bfhost::ThreadLiveBlocks();
    bfhost::Handle h(bfhost::FileData::FromBytes(file));
    void* state = nullptr;
    ASSERT_EQ(f->Detect(&state, "X.INS", 0, h.id()), 1);
    tArcItem item{};
    EXPECT_EQ(f->GetItem(state, &item, h.id()), BadArchive);
    EXPECT_EQ(item.Name, nullptr);
    f->Close(&state);
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), before) << "the name text was not released";
  }
}

TEST(Ins, AttrAndDateTimeAreZero) {
  const bfhost::Format* f = bfhost::Module::Linked().find("INS");
  ASSERT_NE(f, nullptr);
  bfhost::Handle h(bfhost::FileData::FromBytes(Ins(1).Entry("A", 1, 2)));
  void* state = nullptr;
  ASSERT_EQ(f->Detect(&state, "X.INS", 0, h.id()), 1);
  tArcItem item{};
  // The fields start with values other than 0, so a zero afterwards shows that GetItem wrote it.
  // Reserved works the other way round: its value must survive.
  item.Attr = 0xFF;
  item.DateTime = 0x12345678;
  item.Reserved = 0xCAFE;
  ASSERT_EQ(f->GetItem(state, &item, h.id()), ItemOk);
  EXPECT_EQ(item.Attr, 0);
  EXPECT_EQ(item.DateTime, 0u);
  EXPECT_EQ(item.Reserved, 0xCAFEu);
  EXPECT_EQ(bfhost::HandlePosition(h), 82u + 25u) << "left at the next entry";
  // After ItemOk the name belongs to the caller, who has to release it.
  bfhost::ReleaseBlock(item.Name);
  f->Close(&state);
}

}  // namespace
