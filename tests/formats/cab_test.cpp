// CAB on hand-laid cabinets: the header tests, entry names and attributes,
// and the count that ends the walk.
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
using bftest::Item;
using bftest::Layout;

constexpr u16 kDate = 0x3D91, kTime = 0xA54A;  // 2010-12-17 20:42:20
// The date word is the high half, so the listing must show 0x3D91A54A although a cabinet entry
// stores date and time as two separate words.
constexpr u32 kWhen = u32(kDate) << 16 | kTime;

struct Entry {
  std::string name;
  u32 size = 0;
  // Listed has the same default, so an entry added without attributes matches its expected item.
  u16 attrs = 0x20;
};

// A cabinet header, one folder record, then the entries it counts.
class Cab {
 public:
  Cab& Add(const Entry& e) {
    entries_.push_back(e);
    return *this;
  }
  // Only the stored number changes: Files(3) after one Add still lays one entry, and the walk runs
  // off the end looking for the second.
  Cab& Files(u16 n) {  // the header's count, when it should not match
    files_ = n;
    return *this;
  }
  // Replaces the stored total while the bytes laid stay as they are, so a case can claim a cabinet
  // longer or shorter than the file.
  Cab& Size(u32 v) {
    size_ = v;
    return *this;
  }
  // The first-entry offset; with `gap` the bytes up to it are laid as zeros
  // and the entries follow there, else only the field changes.
  Cab& First(u32 v, bool gap = true) {
    // Pass gap as false for huge offsets, or the conversion would lay that many zeros.
    first_ = v;
    gap_ = gap;
    return *this;
  }
  Cab& Major(u8 v) {
    major_ = v;
    return *this;
  }
  Cab& Folders(u16 v) {
    folders_ = v;
    return *this;
  }
  // Nothing is laid until this conversion, so the setters may be called in any order, before or
  // after Add.
  operator Bytes() const {
    Layout l;
    // The total size stands at byte 8 and is a placeholder until the end of this method; the
    // first-entry offset stands at byte 16 and the major version at byte 25.
    l.Text("MSCF").U32(0).U32(0).U32(0).U32(first_).U32(0).U8(3).U8(major_);
    // These five words bring the header to 36 bytes. Without Files the count is the number of
    // entries added.
    l.U16(folders_).U16(files_.value_or(u16(entries_.size()))).U16(0).U16(0).U16(0);
    l.U32(0).U16(1).U16(0);  // the folder record: data start, blocks, method
    // 44 bytes are laid by now, so First(60) adds 16 zeros. First(36) adds none, and the entries
    // stay at 44 while the field points into the header.
    if (gap_ && l.size() < first_) l.Zeros(first_ - l.size());
    for (const Entry& e : entries_) {
      // 16 fixed bytes, then the name and its NUL: an entry named "A" takes 18 bytes.
      l.U32(e.size).U32(0).U16(0).U16(kDate).U16(kTime).U16(e.attrs).TextZ(e.name);
    }
    // The length is known only once the entries are laid, so the total size is written last. With
    // one entry "A" it is 44 + 18 = 62.
    return l.PokeU32(8, size_.value_or(u32(l.size())));
  }

 private:
  std::vector<Entry> entries_;
  std::optional<u16> files_;
  std::optional<u32> size_;  // the file's length unless set
  // 36 header bytes plus the 8 of the folder record: where the entries start when there is no gap.
  u32 first_ = 44;
  bool gap_ = true;
  u8 major_ = 1;
  u16 folders_ = 1;
};

// The packed size is expected to be 0, since the reader lists none for a cabinet entry.
Item Listed(std::string name, u32 size, u8 attr = 0x20) {
  return {std::move(name), size, 0, kWhen, attr};
}

std::string Name(size_t n) {
  std::string s;
  // Letters run A to Z and start over, so a character lost or doubled inside a long name shifts
  // the rest and breaks the comparison.
  for (size_t i = 0; i < n; ++i) s += char('A' + i % 26);
  return s;
}

