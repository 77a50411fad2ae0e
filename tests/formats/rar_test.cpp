// RAR on hand-laid archives: both layouts, the block walk, names and
// directories, and the walks that must end on damaged input.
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
using bftest::Item;
using bftest::Layout;
using bftest::ListOptions;

// In the packed form the high half 0x3EDA holds the date: 31 years after 1980, month 6, day 26.
// The low half 0x76B7 holds hour 14, minute 53 and 23 two-second steps, which gives second 46. An
// odd second could not be stored this way.
constexpr u32 kWhen = 0x3EDA76B7;  // 2011-06-26 14:53:46
// Values of the type byte, which stands at offset 2 of a block, behind a 16-bit field that these
// builders leave at zero.
constexpr u8 kMain = 0x73, kFile = 0x74, kEnd = 0x7B;

// One file header of the block layout; defaults are those of a DOS-made file.
struct Head {
  std::string name;
  // Serves both as the stored field and as the number of zero bytes laid behind the header, unless
  // data is false.
  u32 packed = 0;
  u32 unpacked = 0;
  u16 flags = 0x8000;  // real file headers carry it; for them it is not an added size
  u8 host = 2;
  // What marks a directory depends on host: bit 0x10 for the DOS-like ones, mode bit 0x4000 for
  // host 3. The default has neither bit, so an entry is a plain file.
  u32 attrs = 0x20;
  // Changes just the stored field, not the bytes laid. A case that gives a larger size has to add
  // the padding itself with Raw.
  std::optional<u32> headSize;  // default 32 + the name's bytes
  std::optional<u32> nameLen;   // default the name's bytes
  // False keeps the stored packed size but lays no data, so the next block position falls behind
  // the end of the file.
  bool data = true;             // lay the packed bytes after the header
};

// The block layout: marker, main header, then blocks.
class Rar : public bftest::LayoutBuilder<Rar> {
 public:
  // The marker takes 7 bytes and the main header's common part another 7, so zeros fill the rest
  // up to mainSize. With the default of 13, the first block starts at offset 20, which is the base
  // of the Cut positions in the cases below.
  explicit Rar(u32 mainSize = 13) {
    l_.Text("Rar!").U8(0x1A).U8(0x07).U8(0x00);
    l_.U16(0).U8(kMain).U16(0).U16(mainSize).Zeros(mainSize > 7 ? mainSize - 7 : 6);
  }
  // The fixed part is 7 bytes of common header, 19 bytes from the packed size to the method, and 6
  // for name length and attributes: 32 in all. The name follows at once, so a one-letter name
  // makes a header of 33 bytes. The data is not counted in the header size.
  Rar& File(const Head& h) {
    const u32 len = h.nameLen.value_or(u32(h.name.size()));
    l_.U16(0).U8(kFile).U16(h.flags).U16(h.headSize.value_or(32 + u32(h.name.size())));
    l_.U32(h.packed).U32(h.unpacked).U8(h.host).U32(0).U32(kWhen).U8(29).U8(0x30);
    l_.U16(len).U32(h.attrs).Text(h.name);
    if (h.data) l_.Zeros(h.packed);
    return *this;
  }
  // A block that is not a file header; `added` is laid only with flag 0x8000.
  Rar& Block(u8 type, u16 flags, u16 headSize, u32 added = 0) {
    // headSize is written as given. A block with an added size must count that field's 4 bytes
    // itself, hence the 11 (7 + 4) in the cases.
    l_.U16(0).U8(type).U16(flags).U16(headSize);
    if (flags & 0x8000) l_.U32(added);
    return *this;
  }
  // The smallest block, just the 7 common bytes. It carries no 0x8000 flag, so no added size
  // follows.
  Rar& End() { return Block(kEnd, 0x4000, 7); }
  // Lays bytes outside any header: padding that a header size covers, data for an added size, or a
  // tail behind the end block.
  Rar& Raw(const Bytes& b) {
    l_.Append(b);
    return *this;
  }

};

// Both builders stamp kWhen into each header, so an expected item needs no date of its own.
Item Entry(std::string name, u32 size, u32 packed, u8 attr = 0) {
  return {std::move(name), size, packed, kWhen, attr};
}

