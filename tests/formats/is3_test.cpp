// InstallShield v3: a header pointing at a directory table and a file table;
// each file names its directory by index, the table walked from its start.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// Lays out the 55-byte header, the directory table and the file table (in
// that order unless the directory table is asked to come last).
class Is3 {
 public:
  // The lead goes before the header but is not counted in the table positions, so a case with
  // "OFFSET!" has to pass offset 7 to the host.
  explicit Is3(std::string_view lead = "") : lead_(lead) {}
  // A directory entry; `length` overrides the entry length (6 + D + 2 pad),
  // padded up to it when longer.
  Is3& Dir(std::string_view name, std::optional<u32> length = {}) {
    // An entry is known by its place: the first call makes index 0, the next index 1. File refers
    // to these numbers.
    dirs_.push_back({std::string(name), length});
    return *this;
  }
  Is3& File(u32 dir, std::string_view name, u32 size, u32 packed, u32 date = 0x2A43,
            u32 time = 0x20A3) {
    files_.push_back({dir, std::string(name), size, packed, date, time});
    return *this;
  }
  Is3& Count(u32 raw) {  // the 4 bytes at 12
    // The value replaces the real number of files and may disagree with it, as when a count of 2
    // stands over one file.
    count_ = raw;
    return *this;
  }
  // With the directory table at the end, a walk or a cut past its last entry meets the end of the
  // file. In the usual order the walk would run on into the file table and read its bytes as an
  // entry.
  Is3& DirTableLast() {
    dirLast_ = true;
    return *this;
  }
  // The bytes are laid out here and not in the calls above, so Count and DirTableLast may stand
  // anywhere in the chain.
  operator Bytes() const {
    Layout dirs, files;
    for (const auto& d : dirs_) {
      // The natural length is 6 bytes of fields plus the name, and the default adds 2 of padding:
      // "SUB" gives 11. The stored length may be 0, yet the entry still takes up its natural
      // bytes.
      const u32 natural = 6 + u32(d.name.size()), len = d.length.value_or(natural + 2);
      dirs.U16(0xBEEF).U16(len).U16(u32(d.name.size())).Text(d.name);
      // The test keeps the unsigned subtraction from wrapping when the stored length is below the
      // natural one. "X" with length 40 gets 33 bytes of padding.
      dirs.Fill(len > natural ? len - natural : 0, 0xAA);
    }
    for (const auto& f : files_) {
      // An entry has 30 bytes up to its name, the last of them the one-byte name length, and 13
      // after it. The filler values differ from the data so that a field read from the wrong place
      // shows up.
      files.U8(0x77).U16(f.dir).U32(f.size).U32(f.packed).U32(0xEEEEEEEE);
      files.U16(f.date).U16(f.time).Fill(10, 0xEE).U8(u32(f.name.size())).Text(f.name);
      files.Fill(13, 0xEE);
    }
    // Positions count from the signature. The header is 4 + 8 + 4 + 25 + 4 + 6 + 4 = 55 bytes, so
    // the first table starts at 55 and the other right behind it.
    const u32 first = 55, second = first + u32((dirLast_ ? files : dirs).size());
    Layout b;
    b.Text(lead_).U8(0x13).U8(0x5D).U8(0x65).U8(0x8C).Fill(8, 0x33);
    b.U32(count_.value_or(u32(files_.size()))).Fill(25, 0x44);
    // The directory table's position is stored at 41 and the file table's at 51. Both follow the
    // chosen order, which has to agree with the appends below.
    b.U32(dirLast_ ? second : first).Fill(6, 0x55).U32(dirLast_ ? first : second);
    if (dirLast_) b.Append(files).Append(dirs);
    else b.Append(dirs).Append(files);
    return b;
  }

