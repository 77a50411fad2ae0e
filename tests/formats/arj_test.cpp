// The ARJ reader on hand-laid main and local headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace bftest {
namespace {

// Lays ARJ archives byte by byte and checks the items the reader lists from them and how the walk
// ends. Basic lays the fields of an Entry, Header wraps them with the id, the size and the CRC
// fields, Local adds the packed bytes, and Arj joins the main header, the entries and the end
// header. Tests pair such bytes with expected items and a last result in Case rows, which
// ExpectAll hands on. Damage is made afterwards, by cutting or overwriting a finished archive at
// an offset computed from the sizes of the same builders.
constexpr u32 kDos = 0x58779997;     // 2024-03-23 19:12:46, a DOS stamp
constexpr u32 kUnix = 946684798;     // 1999-12-31 23:59:58 UTC
// Date word 279F is 1999-12-31; time word BF7D is 23:59 with 29 in the seconds field, which counts
// in twos. The even second 58 in kUnix therefore converts without loss.
constexpr u32 kUnixDos = 0x279FBF7D; // the same as a DOS stamp
constexpr u8 kDos0 = 0, kUnixOs = 2;

// The defaults give an empty, unflagged file made on DOS, so a case names just the fields it is
// about. Designated initialisers must follow the order of these fields.
struct Entry {
  std::string name;
  u32 data = 0;  // packed bytes, laid as zeros
  u32 size = 0;
  u32 stamp = kDos;
  u8 flags = 0;
  u8 type = 0;  // 3: directory
  u8 os = kDos0;
  std::vector<std::string> exts = {};
  std::string extra = "";  // bytes after the 30-byte fixed part (start position)
};

// id, basic header size, basic header, CRC, then the extended headers.
Layout Header(const Layout& basic, const std::vector<std::string>& exts) {
  Layout l;
  // The CRC is laid as 0, here and after extended headers, and the cases still expect these
  // entries to be listed.
  l.U8(0x60).U8(0xEA).U16(u32(basic.size())).Append(basic).U32(0);
  // An extended header is its size, its bytes and a CRC that the size leaves out: "EXTDATA" takes
  // 2 + 7 + 4 = 13 bytes.
  for (const std::string& e : exts) l.U16(u32(e.size())).Text(e).U32(0);
  // A size of 0 closes the chain of extended headers. Without it the packed data would stand where
  // the next size is expected.
  return l.U16(0);
}

// The fixed part is 30 bytes, with the stamp at 8, the packed size at 12 and the unpacked size at
// 16. EndsOnDamage patches by these offsets, so moving a field means changing them there too.
Layout Basic(u32 fixed, u8 os, u8 flags, u8 type, u32 stamp, u32 packed, u32 size,
             const std::string& extra, const std::string& name) {
  Layout b;
  b.U8(fixed).U8(11).U8(1).U8(os).U8(flags).U8(1).U8(type).U8(0).U32(stamp).U32(packed);
  b.U32(size).U32(0).U16(0).U16(0).U8(0).U8(0).Text(extra).TextZ(name).TextZ("");
  return b;
}

Layout Main() { return Header(Basic(30, kDos0, 0, 2, kDos, 0, 0, "", "TEST.ARJ"), {}); }

Layout Local(const Entry& e) {
  // The first byte must count the extra bytes, since the name starts where the fixed part ends. It
  // is one byte wide, so 225 extra bytes, giving 255, is the most a case can ask for.
  const Layout b = Basic(u32(30 + e.extra.size()), e.os, e.flags, e.type, e.stamp, e.data,
                         e.size, e.extra, e.name);
  // The data goes after the extended headers, not straight after the basic one.
  return Layout(Header(b, e.exts)).Zeros(e.data);
}

// The end header is the id with a basic header size of 0, and has no CRC or extended headers.
const Bytes kEnd = {0x60, 0xEA, 0, 0};

Bytes Arj(const std::vector<Entry>& entries, const Bytes& end = kEnd) {
  Layout l = Main();
  for (const Entry& e : entries) l.Append(Local(e));
  return l.Append(end);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Turns finished bytes back into a Layout so that they can be poked or truncated.
Layout Of(const Bytes& b) { return Layout().Append(b); }
// Low byte first: 99257 is 0x000183B9 and gives B9 83 01 00. The list constructor keeps zero
// bytes, so Le32(0) is still four characters long.
std::string Le32(u32 v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

const ListOptions kBackslash = {.delimiter = '\\'};

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) ExpectListing("ARJ", c);
}

// At offset 0 the header is found 0 or 4 bytes on, but not 2; at offset 4 it is found 2 or 6 bytes
// on, but not 4.
TEST(Arj, FindsTheMainHeader) {
  const Bytes one = Arj({{.name = "A.TXT", .data = 3, .size = 7}});
  const std::vector<Item> a = {{"A.TXT", 7, 3, kDos, 0}};
  ExpectAll({
      {"at offset 0: the first entry lies past the main header", one, 1, a, NoMoreItems},
      {"4 bytes past offset 0", Cat({B("SFX!"), one}), 1, a, NoMoreItems},
      {"2 bytes past offset 0 is not looked at", Cat({B("SF"), one}), 0, {}, 0},
      {"2 bytes past an offset above 0", Cat({B("junk"), B("SF"), one}), 1, a, NoMoreItems,
       {.offset = 4}},
      {"4 bytes past an offset above 0 is not looked at", Cat({B("junk"), B("SFX!"), one}), 0,
       {}, 0, {.offset = 4}},
      {"6 bytes past an offset above 0", Cat({B("junk"), B("SFX!.."), one}), 1, a, NoMoreItems,
       {.offset = 4}},
      {"no entries: the end header at once", Arj({}), 1, {}, NoMoreItems},
  });
}

TEST(Arj, ListsEntries) {
  // Longer than the 255 characters that are kept. With 225 extra bytes the name starts at 4 + 255
  // = 259 in its header and ends at 559, past the first 512 bytes.
  const std::string long300(300, 'L');
  ExpectAll({
      {"garbled (flag 0x01): Attr 2", Arj({{.name = "P", .data = 9, .size = 2, .flags = 0x01}}),
       1, {{"P", 2, 9, kDos, 0x02}}, NoMoreItems},
      {"flag 0x40 marks it too", Arj({{.name = "P", .flags = 0x40}}), 1, {{"P", 0, 0, kDos, 0x02}},
       NoMoreItems},
      {"flag 0x10 (a path) does not", Arj({{.name = "P", .flags = 0x10}}), 1,
       {{"P", 0, 0, kDos, 0}}, NoMoreItems},
      {"a directory gets the delimiter", Arj({{.name = "SRC", .type = 3}}), 1,
       {{"SRC\\", 0, 0, kDos, 0x10}}, NoMoreItems, kBackslash},
      {"a garbled directory", Arj({{.name = "SRC", .flags = 0x01, .type = 3}}), 1,
       {{"SRC/", 0, 0, kDos, 0x12}}, NoMoreItems},
      {"'/' takes the host delimiter", Arj({{.name = "src/main.c", .data = 1}}), 1,
       {{"src\\main.c", 0, 1, kDos, 0}}, NoMoreItems, kBackslash},
      {"a 300-character name keeps 255; the next header is still found",
       Arj({{.name = long300, .data = 2}, {.name = "NEXT"}}), 1,
       {{long300.substr(0, 255), 0, 2, kDos, 0}, {"NEXT", 0, 0, kDos, 0}}, NoMoreItems},
      {"a name running past the first 512 bytes",
       Arj({{.name = long300, .extra = std::string(225, 'x')}, {.name = "NEXT"}}), 1,
       {{long300.substr(0, 255), 0, 0, kDos, 0}, {"NEXT", 0, 0, kDos, 0}}, NoMoreItems},
      {"one extended header is skipped with its CRC",
       Arj({{.name = "A", .data = 4, .exts = {"EXTDATA"}}, {.name = "B", .data = 1}}), 1,
       {{"A", 0, 4, kDos, 0}, {"B", 0, 1, kDos, 0}}, NoMoreItems},
      {"two extended headers", Arj({{.name = "A", .exts = {"E1", "E22"}}, {.name = "B"}}), 1,
       {{"A", 0, 0, kDos, 0}, {"B", 0, 0, kDos, 0}}, NoMoreItems},
  });
}

TEST(Arj, ReadsDatesByHostSystem) {
  // A main header marked Unix in front of an entry marked DOS shows which of the two host bytes is
  // used.
  Layout unixMain = Header(Basic(30, kUnixOs, 0, 2, kUnix, 0, 0, "", "U.ARJ"), {});
  ExpectAll({
      {"made on Unix: Unix seconds", Arj({{.name = "U", .stamp = kUnix, .os = kUnixOs}}), 1,
       {{"U", 0, 0, kUnixDos, 0}}, NoMoreItems},
      {"made on DOS: copied", Arj({{.name = "D", .stamp = kDos, .os = kDos0}}), 1,
       {{"D", 0, 0, kDos, 0}}, NoMoreItems},
      {"made on Win32 (11): copied", Arj({{.name = "W", .stamp = kDos, .os = 11}}), 1,
       {{"W", 0, 0, kDos, 0}}, NoMoreItems},
      {"the entry's own host byte decides, not the main header's",
       Cat({unixMain, Local({.name = "D", .stamp = kDos}), kEnd}), 1, {{"D", 0, 0, kDos, 0}},
       NoMoreItems},
  });
}

// Attr 4 needs both the flag and a nonzero start position. Flag 0x09 joins 0x08 with the garbled
// flag 0x01, hence Attr 4 + 2 = 6.
TEST(Arj, MarksContinuedFiles) {
  ExpectAll({
      {"flag 0x08 with a start position: Attr 4",
       Arj({{.name = "C", .flags = 0x08, .extra = Le32(99257)}}), 1, {{"C", 0, 0, kDos, 0x04}},
       NoMoreItems},
      {"flag 0x08 with a start position of 0",
       Arj({{.name = "C", .flags = 0x08, .extra = Le32(0)}}), 1, {{"C", 0, 0, kDos, 0}},
       NoMoreItems},
      {"a start position without flag 0x08 is not looked at",
       Arj({{.name = "C", .extra = Le32(5)}}), 1, {{"C", 0, 0, kDos, 0}}, NoMoreItems},
      {"continued and garbled", Arj({{.name = "C", .flags = 0x09, .extra = Le32(7)}}), 1,
       {{"C", 0, 0, kDos, 0x06}}, NoMoreItems},
  });
}

TEST(Arj, EndsOnDamage) {
  const Bytes two = Arj({{.name = "A", .data = 2}, {.name = "B", .data = 3}});
  // Where the second id starts: 50 bytes of main header, 43 of A's header and 2 of data make 95.
  // Packed data must be counted here.
  const size_t secondAt = Main().size() + Local({.name = "A", .data = 2}).size();
  const Bytes named = Arj({{.name = "A"}, {.name = "LONGNAME"}});
  // The first character of LONGNAME, past the 4 bytes of id and size and the 30 fixed ones.
  // Cutting 3 bytes later leaves "LON".
  const size_t nameAt = Main().size() + Local({.name = "A"}).size() + 4 + 30;
  ExpectAll({
      {"a header without the id", Of(two).Poke(secondAt, 0x61), 1, {{"A", 0, 2, kDos, 0}},
       BadArchive},
      {"the file ends without the end header", Of(two).Truncate(two.size() - 4), 1,
       {{"A", 0, 2, kDos, 0}, {"B", 0, 3, kDos, 0}}, BadArchive},
      {"the file ends after the end header's id", Of(two).Truncate(two.size() - 2), 1,
       {{"A", 0, 2, kDos, 0}, {"B", 0, 3, kDos, 0}}, BadArchive},
      {"the file ends inside a name: no item", Of(named).Truncate(nameAt + 3), 1,
       {{"A", 0, 0, kDos, 0}}, BadArchive},
  });
  // The packed size of the second entry set to 0xFFFFFFFF: the next header
  // would lie past 4 GiB.
  Bytes wraps = Arj({{.name = "A"}, {.name = "HUGE"}});
  // HUGE's header starts at 93 and ends at 139. Adding 0xFFFFFFFF in 32 bits gives 138, a place
  // inside the file, so a bounds check on the wrapped sum alone would not notice.
  const size_t hugeAt = Main().size() + Local({.name = "A"}).size();
  wraps = Of(wraps).PokeU32(hugeAt + 4 + 12, 0xFFFFFFFFu);
  ExpectListing("ARJ", {"a packed size of 0xFFFFFFFF wraps: no item", wraps, 1,
                        {{"A", 0, 0, kDos, 0}}, BadArchive});
}

}  // namespace
}  // namespace bftest