// The letters repeat after 26, and a shorter pattern is a prefix of a longer one. Pattern(250)
// therefore equals the first 250 bytes of Pattern(300), and its last letter is 'p' (249 % 26 =
// 15).
std::string Pattern(size_t n) {  // distinct bytes, so a cut shows where it fell
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

ListOptions At(i32 offset) {
  ListOptions o;
  o.offset = offset;
  return o;
}

ListOptions Delimiter(char d) {
  ListOptions o;
  o.delimiter = d;
  return o;
}

// The length is passed because the literal holds a NUL; without it the string would stop after
// "abc" and the flag 0x0200 cases would have nothing to cut.
const std::string kNul("abc\0\x12\x34", 6);  // plain name, NUL, encoded form

// A row holds its reason, the bytes, the detection answer, the items and the result that ends the
// walk. In the three-file row, "a" starts at 20 and takes 33 + 3 bytes, so "b" starts at 56; its
// header size 40 covers 33 laid bytes and 7 of padding, so "c" starts at 96. The overflow rows are
// chosen to wrap in 32 bits: 53 + 0xFFFFFFF0 would land on 37, inside the same header, and 11 +
// 0xFFFFFFF5 is exactly 4 GiB, so the walk would stay on the same block forever.
const Case kBlocks[] = {
    {"marker, main header and end block: no items", Rar().End(), 1, {}, NoMoreItems},
    {"a file: sizes and date-time as stored, Attr 0",
     Rar().File({.name = "test.txt", .packed = 5, .unpacked = 20}).End(), 1,
     {Entry("test.txt", 20, 5)}, NoMoreItems},
    {"each next block at start + header size + packed size",
     Rar().File({.name = "a", .packed = 3, .unpacked = 3})
         .File({.name = "b", .packed = 0, .unpacked = 0, .headSize = 40})
         .Raw(Bytes(7, 0xEE))
         .File({.name = "c", .packed = 9, .unpacked = 1})
         .End(),
     1, {Entry("a", 3, 3), Entry("b", 0, 0), Entry("c", 1, 9)}, NoMoreItems},
    {"a main header of 20 bytes: the walk starts behind it",
     Rar(20).File({.name = "x", .unpacked = 1}).End(), 1, {Entry("x", 1, 0)}, NoMoreItems},
    {"a block of header size 0 is skipped as 7 bytes",
     Rar().Block(0x7A, 0, 0).File({.name = "x"}).End(), 1, {Entry("x", 0, 0)}, NoMoreItems},
    {"flag 0x8000 on another block: its added size is skipped too",
     Rar().Block(0x7A, 0x8000, 11, 5).Raw(Bytes(5, 0x74)).File({.name = "x"}).End(), 1,
     {Entry("x", 0, 0)}, NoMoreItems},
    {"name length 300: the first 250 bytes; the header size skips the rest",
     Rar().File({.name = Pattern(300), .unpacked = 1}).End(), 1,
     {Entry(Pattern(250), 1, 0)}, NoMoreItems},
    {"flag 0x0200: the name ends at its NUL (a directory shows the cut)",
     Rar().File({.name = kNul, .flags = 0x8200, .attrs = 0x10}).End(), 1,
     {Entry("abc/", 0, 0)}, NoMoreItems},
    {"no flag 0x0200: the NUL stays in the name, so the delimiter lands behind it",
     Rar().File({.name = kNul, .attrs = 0x10}).End(), 1, {Entry("abc", 0, 0)}, NoMoreItems},
    {"dots in front of backslashes go; other dots and the separators stay",
     Rar().File({.name = "..\\..\\name"})
         .File({.name = "dir\\..\\file"})
         .File({.name = "a.b.\\c..d."})
         .File({.name = "...\\x"})
         .End(),
     1, {Entry("\\\\name", 0, 0), Entry("dir\\\\file", 0, 0), Entry("a.b\\c..d.", 0, 0),
         Entry("\\x", 0, 0)},
     NoMoreItems},
    {"Unix directory (host 3, mode bit 0x4000) gets the delimiter",
     Rar().File({.name = "sub", .host = 3, .attrs = 0x41ED}).End(), 1, {Entry("sub/", 0, 0)},
     NoMoreItems},
    {"Unix file whose mode has 0x10 but not 0x4000: no delimiter",
     Rar().File({.name = "f", .host = 3, .attrs = 0x81B4}).End(), 1, {Entry("f", 0, 0)},
     NoMoreItems},
    {"DOS entry with 0x4000 but not 0x10: no delimiter",
     Rar().File({.name = "f", .host = 0, .attrs = 0x4020}).End(), 1, {Entry("f", 0, 0)},
     NoMoreItems},
    {"encrypted file (flag 0x0004): Attr 2; a directory keeps Attr 0",
     Rar().File({.name = "s", .packed = 16, .unpacked = 3, .flags = 0x8004})
         .File({.name = "d", .attrs = 0x10})
         .End(),
     1, {Entry("s", 3, 16, 2), Entry("d/", 0, 0)}, NoMoreItems},
    {"seven zero bytes after the end block: one more block of size 7",
     Rar().End().Raw(Bytes(7, 0)), 1, {}, NoMoreItems},
    {"three bytes after the end block: the block header read fails",
     Rar().File({.name = "x"}).End().Raw(Bytes(3, 0)), 1, {Entry("x", 0, 0)}, BadArchive},
    {"packed data cut short: listed, then the seek past the end is damage",
     Rar().File({.name = "big", .packed = 1000, .unpacked = 2000, .data = false}), 1,
     {Entry("big", 2000, 1000)}, BadArchive},
    {"the file ends inside a file header's fixed part",
     Rar().File({.name = "x"}).End().Cut(20 + 20), 1, {}, BadArchive},
    {"the file ends inside a name: damaged, no item",
     Rar().File({.name = "name.txt"}).Cut(20 + 32 + 4), 1, {}, BadArchive},
    {"header size 0 and packed size 0 would read the same header again: damage",
     Rar().File({.name = "x", .headSize = 0}).End(), 1, {}, BadArchive},
    {"a packed size that carries the next block past 4 GiB: damage, no item",
     Rar().File({.name = "x", .packed = 0xFFFFFFF0, .data = false}), 1, {}, BadArchive},
    {"an added size that carries the skip past 4 GiB: damage",
     Rar().File({.name = "x"}).Block(0x7A, 0x8000, 11, 0xFFFFFFF5), 1, {Entry("x", 0, 0)},
     BadArchive},
};

TEST(Rar, BlockLayoutLists) {
  for (const Case& c : kBlocks) ExpectListing("RAR", c);
}

// Positions in the file shift by the stub's length: the marker lies at 100 and the first file
// header at 120. Both listings use the same bytes, so the offset alone decides between an archive
// and none.
TEST(Rar, ListsAtTheOffsetBehindAStub) {
  const Bytes archive = Rar().File({.name = "x", .unpacked = 7}).End();
  Bytes file(100, 'M');
  file.insert(file.end(), archive.begin(), archive.end());
  ExpectListing("RAR", {"an archive 100 bytes into the file", file, 1, {Entry("x", 7, 0)},
                        NoMoreItems, At(100)});
  ExpectListing("RAR", {"no search: at offset 0 the stub is not an archive", file, 0, {}, 0});
}

// Only the appended character follows the option. The backslash inside the name is kept as stored,
// which the default "/" of the other cases could not tell apart from a conversion.
TEST(Rar, DirectoriesTakeTheHostDelimiter) {
  ExpectListing("RAR", {"a DOS directory with the host's backslash",
                        Rar().File({.name = "dir\\sub", .attrs = 0x10}).End(), 1,
                        {Entry("dir\\sub\\", 0, 0)}, NoMoreItems, Delimiter('\\')});
}

// These rows come close to the marker on purpose. The RAR 5 one differs from it at the seventh
// byte, 1 instead of 0; the next has the full marker but 0x74 where the main header's type byte
// belongs; the third ends one byte short.
const Case kNotRar[] = {
    {"a RAR 5 signature is another format", Layout().Text("Rar!").U8(0x1A).U8(7).U8(1).U8(0)
                                                  .U8(0x33).U8(0x92).Zeros(20),
     0, {}, 0},
    {"the marker followed by a block that is not a main header",
     Layout().Text("Rar!").U8(0x1A).U8(7).U8(0).U16(0).U8(kFile).U16(0).U16(13).Zeros(6), 0,
     {}, 0},
    {"six bytes of the marker", Layout().Text("Rar!").U8(0x1A).U8(7), 0, {}, 0},
    {"a ZIP local header", Layout().Text("PK").U8(3).U8(4).Zeros(26), 0, {}, 0},
};

TEST(Rar, OtherFilesAreNotRecognised) {
  for (const Case& c : kNotRar) ExpectListing("RAR", c);
}

// The old layout: "RE~^", header size, flags, then fixed 21-byte entries.
struct OldHead {
  std::string name;
  u32 packed = 0;
  u32 unpacked = 0;
  // The old entry has one attribute byte, and bit 0x10 in it marks a directory.
  u8 attr = 0x20;
  // Bit 0x04 marks an encrypted entry and bit 0x08 one with a comment. These are bits of a single
  // byte here, not of the 16-bit flags in the block layout.
  u8 flags = 0;
  bool data = true;
};

class OldRar {
 public:
  // Signature, size and flags make 7 bytes, and those are laid whatever headSize says. A smaller
  // value such as 0 or 3 thus points the walk back into the archive header, which some cases rely
  // on.
  explicit OldRar(u32 headSize = 7) {
    l_.Text("RE~^").U16(headSize).U8(0);
    if (headSize > 7) l_.Zeros(headSize - 7);
  }
  // The fields before the name add up to 21 bytes: 16 up to the date-time, then five single bytes.
  // The name's length has one of those bytes, so a name can have 255 characters at most.
  OldRar& File(const OldHead& h) {
    l_.U32(h.packed).U32(h.unpacked).U16(0).U16(21 + u32(h.name.size())).U32(kWhen);
    l_.U8(h.attr).U8(h.flags).U8(2).U8(u8(h.name.size())).U8(1).Text(h.name);
    if (h.data) l_.Zeros(h.packed);
    return *this;
  }
  OldRar& Raw(const Bytes& b) {
    l_.Append(b);
    return *this;
  }
  // Lets a builder chain stand directly where a case or Append takes Bytes. Rar gets the same from
  // its base class.
  operator Bytes() const { return l_; }

 private:
  Layout l_;
};

// This layout has no end block: a walk that lands exactly on the end of the file is finished,
// while a partial header there is damage. In the first row "A.TXT" starts at 7, its name ends at
// 33 and 4 data bytes lead to 37; "B.TXT" ends at 37 + 26 + 2 = 65, the file's length.
const Case kOld[] = {
    {"two files: the first at the header size, each next at name end + packed",
     OldRar().File({.name = "A.TXT", .packed = 4, .unpacked = 9})
         .File({.name = "B.TXT", .packed = 2, .unpacked = 2}),
     1, {Entry("A.TXT", 9, 4), Entry("B.TXT", 2, 2)}, NoMoreItems},
    {"header size 10: three bytes lie between the archive header and the first file",
     OldRar(10).File({.name = "A", .packed = 1, .unpacked = 1}), 1, {Entry("A", 1, 1)},
     NoMoreItems},
    {"name length 0 makes the header bad",
     OldRar().File({.name = "A"}).File({.name = ""}), 1, {Entry("A", 0, 0)}, BadArchive},
    {"a directory gets the delimiter", OldRar().File({.name = "DIR", .attr = 0x10}), 1,
     {Entry("DIR/", 0, 0)}, NoMoreItems},
    {"a 255-byte directory name has no room for the delimiter",
     OldRar().File({.name = Pattern(255), .attr = 0x10}), 1, {Entry(Pattern(255), 0, 0)},
     NoMoreItems},
    {"encrypted (flag 0x04): Attr 2",
     OldRar().File({.name = "S", .packed = 8, .unpacked = 5, .flags = 0x04}), 1,
     {Entry("S", 5, 8, 2)}, NoMoreItems},
    {"a file comment (flag 0x08) leaves the name's place unknown: damage, no item",
     OldRar().File({.name = "A"}).File({.name = "C", .flags = 0x08}), 1, {Entry("A", 0, 0)},
     BadArchive},
    {"names stay as stored: dots before backslashes too",
     OldRar().File({.name = "..\\A.B"}), 1, {Entry("..\\A.B", 0, 0)}, NoMoreItems},
    {"packed data cut short: listed, then the seek past the end is damage",
     OldRar().File({.name = "A", .packed = 500, .unpacked = 9, .data = false}), 1,
     {Entry("A", 9, 500)}, BadArchive},
    {"a packed size that carries the next header past 4 GiB: damage, no item",
     OldRar().File({.name = "A", .packed = 0xFFFFFFF0, .data = false}), 1, {}, BadArchive},
    {"header size 0 at offset 0: the walk starts at 0 and lists nothing",
     OldRar(0).File({.name = "A"}), 1, {}, NoMoreItems},
    {"trailing bytes are read as a header", OldRar().File({.name = "A"}).Raw(Bytes(5, 1)), 1,
     {Entry("A", 0, 0)}, BadArchive},
};

// The tag is the same as for the block layout, so the signature in the bytes picks the layout.
TEST(Rar, OldLayoutLists) {
  for (const Case& c : kOld) ExpectListing("RAR", c);
}

// Detect through the module itself: what it leaves in the state slot and
// where it leaves the file.
struct Detected {
  i32 answer = 0;
  bool stored = false;
  u32 pos = 0;
};

// Runs one Detect and Close pair on a fresh handle. The results are read between the two calls,
// because Close empties the slot.
Detected DetectOnly(const Bytes& file, i32 offset) {
  const bfhost::Format* f = bfhost::Module::Linked().find("RAR");
  bfhost::Handle h(bfhost::FileData::FromBytes(file));
  // Counted after the handle is opened, so the handle's own memory is in both counts and a
  // difference can only come from Detect and Close.
  const int64_t before = bfhost::ThreadLiveBlocks();
  // Has to start as null, since a non-null slot afterwards is the sign that Detect stored a
  // record.
  void* state = nullptr;
  Detected d;
  d.answer = f->Detect(&state, "TEST.RAR", offset, h.id());
  d.stored = state != nullptr;
  d.pos = bfhost::HandlePosition(h);
  // Called for a refused file as well: Detect stores its record even when it answers 0, and the
  // record would otherwise stay allocated.
  f->Close(&state);
  EXPECT_EQ(state, nullptr) << "Close clears the slot";
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), before) << "Close releases the record";
  return d;
}

