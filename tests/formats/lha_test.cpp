// The LHA reader on hand-laid headers of levels 0 to 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace bftest {
namespace {

// Lays out LHA headers byte by byte and checks what the reader lists for them, so no archiver or
// sample file is needed. Ext values describe extended headers, one builder per header level turns
// them into bytes with matching sizes, and Cat joins the entries with the end byte. To test
// damage, a case changes or cuts bytes after the builder has computed its sizes. The cases then go
// through ExpectAll, or straight to ExpectListing, which compare the items and the final result
// with the expected ones.
constexpr u32 kDos = 0x3C210800;     // 2010-01-01 01:00:00, a DOS stamp
constexpr u32 kUnix = 946684798;     // 1999-12-31 23:59:58 UTC
// An even second, because a DOS stamp counts in steps of two: 58 is stored as 29, the low five
// bits (0x1D) of 0x7D, and nothing is lost in the conversion.
constexpr u32 kUnixDos = 0x279FBF7D; // the same as a DOS stamp
constexpr u8 kCrc = 0x00, kName = 0x01, kDir = 0x02;

// Holds no size of its own. On disk the size of an extended header stands in front of it, in the
// base header or at the end of the previous extended header, so the builders derive it from the
// list.
struct Ext {
  u8 type;
  std::string data;
};
// Counts the type byte, the data and the w-byte field holding the next header's size; w is 2 up to
// level 2 and 4 at level 3. {kCrc, "xx"} gives 1 + 2 + 2 = 5 at w = 2.
u32 ExtSize(const Ext& e, u32 w) { return u32(1 + e.data.size() + w); }

// Each header's data follows it as zeros.
void PutExts(Layout& l, const std::vector<Ext>& exts, u32 w) {
  for (size_t i = 0; i < exts.size(); ++i) {
    l.U8(exts[i].type).Text(exts[i].data);
    // The size written here belongs to the following header, and 0 after the last one closes the
    // chain. For {kCrc, "xx"} and {kDir, "d\xFF"} at w = 2, the first ends with 5 and the second
    // with 0. The first header's own size must already have been written by the caller.
    const u32 next = i + 1 < exts.size() ? ExtSize(exts[i + 1], w) : 0;
    w == 4 ? l.U32(next) : l.U16(next);
  }
}
// An empty list gives 0, so a builder's total is then just its fixed part.
u32 ExtBytes(const std::vector<Ext>& exts, u32 w) {
  u32 n = 0;
  for (const Ext& e : exts) n += ExtSize(e, w);
  return n;
}

// Level 0: the size byte counts from offset 2 to the end of the CRC.
Layout L0(std::string_view name, u32 data, u32 size = 0, u32 time = kDos, u8 attr = 0x20,
          std::string_view method = "-lh5-") {
  Layout l;
  // The 22 is method 5, three 4-byte fields 12, attribute, level and name length 3, and CRC 2. The
  // size byte and the one after it are not counted, so the entry "A" has size 23 and a 25-byte
  // header. The size must fit one byte, which limits names to 233 bytes.
  l.U8(u32(22 + name.size())).U8(0).Text(method).U32(data).U32(size).U32(time).U8(attr).U8(0);
  l.U8(u32(name.size())).Text(name).U16(0).Zeros(data);
  return l;
}

// Level 1: CRC, OS byte and the first extended header's size close the base
// header; the packed size counts the extended headers.
Layout L1(std::string_view name, const std::vector<Ext>& exts, u32 data, u32 size = 0,
          u32 time = kDos, u8 attr = 0x20, std::string_view method = "-lh5-") {
  Layout l;
  // The 25 is level 0's 22 plus the OS byte and the 2-byte size of the first extended header.
  // Extended headers are counted in the packed size instead: "a.c" with {kCrc, "xx"} and 10 data
  // bytes gets size byte 28 and packed size 5 + 10 = 15.
  l.U8(u32(25 + name.size())).U8(0).Text(method).U32(ExtBytes(exts, 2) + data).U32(size);
  l.U32(time).U8(attr).U8(1).U8(u32(name.size())).Text(name).U16(0).U8('M');
  l.U16(exts.empty() ? 0 : ExtSize(exts[0], 2));
  PutExts(l, exts, 2);
  return l.Zeros(data);
}

// Level 2: a 16-bit total size over the base header and every extended one.
Layout L2(const std::vector<Ext>& exts, u32 data, u32 size = 0, u32 time = kUnix,
          u8 attr = 0x20, std::string_view method = "-lh5-") {
  Layout l;
  // The fixed part is 26 bytes and, unlike the size byte of levels 0 and 1, the total includes its
  // own two bytes. The packed size covers the data alone. There is no name field, so a name has to
  // come from an extended header.
  l.U16(26 + ExtBytes(exts, 2)).Text(method).U32(data).U32(size).U32(time).U8(attr).U8(2);
  l.U16(0).U8('U').U16(exts.empty() ? 0 : ExtSize(exts[0], 2));
  PutExts(l, exts, 2);
  return l.Zeros(data);
}

// Level 3: word size 4, a 32-bit total size at 24, 4-byte extended sizes.
Layout L3(const std::vector<Ext>& exts, u32 data, u32 size = 0, u32 time = kUnix) {
  Layout l;
  // The first two bytes hold the word size, not a length, so the total has its own field at offset
  // 24. The fixed part ends after the 4-byte size of the first extended header, at 24 + 4 + 4 =
  // 32.
  l.U16(4).Text("-lh5-").U32(data).U32(size).U32(time).U8(0x20).U8(3).U16(0).U8('U');
  l.U32(32 + ExtBytes(exts, 4)).U32(exts.empty() ? 0 : ExtSize(exts[0], 4));
  PutExts(l, exts, 4);
  return l.Zeros(data);
}

// Parts are joined in the order given with nothing between them, so each entry must already carry
// its data, and an archive that is to end well needs kEnd last.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A zero where the next entry's size byte would stand. Level 2 can also start an entry with a zero
// byte, when its 16-bit size is a multiple of 256, so the ListsLevelTwo cases check that the two
// are told apart.
const Bytes kEnd = {0};
const ListOptions kBackslash = {.delimiter = '\\'};

// In each case the number after the bytes is 0 where they are not taken for LHA and 1 where they
// are, including archives that turn out bad before the first item.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) ExpectListing("LHA", c);
}