 private:
  struct D {
    std::string name;
    std::optional<u32> length;
  };
  struct F {
    u32 dir;
    std::string name;
    u32 size, packed, date, time;
  };
  std::string lead_;
  std::vector<D> dirs_;
  std::vector<F> files_;
  // Left empty, the count is the number of files added. An optional is needed because 0 is itself
  // a count that a case sets.
  std::optional<u32> count_;
  bool dirLast_ = false;
};

// The file stores the date before the time, so the four bytes read as one little-endian value give
// 0x20A32A43. The halves have to change places to give this value.
constexpr u32 kDefaultDateTime = 0x2A4320A3;  // date 0x2A43 high, time 0x20A3 low

bftest::Item It(std::string name, u32 size, u32 packed, u32 dt = kDefaultDateTime) {
  return {std::move(name), size, packed, dt, 0};
}

bftest::ListOptions Opt(char delimiter, i32 offset = 0) {
  bftest::ListOptions o;
  o.delimiter = delimiter;
  o.offset = offset;
  return o;
}

// The argument is a copy, so the caller's bytes stay whole. n must not exceed the size, or the
// unsigned subtraction wraps.
Bytes Cut(Bytes b, size_t n) {  // drops the last n bytes
  b.resize(b.size() - n);
  return b;
}

TEST(Is3, Recognition) {
  // The last case keeps 45 bytes: the count of 0 at 12 and the directory position at 41 are there,
  // the file position at 51 is not. A count of 0 must not hide the cut.
  const Case kCases[] = {
      {"file count 0: recognised, nothing listed", Is3().Dir("").File(0, "A", 1, 1).Count(0), 1,
       {}, NoMoreItems},
      {"another signature",
       Bytes(Layout().U8(0x13).U8(0x5D).U8(0x65).U8(0x8D).Zeros(60)), 0, {}, 0},
      {"the signature alone: recognised, damaged rather than empty",
       Bytes(Layout().U8(0x13).U8(0x5D).U8(0x65).U8(0x8C)), 1, {}, BadArchive},
      {"a header cut after a count of 0: damaged rather than empty",
       Bytes(Layout().Append(Is3().Count(0)).Truncate(45)), 1, {}, BadArchive},
  };
  for (const Case& c : kCases) ExpectListing("IS3", c);
}