// A row holds the description, the file, Detect's answer, the expected items and the code that
// ends the walk. Items listed before damage still count, so rows ending in BadArchive name them
// too. The limits come in pairs with kRefused: major version 31 passes and 32 does not, total size
// 37 passes and 36 does not. A file longer than its total size lists normally; one that is shorter
// ends in BadArchive after its last entry.
const Case kEntries[] = {
    {"a header that counts 0 entries", Cab(), 1, {}, NoMoreItems},
    {"entries follow one another; packed size 0, date high and time low",
     Cab().Add({"README.TXT", 1500}).Add({"zero.dat", 0}), 1,
     {Listed("README.TXT", 1500), Listed("zero.dat", 0)}, NoMoreItems},
    {"a path keeps its backslash whatever the host's delimiter",
     Cab().Add({"dir\\sub\\file.c", 7}), 1, {Listed("dir\\sub\\file.c", 7)}, NoMoreItems},
    {"a name of exactly 100 characters", Cab().Add({Name(100), 1}), 1,
     {Listed(Name(100), 1)}, NoMoreItems},
    {"a name of 101 characters: real cabinets hold names of up to 255 bytes",
     Cab().Add({"A", 1}).Add({Name(101), 1}), 1, {Listed("A", 1), Listed(Name(101), 1)},
     NoMoreItems},
    {"a name of 255 characters, the longest a cabinet holds, and the entry after it",
     Cab().Add({Name(255), 1}).Add({"B", 2}), 1, {Listed(Name(255), 1), Listed("B", 2)},
     NoMoreItems},
    {"a name with no NUL within 256 bytes is damage", Cab().Add({"A", 1}).Add({Name(256), 1}),
     1, {Listed("A", 1)}, BadArchive},
    {"a name that is only its NUL is damage", Cab().Add({"A", 1}).Add({"", 1}), 1,
     {Listed("A", 1)}, BadArchive},
    {"attributes 0x22: the hidden bit is cleared", Cab().Add({"H", 0, 0x22}), 1,
     {Listed("H", 0, 0x20)}, NoMoreItems},
    {"0x80 and 0x40 pass, the high byte goes", Cab().Add({"X", 0, 0x01E1}), 1,
     {Listed("X", 0, 0xE1)}, NoMoreItems},
    {"the first entry where the header says, past a gap",
     Cab().First(60).Add({"A", 2}), 1, {Listed("A", 2)}, NoMoreItems},
    {"more entries counted than stored: the read past the end is damage",
     Cab().Add({"A", 1}).Files(3), 1, {Listed("A", 1)}, BadArchive},
    {"major version 31 is accepted", Cab().Major(31).Add({"A", 1}), 1, {Listed("A", 1)},
     NoMoreItems},
    {"total size 37 is accepted", Cab().Size(37).Add({"A", 1}), 1, {Listed("A", 1)},
     NoMoreItems},
    {"a file shorter than the cabinet's total size was cut: its entries, then damage",
     Cab().Size(500).Add({"A", 1}).Add({"B", 2}), 1, {Listed("A", 1), Listed("B", 2)},
     BadArchive},
    {"a cabinet of 0 entries shorter than its total size: damage", Cab().Size(500), 1, {},
     BadArchive},
};

TEST(Cab, Lists) {
  for (const Case& c : kEntries) ExpectListing("CAB", c);
}

TEST(Cab, NameCutByTheEndOfTheFileIsDamage) {
  Bytes b = Cab().Add({"A", 1}).Add({"LONGNAME.TXT", 1});
  // The full file is 44 + 18 + 29 = 91 bytes. Cut to 86 it ends after "LONGNAME", while the header
  // still claims 91 bytes and two entries.
  b.resize(b.size() - 5);  // the NUL and the last four characters
  ExpectListing("CAB", {"the file ends inside a name", b, 1, {Listed("A", 1)}, BadArchive});
}