// The shifted case puts one byte in front, which moves the method to offset 3. The shortest case
// is 1 + 1 + 5 + 13 = 20 bytes: its method is good, but the level byte at offset 20 is not there.
TEST(Lha, RecognisesTheTwelveMethods) {
  ExpectAll({
      {"-lh5-", Cat({L0("A", 1), kEnd}), 1, {{"A", 0, 1, kDos, 0x20}}, NoMoreItems},
      {"-lz5-, LArc", Cat({L0("A", 1, 0, kDos, 0x20, "-lz5-"), kEnd}), 1,
       {{"A", 0, 1, kDos, 0x20}}, NoMoreItems},
      {"-lhd-, a directory", Cat({L0("D", 0, 0, kDos, 0x10, "-lhd-"), kEnd}), 1,
       {{"D", 0, 0, kDos, 0x10}}, NoMoreItems},
      {"-lh9- is not in the table", Cat({L0("A", 1, 0, kDos, 0x20, "-lh9-"), kEnd}), 0, {}, 0},
      {"-pm0- (PMarc) is not LHA", Cat({L0("A", 1, 0, kDos, 0x20, "-pm0-"), kEnd}), 0, {}, 0},
      {"-lhx- is not in the table", Cat({L2({{kName, "A"}}, 1, 0, kUnix, 0x20, "-lhx-"), kEnd}),
       0, {}, 0},
      {"the method must stand at offset 2", Cat({Bytes{0}, L0("A", 1), kEnd}), 0, {}, 0},
      {"a file shorter than 21 bytes is not one", Layout().U8(20).U8(0).Text("-lh5-").Zeros(13),
       0, {}, 0},
  });
}

TEST(Lha, StartsAtTheOffset) {
  // Detect leaves the file at the offset: the first item is the header there.
  const Bytes file = Cat({B("MZ junk before the archive"), L0("GPL-2", 3, 9), kEnd});
  // The junk is exactly 26 bytes long, so the offset must change along with its text.
  ExpectListing("LHA", {"26 bytes of junk, listed at offset 26", file, 1,
                        {{"GPL-2", 9, 3, kDos, 0x20}}, NoMoreItems, {.offset = 26}});
  // The reader does not search forward for a header: the same bytes give nothing when the offset
  // is not told.
  ExpectListing("LHA", {"the same file at offset 0", file, 0, {}, 0});
}

