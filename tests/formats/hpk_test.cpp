// HPack as HPACK 0.79 writes it: the directory at the end of the file
// (directory headers, file headers, directory names, file names, then the
// trailer), big-endian fields, the header shapes its flag bits select, and
// directories that do not add up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Case;
using bftest::Layout;

// DOS date-times of the Unix times the fixtures store.
constexpr u32 kT1995 = 803219444, kDos1995 = 0x1ECF63D6;   // 1995-06-15 12:30:44
// DOS times hold seconds in steps of two, so 58 is stored as 29, the low five bits of 0x2B9FBF7D.
// The pairs match as UTC, with no time-zone shift.
constexpr u32 kT2001 = 1009843198, kDos2001 = 0x2B9FBF7D;  // 2001-12-31 23:59:58
constexpr u32 kT1996 = 820483200, kDos1996 = 0x20214000;   // 1996-01-01 08:00:00
// DOS years count from 1980, so 1970 has no DOS form. The date half 0x0021 is year 0, month 1, day
// 1, which is why this constant equals kDos1980.
constexpr u32 kT1970 = 0, kDos1970 = 0x00210000;           // 1970-01-01, held at 1980-01-01
constexpr u32 kT1980 = 315532800, kDos1980 = 0x00210000;   // 1980-01-01

// The parent reaches the bytes only when the C0 bits select a width. {"SUB", 1, 0x40} writes a
// parent byte 01 and a length byte 00; with flags 0x00 the field is absent and the directory lies
// in the root, whatever parent says.
struct DirHead {
  std::string name;
  u32 parent = 0;    // 0 the root, k the k-th directory
  u8 flags = 0x00;   // C0 bits: the width of parent + length; 20 type, 10 link
  u32 time = kT1996;
};

// The defaults give a 10-byte header: two flag bytes, the time and two 2-byte sizes. A case that
// sets dir, aux, type or extra must also set the flag bit that writes it, and a size past 65535
// needs flag 80 or 40.
struct FileHead {
  std::string name;
  u32 size = 5, packed = 3;
  u32 dir = 0;
  u8 flags = 0x02;  // 02 text; 30 bits: directory + aux length; 80/40 wide sizes
  u32 time = kT1995;
  u32 aux = 0;              // auxiliary length (10 when -a keeps attributes)
  int type = -1;            // with flag 08: 1 dummy, 2 text comment
  std::vector<u8> extra;    // with flag 04: the extra-info byte and what follows
  u8 storage = 0x41;        // second flag byte: packed, system 1 (Unix)
};

// Parent and data length (directories) or directory and aux length
// (files) in the widths 0, 2, 3 or 6 bytes.
void Field(Layout& l, u32 sel, u32 a, u32 b) {
  // Selector 0 matches none of these lines and writes nothing. File flags 0x32 select 3, so
  // directory 1 with an aux length of 70000 becomes 00 01 00 01 11 70.
  if (sel == 1) l.U8(a).U8(b);
  if (sel == 2) l.U8(a).U16BE(b);
  if (sel == 3) l.U16BE(a).U32BE(b);
}

Layout Section(const std::vector<DirHead>& dirs, const std::vector<FileHead>& files) {
  Layout l;
  for (const DirHead& d : dirs) {
    l.U8(d.flags);
    // The selector is the top two bits, so the shift needs no mask: 0xC0 gives 3. The data length
    // is written as 0 in whatever width it gets.
    Field(l, d.flags >> 6, d.parent, 0);
    l.U32BE(d.time);
    // The two words are filler that the reader must step over to reach the next header. Flags 0x70
    // select both and a 2-byte field: 1 + 2 + 4 + 2 + 2 = 11 bytes.
    if (d.flags & 0x20) l.U16BE(7);
    if (d.flags & 0x10) l.U16BE(9);
  }
  for (const FileHead& f : files) {
    l.U8(f.flags).U8(f.storage);
    // The mask drops the size bits 80 and 40 above the selector: 0x12 gives 1, and so would 0xD2.
    Field(l, (f.flags >> 4) & 3, f.dir, f.aux);
    l.U32BE(f.time);
    f.flags & 0x80 ? l.U32BE(f.size) : l.U16BE(f.size);
    f.flags & 0x40 ? l.U32BE(f.packed) : l.U16BE(f.packed);
    // The type word comes before the extra-info bytes. Swapping the two would shift the following
    // header for a file with both flags.
    if (f.flags & 0x08) l.U16BE(u32(f.type));
    if (f.flags & 0x04) l.Append(f.extra);
  }
  // Names carry no index. Their order alone ties them to the headers, so both loops must run in
  // the same order as the header loops above, directories first.
  for (const DirHead& d : dirs) l.TextZ(d.name);
  for (const FileHead& f : files) l.TextZ(f.name);
  return l;
}