TEST(Is3, Names) {
  // Joined by a delimiter, the two make a path of 401 characters, well past 255, while each still
  // fits the one-byte length of a file name.
  const std::string longDir(200, 'D'), longName(200, 'N');
  // The zero-length cases follow from walking the table by the stored lengths. With lengths 8 and
  // 0, index 1 is reached after 8 bytes, and a further step adds nothing, so indexes 2 and 3 land
  // on SUB again and X is not reached.
  const Case kCases[] = {
      {"directory entry 0 with an empty name: the file name alone; the directory name as"
       " stored, then the host's delimiter",
       Is3().Dir("").Dir("SETUP\\DATA").File(0, "SETUP.EXE", 10, 5).File(1, "A.DLL", 20, 8),
       1, {It("SETUP.EXE", 10, 5), It("SETUP\\DATA\\A.DLL", 20, 8)}, NoMoreItems,
       Opt('\\')},
      {"the stored directory name is not translated",
       Is3().Dir("").Dir("SETUP\\DATA").File(1, "A.DLL", 20, 8), 1,
       {It("SETUP\\DATA/A.DLL", 20, 8)}, NoMoreItems, Opt('/')},
      {"an empty name in the top directory is an empty text, not nil",
       Is3().Dir("").File(0, "", 1, 1).File(0, "B", 2, 2), 1, {It("", 1, 1), It("B", 2, 2)},
       NoMoreItems, Opt('/')},
      {"an empty name in a named directory", Is3().Dir("").Dir("SUB").File(1, "", 1, 1), 1,
       {It("SUB/", 1, 1)}, NoMoreItems, Opt('/')},
      {"names are not cut at 255 characters", Is3().Dir("").Dir(longDir).File(1, longName, 1, 1),
       1, {It(longDir + "/" + longName, 1, 1)}, NoMoreItems, Opt('/')},
      {"directory indexes in any order find their entries",
       Is3().Dir("").Dir("ONE").Dir("TWO").File(2, "C", 3, 3).File(0, "A", 1, 1).File(
           1, "B", 2, 2).File(2, "D", 4, 4),
       1, {It("TWO/C", 3, 3), It("A", 1, 1), It("ONE/B", 2, 2), It("TWO/D", 4, 4)},
       NoMoreItems, Opt('/')},
      {"a table of 300 directories, visited far, near and far again",
       [] {
         Is3 a;
         a.Dir("");
         // Entry 0 has the empty name, so counting from 1 makes the number in a name equal its
         // index.
         for (int i = 1; i < 300; ++i) a.Dir("D" + std::to_string(i));
         // The visits go to 299, back to 3 and forward to 150, so a position kept from the
         // previous file would be wrong for the second one.
         return Bytes(a.File(299, "F", 1, 1).File(3, "G", 2, 2).File(150, "H", 3, 3));
       }(),
       1, {It("D299/F", 1, 1), It("D3/G", 2, 2), It("D150/H", 3, 3)}, NoMoreItems, Opt('/')},
      {"an entry length of 0 reads the same entry again: entry 1 is entry 0",
       Is3().Dir("", 0).Dir("SUB").File(0, "A", 1, 1).File(1, "B", 2, 2), 1,
       {It("A", 1, 1), It("B", 2, 2)}, NoMoreItems, Opt('/')},
      {"an entry length of 0 further on: entries 2 and 3 are entry 1",
       Is3().Dir("").Dir("SUB", 0).Dir("X").File(2, "B", 2, 2).File(3, "C", 3, 3).File(0, "D", 4, 4),
       1, {It("SUB/B", 2, 2), It("SUB/C", 3, 3), It("D", 4, 4)}, NoMoreItems, Opt('/')},
      {"directory entries longer than their names",
       Is3().Dir("").Dir("X", 40).Dir("Y").File(2, "F", 1, 1), 1, {It("Y/F", 1, 1)},
       NoMoreItems, Opt('/')},
      {"header positions count from the archive start",
       Is3("OFFSET!").Dir("").Dir("D").File(1, "F", 1, 2), 1, {It("D/F", 1, 2)}, NoMoreItems,
       Opt('/', 7)},
  };
  for (const Case& c : kCases) ExpectListing("IS3", c);
}

TEST(Is3, CountAndDates) {
  // 0x00010003 is stored as 03 00 01 00, and its low 16 bits are 3, so the fourth file stays
  // unlisted. In the second case date 0x1E21 and time 0x6000 join to 0x1E216000.
  const Case kCases[] = {
      {"only the low 16 bits of the count: 03 00 01 00 gives 3 items",
       Is3().Dir("").File(0, "A", 1, 1).File(0, "B", 2, 2).File(0, "C", 3, 3).File(
           0, "D", 4, 4).Count(0x00010003),
       1, {It("A", 1, 1), It("B", 2, 2), It("C", 3, 3)}, NoMoreItems, Opt('/')},
      {"date first, time second: the halves are exchanged",
       Is3().Dir("").File(0, "A", 1, 1, 0x1E21, 0x6000), 1, {It("A", 1, 1, 0x1E216000)},
       NoMoreItems, Opt('/')},
  };
  for (const Case& c : kCases) ExpectListing("IS3", c);
}