TEST(Cab, ListsAtTheOffsetItIsGiven) {
  const Bytes cab = Cab().Add({"A.TXT", 3});
  Bytes file(50, 0x90);
  // The header now starts at 50 and its first-entry field still says 44, so the reader has to look
  // for the entry at 94.
  file.insert(file.end(), cab.begin(), cab.end());
  bftest::ListOptions at50;
  at50.offset = 50;
  ExpectListing("CAB", {"the first entry is counted from the header, not the file",
                        file, 1, {Listed("A.TXT", 3)}, NoMoreItems, at50});
}

// Refusal means that Detect answers 0, so no items and no end code are expected. The rows spoil
// one header field at a time or lay a file without a full, signed header.
const Case kRefused[] = {
    {"first-entry offset 36 lies inside the header", Cab().First(36).Add({"A", 1}), 0, {}, 0},
    {"first-entry offset 65535", Cab().First(65535, false), 0, {}, 0},
    {"first-entry offset with the top bit set (compared signed)",
     Cab().First(0x80000040u, false), 0, {}, 0},
    {"major version 0", Cab().Major(0).Add({"A", 1}), 0, {}, 0},
    {"major version 32", Cab().Major(32).Add({"A", 1}), 0, {}, 0},
    {"no folders", Cab().Folders(0).Add({"A", 1}), 0, {}, 0},
    {"total size 36", Cab().Size(36).Add({"A", 1}), 0, {}, 0},
    {"total size with the top bit set (compared signed)", Cab().Size(0x80000100u), 0, {}, 0},
    {"a header cut short is not a cabinet", Layout().Text("MSCF").Zeros(20), 0, {}, 0},
    {"no signature", Layout().Text("MSCG").Zeros(40), 0, {}, 0},
};

TEST(Cab, RefusesBadHeaders) {
  for (const Case& c : kRefused) ExpectListing("CAB", c);
}

// Detect driven alone: the record appears once "MSCF" was read, and the
// file is back at the offset whatever the answer.
struct DetectCase {
  const char* why;
  Bytes file;
  i32 offset;
  i32 answer;
  // Whether Detect fills the state slot, which is separate from its answer: a refused file can
  // still leave a record to release.
  bool stored;
};

// First-entry offset 37 is the lowest accepted, next to the refused 36 in kRefused. The rows that
// answer 0 differ in whether the four signature bytes were there.
const DetectCase kDetect[] = {
    {"a good header", Cab(), 0, 1, true},
    {"first-entry offset 37, one byte past the header, is accepted", Cab().First(37, false),
     0, 1, true},
    {"a good header at offset 9", Layout().Zeros(9).Append(Cab()), 9, 1, true},
    {"a failed header test after the signature keeps the record", Cab().Folders(0), 0, 0,
     true},
    {"a short header after the signature keeps the record", Layout().Text("MSCF").Zeros(4), 0,
     0, true},
    {"no signature: nothing allocated", Layout().Text("MSCX").Zeros(40), 0, 0, false},
    {"an empty file: nothing allocated", Bytes{}, 0, 0, false},
};

TEST(Cab, DetectStoresTheRecordOnceTheSignatureIsSeen) {
  const bfhost::Format* f = bfhost::Module::Linked().find("CAB");
  ASSERT_NE(f, nullptr);
  for (const DetectCase& c : kDetect) {
    SCOPED_TRACE(c.why);
    bfhost::Handle h(bfhost::FileData::FromBytes(c.file));
    // Read after the handle is made, so that only the work of Detect and Close lies between the
    // two counts.
    const int64_t before = bfhost::ThreadLiveBlocks();
    void* state = nullptr;
    EXPECT_EQ(f->Detect(&state, "TEST.CAB", c.offset, h.id()), c.answer);
    EXPECT_EQ(state != nullptr, c.stored);
    EXPECT_EQ(bfhost::HandlePosition(h), u32(c.offset)) << "left at the offset";
    // Called whatever the answer was, also with a slot that is still null, because a failed Detect
    // may have stored a record.
    f->Close(&state);
    EXPECT_EQ(state, nullptr) << "Close clears the slot";
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), before) << "Close releases the record";
  }
}

}  // namespace