// "HPAK", some packed data, the directory section, the trailer with the
// counts, the section size, a CRC, the flags (60 plain, 68 encrypted).
Layout Hpk(const Layout& section, u32 dirs, u32 files, u8 flags = 0x60) {
  // The counts are arguments of their own so that a case can claim more entries than the section
  // holds. The section starts at byte 12, after the signature and 8 filler bytes.
  Layout l;
  l.Text("HPAK").Fill(8, 0xDD).Append(section);
  // The trailer is 2 + 2 + 4 + 2 + 1 + 4 = 15 bytes. WithSectionSize counts back from the end by
  // this length, so the two must change together.
  l.U16BE(dirs).U16BE(files).U32BE(u32(section.size())).U16BE(0xC2C3).U8(flags).Text("HPAK");
  return l;
}
Layout Hpk(const std::vector<DirHead>& dirs, const std::vector<FileHead>& files,
           u8 flags = 0x60) {
  // The counts come from the lists themselves, so this form gives a trailer that agrees with its
  // section.
  return Hpk(Section(dirs, files), u32(dirs.size()), u32(files.size()), flags);
}

// The trailer's section size, changed after the fact.
Layout WithSectionSize(Layout l, u32 v) {
  // The 15-byte trailer opens with two 2-byte counts, and the section size follows them.
  const size_t at = l.size() - 15 + 4;
  // The highest byte goes first: 13 is written as 00 00 00 0D.
  for (int i = 0; i < 4; ++i) l.Poke(at + i, u8(v >> (24 - 8 * i)));
  return l;
}

// The defaults mirror those of FileHead, so a case that names only the file can expect It with
// only the name. A name of nullopt stands for an item without name text.
bftest::Item It(std::optional<std::string> name, u32 size = 5, u32 packed = 3,
                u32 dt = kDos1995) {
  return {std::move(name), size, packed, dt, 0};
}
// A directory is listed with both sizes 0 and the default time of DirHead. The caller writes the
// closing delimiter into the name, since it depends on the host's option.
bftest::Item DirIt(const std::string& name) { return {name, 0, 0, kDos1996, 0}; }

// Directory numbers count from 1: SUB has parent 1, DOCS, and needs 0x40 to store it. Files use
// bit 10 in the same way, so DEEP.BIN with directory 2 becomes DOCS/SUB/DEEP.BIN.
const std::vector<DirHead> kTree = {{"DOCS"}, {"SUB", 1, 0x40}};
const std::vector<FileHead> kTreeFiles = {
    {"README.TXT", 1546, 445}, {"EMPTY.DAT", 0, 0, 0, 0x00},
    {"MANUAL.TXT", 6176, 1425, 1, 0x12}, {"DEEP.BIN", 3000, 3002, 2, 0x10}};
const std::string k300(300, 'x');