TEST(Lha, ListsLevelsZeroAndOne) {
  ExpectAll({
      {"one level-0 entry and the end byte", Cat({L0("GPL-2", 7, 18, kDos, 0x20), kEnd}), 1,
       {{"GPL-2", 18, 7, kDos, 0x20}}, NoMoreItems},
      {"the end byte alone", kEnd, 0, {}, 0},
      {"a level-0 name with '/' takes the host delimiter", Cat({L0("DIR/FILE.TXT", 1), kEnd}), 1,
       {{"DIR\\FILE.TXT", 0, 1, kDos, 0x20}}, NoMoreItems, kBackslash},
      {"a stored backslash is kept: only '/' is replaced", Cat({L0("DIR\\FILE.TXT", 1), kEnd}),
       1, {{"DIR\\FILE.TXT", 0, 1, kDos, 0x20}}, NoMoreItems},
      {"attribute 0x22 loses its hidden bit", Cat({L0("A", 0, 0, kDos, 0x22), kEnd}), 1,
       {{"A", 0, 0, kDos, 0x20}}, NoMoreItems},
      // LHA lists a level-1 entry's data alone, though the field counts the
      // extended headers too (the next header is placed by the field).
      {"level 1: the packed size shown leaves out the extended headers",
       Cat({L1("a.c", {{kCrc, "xx"}}, 10, 20), kEnd}), 1, {{"a.c", 20, 10, kDos, 0x20}},
       NoMoreItems},
      {"level 1: a directory header of src FF lib FF",
       Cat({L1("a.c", {{kDir, "src\xFFlib\xFF"}}, 4), kEnd}), 1,
       {{"src\\lib\\a.c", 0, 4, kDos, 0x20}}, NoMoreItems, kBackslash},
      {"level 1: the directory header after a CRC header still counts",
       Cat({L1("a.c", {{kCrc, "xx"}, {0x54, "tttt"}, {kDir, "src\xFF"}}, 0), kEnd}), 1,
       {{"src/a.c", 0, 0, kDos, 0x20}}, NoMoreItems},
      {"level 1: a directory without a trailing FF gets one delimiter",
       Cat({L1("hello.txt", {{kDir, "sub\xFFsub2"}}, 0), kEnd}), 1,
       {{"sub/sub2/hello.txt", 0, 0, kDos, 0x20}}, NoMoreItems},
      {"level 1: a directory entry is named by its path",
       Cat({L1("", {{kDir, "a\xFF" "b\xFF"}}, 0, 0, kDos, 0x10, "-lhd-"), kEnd}), 1,
       {{"a/b/", 0, 0, kDos, 0x10}}, NoMoreItems},
      {"level 1: the path stops at a control byte",
       Cat({L1("x", {{kDir, std::string("src\xFF\x01junk", 9)}}, 0), kEnd}), 1,
       {{"src/x", 0, 0, kDos, 0x20}}, NoMoreItems},
      {"level 1: a name header replaces the base name",
       Cat({L1("SHORT", {{kName, "a much longer name.txt"}}, 0), kEnd}), 1,
       {{"a much longer name.txt", 0, 0, kDos, 0x20}}, NoMoreItems},
      {"level 1: an empty name and no directory give nil", Cat({L1("", {}, 2), kEnd}), 1,
       {{std::nullopt, 0, 2, kDos, 0x20}}, NoMoreItems},
      {"level 1: the field still places the next header",
       Cat({L1("a", {{kCrc, "xx"}, {kDir, "d\xFF"}}, 3, 9), L0("b", 1), kEnd}), 1,
       {{"d/a", 9, 3, kDos, 0x20}, {"b", 0, 1, kDos, 0x20}}, NoMoreItems},
      {"an unknown level is read as level 1",
       Cat({Layout(L1("a", {{kDir, "d\xFF"}}, 0)).Poke(20, 7), kEnd}), 1,
       {{"d/a", 0, 0, kDos, 0x20}}, NoMoreItems},
  });
}