TEST(Is3, DamagedTables) {
  // Index 2 in a table of two entries steps past both and stands at the end of the file, because
  // that table comes last. In the cut cases 2 + 4 drops the padding and the letters NAME, and 13 +
  // 4 drops the bytes after a file name and the same letters.
  const Case kCases[] = {
      {"more files counted than the table holds", Is3().Dir("").File(0, "A", 1, 1).Count(2), 1,
       {It("A", 1, 1)}, BadArchive, Opt('/')},
      {"a directory index past the table's end walks off the end of the file",
       Is3().Dir("").Dir("SUB").File(0, "A", 1, 1).File(2, "B", 2, 2).DirTableLast(), 1,
       {It("A", 1, 1)}, BadArchive, Opt('/')},
      {"a directory name cut by the end of the file",
       Cut(Is3().Dir("").Dir("LONGNAME").File(1, "A", 1, 1).DirTableLast(), 2 + 4), 1, {},
       BadArchive, Opt('/')},
      {"a file name cut by the end of the file",
       Cut(Is3().Dir("").File(0, "B", 1, 1).File(0, "LONGNAME", 1, 1), 13 + 4), 1,
       {It("B", 1, 1)}, BadArchive, Opt('/')},
  };
  for (const Case& c : kCases) ExpectListing("IS3", c);
}

const bfhost::Format& Reader() {
  const bfhost::Format* f = bfhost::Module::Linked().find("IS3");
  // This is an EXPECT because an ASSERT returns without a value and can stand only in a void
  // function.
  EXPECT_NE(f, nullptr);
  return *f;
}

// BadArchive after the name text was allocated: the module releases it and
// hands back no Name.
TEST(Is3, BadArchiveLeavesNoName) {
  const Bytes dirNameCut =  // the padding and 4 name bytes dropped
      Cut(Is3().Dir("").Dir("LONGNAME").File(1, "A", 1, 1).DirTableLast(), 2 + 4);
  // Here the directory name is empty and whole, so the failure comes from reading the file name.
  // The file above fails earlier, in the directory name.
  const Bytes fileNameCut = Cut(Is3().Dir("").File(0, "LONGNAME", 1, 1), 13 + 4);
  for (const Bytes& file : {dirNameCut, fileNameCut}) {
    const int64_t before = bfhost::ThreadLiveBlocks();
    {
      // The handle lives in the inner block, so both it and the state are gone before the blocks
      // are counted again.
      bfhost::Handle h(bfhost::FileData::FromBytes(file));
      void* state = nullptr;
      ASSERT_EQ(Reader().Detect(&state, "X.Z", 0, h.id()), 1);
      tArcItem item{};
      EXPECT_EQ(Reader().GetItem(state, &item, h.id()), BadArchive);
      // The item starts zeroed, so a pointer here could come only from GetItem, and it would point
      // to text the module has to release itself.
      EXPECT_EQ(item.Name, nullptr);
      Reader().Close(&state);
    }
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), before) << "the name text was not released";
  }
}

TEST(Is3, AttrClearedAndEachItemLeavesTheFileAtTheNextEntry) {
  const Bytes file = Is3().Dir("").Dir("SUB").File(1, "AB", 1, 2).File(0, "C", 3, 4);
  bfhost::Handle h(bfhost::FileData::FromBytes(file));
  void* state = nullptr;
  ASSERT_EQ(Reader().Detect(&state, "X.Z", 0, h.id()), 1);
  // The table starts at 55 + 8 + 11 = 74, behind the entries for the empty name and SUB.
  const u32 fileTable = 55 + (6 + 0 + 2) + (6 + 3 + 2);
  // Detect already leaves the file at the first entry, so GetItem can begin reading there.
  EXPECT_EQ(bfhost::HandlePosition(h), fileTable);
  tArcItem item{};
  item.Attr = 0xFF;
  item.Reserved = 0xCAFE;
  ASSERT_EQ(Reader().GetItem(state, &item, h.id()), ItemOk);
  EXPECT_EQ(item.Attr, 0);
  EXPECT_EQ(item.Reserved, 0xCAFEu);
  // The entry for "AB" takes 30 + 2 + 13 = 45 bytes, which gives 119. GetItem has to return here
  // after looking up SUB in the directory table, or the next call would start in the wrong place.
  EXPECT_EQ(bfhost::HandlePosition(h), fileTable + 30 + 2 + 13);
  bfhost::ReleaseBlock(item.Name);
  Reader().Close(&state);
}

}  // namespace