struct DetectCase {
  const char* why;
  Bytes file;
  i32 offset;
  i32 answer;
  u32 pos;  // where Detect leaves the file when it answers 1
};

// Positions count from the start of the file, not of the archive: at offset 5 a 7-byte header
// leaves the file at 12. Rows with answer 0 carry a filler position that is not compared.
const DetectCase kDetect[] = {
    {"block layout: behind the main header", Rar(), 0, 1, 7 + 13},
    {"block layout with a 20-byte main header", Rar(20), 0, 1, 7 + 20},
    {"old layout: start + header size", OldRar(12), 0, 1, 12},
    {"old layout at offset 5", Layout().Zeros(5).Append(OldRar(7)), 5, 1, 5 + 7},
    {"old layout with header size 3: used as it stands", OldRar(3), 0, 1, 3},
    {"RAR 5: the record is stored all the same",
     Layout().Text("Rar!").U8(0x1A).U8(7).U8(1).U8(0).Zeros(16), 0, 0, 0},
    {"a marker without a main header: stored all the same",
     Layout().Text("Rar!").U8(0x1A).U8(7).U8(0).Zeros(13), 0, 0, 0},
    {"an empty file: stored all the same", Bytes{}, 0, 0, 0},
};

// The slot is checked on each row, whatever the answer. The checks on Close sit in DetectOnly and
// so run for each row too.
TEST(Rar, DetectAlwaysStoresTheRecordAndCloseReleasesIt) {
  for (const DetectCase& c : kDetect) {
    SCOPED_TRACE(c.why);
    const Detected d = DetectOnly(c.file, c.offset);
    EXPECT_EQ(d.answer, c.answer);
    EXPECT_TRUE(d.stored);
    // After a refusal the position is left open, so a change there does not fail the test.
    if (c.answer == 1) EXPECT_EQ(d.pos, c.pos);
  }
}

}  // namespace