TEST(Lha, EndsTheExtendedHeaderChain) {
  // L1("a", ...): the base header is 28 bytes; the first extended header's
  // next-size field stands at 28 + 1 + 2 = 31.
  constexpr size_t kSecondSize = 31;
  ExpectAll({
      // Only the headers walked are left out of the packed size shown.
      {"a size below 3 ends the chain unused",
       Cat({Layout(L1("a", {{kCrc, "xx"}, {kDir, "d\xFF"}}, 0)).PokeU16(kSecondSize, 2),
            kEnd}),
       1, {{"a", 0, 5, kDos, 0x20}}, NoMoreItems},
      {"a level-1 header that would leave the entry is not used",
       // The directory header claims 40 bytes; the entry holds 5 + 5.
       Cat({Layout(L1("a", {{kCrc, "xx"}, {kDir, "d\xFF"}}, 0)).PokeU16(kSecondSize, 40),
            kEnd}),
       1, {{"a", 0, 5, kDos, 0x20}}, NoMoreItems},
      {"a level-2 header that would leave the total size is not used",
       Cat({Layout(L2({{kName, "n"}, {kDir, "d\xFF"}}, 0)).PokeU16(26 + 4 - 2, 60), kEnd}), 1,
       {{"n", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
  });
}

TEST(Lha, ListsLevelTwo) {
  // Chosen for the total: 26 + 5 for the CRC header + (1 + 222 + 2) for the name = 256, whose low
  // byte is 0. Another length would no longer make the header look like the end byte.
  const std::string name222(222, 'n');
  const std::string name300(300, 'm');
  // The 40 fillers take 23 bytes each, so the directory header starts at 26 + 5 + 920 = 951. The
  // name and directory come last so that a reader which stops early would lose them.
  std::vector<Ext> many = {{kCrc, "xx"}};
  for (int i = 0; i < 40; ++i) many.push_back({0x7F, std::string(20, 'p')});  // past the window
  many.push_back({kDir, "far\xFF"});
  many.push_back({kName, "away.txt"});
  // A first byte of 0 is ambiguous at level 2, so several cases vary what follows it. In the junk
  // case the 16-bit size reads 0x3700, not zero, and byte 20 says level 2; only the absence of a
  // method at offset 2 shows that the archive has ended. The entry "next" after a long header
  // proves that the reader stepped over exactly the right number of bytes.
  ExpectAll({
      {"the time is Unix seconds; the reserved byte is the attribute",
       Cat({L2({{kName, "f.txt"}}, 3, 9), kEnd}), 1, {{"f.txt", 9, 3, kUnixDos, 0x20}},
       NoMoreItems},
      {"a CRC header before the name header",
       Cat({L2({{kCrc, "xx"}, {kName, "README.TXT"}, {kDir, "tree\xFF"}}, 1, 5), kEnd}), 1,
       {{"tree/README.TXT", 5, 1, kUnixDos, 0x20}}, NoMoreItems},
      {"the directory header before the name header",
       Cat({L2({{kCrc, "xx"}, {kDir, "sub\xFFsub2\xFF"}, {kName, "hello.txt"}}, 0), kEnd}), 1,
       {{"sub/sub2/hello.txt", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"no name header: the first extended header is the name, whatever its type",
       Cat({L2({{0x40, "NAME.TXT"}, {kDir, "dir\xFF"}}, 0), kEnd}), 1,
       {{"dir/NAME.TXT", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"no name header and the directory header first: the directory alone",
       Cat({L2({{kDir, "dir\xFF"}, {0x40, "xx"}}, 0, 0, kUnix, 0x10, "-lhd-"), kEnd}), 1,
       {{"dir/", 0, 0, kUnixDos, 0x10}}, NoMoreItems},
      {"a header of exactly 256 bytes has a size low byte of 0",
       Cat({L2({{kCrc, "xx"}, {kName, name222}}, 2), L2({{kName, "next"}}, 0), kEnd}), 1,
       {{name222, 0, 2, kUnixDos, 0x20}, {"next", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"a 300-byte name is cut at 255",
       Cat({L2({{kName, name300}}, 1), L2({{kName, "next"}}, 0), kEnd}), 1,
       {{name300.substr(0, 255), 0, 1, kUnixDos, 0x20}, {"next", 0, 0, kUnixDos, 0x20}},
       NoMoreItems},
      {"extended headers beyond the first 512 bytes",
       Cat({L2(many, 1), L2({{kName, "next"}}, 0), kEnd}), 1,
       {{"far/away.txt", 0, 1, kUnixDos, 0x20}, {"next", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"a zero byte with byte 20 of 2 but a zero 16-bit size ends the archive",
       Cat({L2({{kName, "a"}}, 0), Layout().Zeros(20).U8(2).Zeros(8)}), 1,
       {{"a", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"the end byte followed by other bytes: byte 20 of 2 and byte 1 not 0 but no method",
       Cat({L2({{kName, "a"}}, 0), Layout().U8(0).U8(0x37).Text("junk!").Fill(13, 0xEE).U8(2)
                                       .Fill(40, 0x11)}),
       1, {{"a", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"a total size past the end of the file: bad, no item",
       Layout(L2({{kName, "a"}}, 0)).Truncate(28), 1, {}, BadArchive},
      {"LHa 2.01 for OS-9 leaves the closing zero size out of the total; the data follows it",
       Cat({Layout(L2({{0x50, "'\x00"}, {kCrc, "xxxx"}, {kName, "gpl-2"}}, 3, 7))
                .PokeU16(0, 26 + 5 + 7 + 8 - 2),
            L2({{kName, "next"}}, 0), kEnd}),
       1, {{"gpl-2", 7, 3, kUnixDos, 0x20}, {"next", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"OS-9's shorter total with a directory entry, as LHa 2.01 writes it",
       Cat({Layout(L2({{0x50, "'\x00"}, {kDir, "subdir\xFF"}, {kName, ""}}, 0, 0, kUnix, 0x10,
                      "-lhd-"))
                .PokeU16(0, 26 + 5 + 10 + 3 - 2),
            L2({{kName, "next"}}, 0), kEnd}),
       1, {{"subdir/", 0, 0, kUnixDos, 0x10}, {"next", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
  });
}

TEST(Lha, ListsLevelThree) {
  ExpectAll({
      {"named and placed like level 2",
       Cat({L3({{0x46, "xxxx"}, {kName, "file1"}, {kCrc, "xxx"}}, 4, 60),
            L3({{kName, ""}, {kDir, "dir2\xFF"}}, 0), kEnd}),
       1, {{"file1", 60, 4, kUnixDos, 0x20}, {"dir2/", 0, 0, kUnixDos, 0x20}}, NoMoreItems},
      {"a word size other than 4: bad before any item",
       Cat({Layout(L3({{kName, "f"}}, 0)).PokeU16(0, 2), kEnd}), 1, {}, BadArchive},
      {"a total size below 32: bad before any item",
       Cat({Layout(L3({{kName, "f"}}, 0)).PokeU32(24, 31), kEnd}), 1, {}, BadArchive},
      {"a total size past the end of the file: bad before any item",
       Cat({Layout(L3({{kName, "f"}}, 0)).PokeU32(24, 4000), kEnd}), 1, {}, BadArchive},
      // Every cut of it, inside the extended headers too, ends truthfully.
      {"three entries with several extended headers each",
       Cat({L3({{kCrc, "cc"}, {kName, "one.txt"}, {0x54, "tttt"}}, 3, 3),
            L3({{kCrc, "cc"}, {kName, "two.txt"}, {kDir, "sub\xFF"}, {0x54, "tttt"}}, 3, 3),
            L3({{kCrc, "cc"}, {kName, "three.txt"}, {0x54, "tttt"}}, 3, 3), kEnd}),
       1,
       {{"one.txt", 3, 3, kUnixDos, 0x20}, {"sub/two.txt", 3, 3, kUnixDos, 0x20},
        {"three.txt", 3, 3, kUnixDos, 0x20}},
       NoMoreItems},
      {"a good entry, then a damaged level-3 header",
       Cat({L3({{kName, "f"}}, 0), Layout(L3({{kName, "g"}}, 0)).PokeU16(0, 8), kEnd}), 1,
       {{"f", 0, 0, kUnixDos, 0x20}}, BadArchive},
  });
}

TEST(Lha, EndsOnDamage) {
  ExpectAll({
      {"the file ends after the data without the end byte", L0("A", 5), 1,
       {{"A", 0, 5, kDos, 0x20}}, BadArchive},
      {"a packed size with its top bit set",
       Cat({L0("A", 0), Layout(L0("B", 0)).PokeU32(7, 0x80000000u), kEnd}), 1,
       {{"A", 0, 0, kDos, 0x20}}, BadArchive},
      // Zeros past the end would read as a level-0 header of no name.
      {"a level-3 header cut before its level byte",
       Cat({L3({{kName, "f"}}, 3, 3), Layout(L3({{kName, "g"}}, 3, 3)).Truncate(15)}), 1,
       {{"f", 3, 3, kUnixDos, 0x20}}, BadArchive},
      {"a level-3 header cut before its total size",
       Cat({L3({{kName, "f"}}, 3, 3), Layout(L3({{kName, "g"}}, 3, 3)).Truncate(21)}), 1,
       {{"f", 3, 3, kUnixDos, 0x20}}, BadArchive},
      {"a level-0 header cut before its name length",
       Cat({L0("A", 0), Layout(L0("B", 0)).Truncate(21)}), 1, {{"A", 0, 0, kDos, 0x20}},
       BadArchive},
      {"a header cut inside its name", Cat({L0("A", 0), Layout(L0("LONGNAME", 0)).Truncate(25)}),
       1, {{"A", 0, 0, kDos, 0x20}}, BadArchive},
      {"a packed size past the end of the file",
       Cat({L0("A", 0), Layout(L0("B", 0)).PokeU32(7, 999)}), 1,
       {{"A", 0, 0, kDos, 0x20}, {"B", 0, 999, kDos, 0x20}}, BadArchive},
      {"a name length past the header keeps only the header's bytes",
       Cat({Layout(L0("ABC", 0)).Poke(21, 200), kEnd}), 1, {{"ABC", 0, 0, kDos, 0x20}},
       NoMoreItems},
  });
}

}  // namespace
}  // namespace bftest