// A case gives its title, the bytes, the detection result, the expected items, the code that ends
// the walk and, if needed, host options. The trees and k300 must stay above the table, because
// these objects are initialised in the order they are written. In the section-size cases 12 bytes
// lie before the trailer: a size of 13 cannot fit and is not recognised, while 12 fits, is
// recognised and ends as damage.
Case Cases[] = {
    {"two zero counts and an empty section: recognised, no item", Hpk({}, {}), 1, {},
     NoMoreItems},
    {"files at the root, as HPACK writes them: 2-byte sizes, text flag 02",
     Hpk({}, {{"README.TXT", 1546, 445}, {"EMPTY.DAT", 0, 0, 0, 0x00},
              {"A_LONGER_FILE_NAME_FOR_TESTING.TXT", 310, 147}}),
     1, {It("README.TXT", 1546, 445), It("EMPTY.DAT", 0, 0),
         It("A_LONGER_FILE_NAME_FOR_TESTING.TXT", 310, 147)},
     NoMoreItems},
    {"flags 80 and 40: 4-byte sizes, big-endian; a 1970 time is held at 1980",
     Hpk({}, {{"BIG.DAT", 0x01020304, 0x00A0B0C0, 0, 0xC0, kT2001},
              {"MID", 0x00050000, 0x0300, 0, 0x80, kT1970},
              {"LOW", 0x0007, 0x00010000, 0, 0x40, kT1980}}),
     1, {It("BIG.DAT", 0x01020304, 0x00A0B0C0, kDos2001), It("MID", 0x00050000, 0x0300, kDos1970),
         It("LOW", 0x0007, 0x00010000, kDos1980)},
     NoMoreItems},
    {"directory headers come first; each directory is an item, files carry their paths",
     Hpk(kTree, kTreeFiles), 1,
     {DirIt("DOCS/"), DirIt("DOCS/SUB/"), It("README.TXT", 1546, 445), It("EMPTY.DAT", 0, 0),
      It("DOCS/MANUAL.TXT", 6176, 1425), It("DOCS/SUB/DEEP.BIN", 3000, 3002)},
     NoMoreItems},
    {"paths are joined by the host's delimiter", Hpk(kTree, kTreeFiles), 1,
     {DirIt("DOCS\\"), DirIt("DOCS\\SUB\\"), It("README.TXT", 1546, 445), It("EMPTY.DAT", 0, 0),
      It("DOCS\\MANUAL.TXT", 6176, 1425), It("DOCS\\SUB\\DEEP.BIN", 3000, 3002)},
     NoMoreItems, {.delimiter = '\\'}},
    {"file field 10 with an aux length of 10 (HPACK -a keeps the attributes)",
     Hpk({{"DOCS", 0, 0x40}}, {{"MANUAL.TXT", 6176, 1425, 1, 0x12, kT1995, 10},
                               {"README.TXT", 1546, 445, 0, 0x12, kT1995, 10}}),
     1, {DirIt("DOCS/"), It("DOCS/MANUAL.TXT", 6176, 1425), It("README.TXT", 1546, 445)},
     NoMoreItems},
    {"file field 20 (3 bytes: an aux length past 255) and 30 (6 bytes, directories past 255)",
     Hpk({{"D"}}, {{"A", 5, 3, 1, 0x22, kT1995, 300}, {"B", 5, 3, 1, 0x32, kT1995, 70000}}), 1,
     {DirIt("D/"), It("D/A"), It("D/B")}, NoMoreItems},
    {"directory fields 80 and C0, and the type (20) and link (10) words",
     Hpk({{"A", 0, 0x80}, {"B", 1, 0xC0}, {"C", 2, 0x70}}, {{"F", 5, 3, 3, 0x12}}), 1,
     {DirIt("A/"), DirIt("A/B/"), DirIt("A/B/C/"), It("A/B/C/F")}, NoMoreItems},
    {"extra-info byte (flag 04): 40 encrypted is listed; 20 adds a link id, the low bits more",
     Hpk({}, {{"ENC.TXT", 5, 3, 0, 0x06, kT1995, 0, -1, {0x40}},
              {"LNK.TXT", 5, 3, 0, 0x06, kT1995, 0, -1, {0x23, 1, 2, 3, 4, 5}},
              {"AFTER", 5, 3}}),
     1, {It("ENC.TXT"), It("LNK.TXT"), It("AFTER")}, NoMoreItems},
    {"a header with flag 08 (a comment, type 2) is left out, as HPACK's listing does",
     Hpk({}, {{"README.TXT", 1546, 445}, {"CMT.TXT", 47, 49, 0, 0x08, kT1996, 0, 2},
              {"EMPTY.DAT", 0, 0, 0, 0x00}}),
     1, {It("README.TXT", 1546, 445), It("EMPTY.DAT", 0, 0)}, NoMoreItems},
    {"an encrypted directory (trailer flags 68) lists nothing: damage",
     Hpk(kTree, kTreeFiles, 0x68), 1, {}, BadArchive},
    {"names that do not end on the byte before the trailer: damage, no item",
     Hpk(Layout(Section({}, {{"A"}, {"B"}})).U8('Z'), 0, 2), 1, {}, BadArchive},
    {"a file count larger than the directory holds: damage, no item",
     Hpk(Section({}, {{"A"}}), 0, 50), 1, {}, BadArchive},
    {"a directory count larger than the directory holds: damage, no item",
     Hpk(Section({}, {{"A"}}), 1000, 1), 1, {}, BadArchive},
    {"a last name without its zero: damage, no item",
     Hpk(Layout(Section({}, {{"A"}, {"BC"}})).Truncate(2 * 10 + 2 + 2), 0, 2), 1, {},
     BadArchive},
    {"a file in a directory the count does not hold: damage, no item",
     Hpk({{"D"}}, {{"F", 5, 3, 2, 0x12}}), 1, {}, BadArchive},
    {"parents that point at each other: the path cannot be built",
     Hpk({{"A", 2, 0x40}, {"B", 1, 0x40}}, {}), 1, {}, BadArchive},
    {"a 300-byte name is cut to 255; the next name follows its zero",
     Hpk({}, {{k300}, {"NEXT"}}), 1, {It(std::string(255, 'x')), It("NEXT")}, NoMoreItems},
    {"an empty name gives no name text", Hpk({}, {{""}, {"B"}}), 1,
     {It(std::nullopt), It("B")}, NoMoreItems},
    {"names keep '/' and '\\'", Hpk({}, {{"SRC/A\\B.C"}}), 1, {It("SRC/A\\B.C")}, NoMoreItems,
     {.delimiter = '\\'}},
    {"last four bytes are not HPAK", [] {
       // The position depends on the finished length, so the layout needs a name before it can be
       // changed. The last byte turns the closing HPAK into HPAX.
       Layout l = Hpk({}, {{"A"}});
       return l.Poke(l.size() - 1, 'X');
     }(), 0, {}, 0},
    {"a file shorter than the trailer", Layout().Text("HPAK").Zeros(3).Text("HPAK"), 0, {}, 0},
    {"a section larger than what lies before the trailer",
     WithSectionSize(Hpk({}, {}), 4 + 8 + 1), 0, {}, 0},
    {"a section of packed data that holds no names: damage",
     WithSectionSize(Hpk({}, {}), 4 + 8), 1, {}, BadArchive},
    {"no HPAK at the start", Layout(Hpk({}, {{"A"}})).Poke(0, 'h'), 0, {}, 0},
};

TEST(Hpk, Lists) {
  for (const Case& c : Cases) bftest::ExpectListing("HPK", c);
}

// The stub moves the opening signature to byte 5 but leaves the trailer at the end of the file.
// The items are those of the unshifted tree, so the directory has to be found from the file's end.
TEST(Hpk, StartAtTheHostsOffsetDirectoryAtTheFileEnd) {
  Layout l;
  l.Text("STUB!").Append(Hpk(kTree, kTreeFiles));
  bftest::ExpectListing(
      "HPK", {"archive behind a 5-byte stub", l, 1,
              {DirIt("DOCS/"), DirIt("DOCS/SUB/"), It("README.TXT", 1546, 445),
               It("EMPTY.DAT", 0, 0), It("DOCS/MANUAL.TXT", 6176, 1425),
               It("DOCS/SUB/DEEP.BIN", 3000, 3002)},
              NoMoreItems, {.offset = 5}});
}

TEST(Hpk, RecognisedAmongAllFormats) {
  // No format is named here, so the tag has to come from detection itself.
  EXPECT_EQ(bftest::DetectTag(Hpk(kTree, kTreeFiles)), "HPK");
}

}  // namespace
