// Limit: entry, directory, comment and end blocks walked by their length
// words; the current directory; the directory mark; names of at most 79 bytes.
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

// Small Limit archives are built in memory and the LIM reader's listing of each is compared with
// the expected items and final result. A chained builder appends the archive header and blocks in
// call order, working out each length word from the name or path it is given. Damage is made last,
// by poking or truncating bytes already laid, so those offsets rely on the header and root block
// coming first. The finished builder converts to plain bytes inside a table row, and one test runs
// the whole table.
constexpr u32 kTime = 0x48A3B01Du;  // date word 48A3, time word B01D

// Lays a Limit archive as LIMIT 1.0 writes it: the 8-byte archive header
// (4C 4D 1A 08 00 10 10 00), the root's directory block (80 D1 05 00 00),
// then blocks. Each block's length word counts its bytes before any packed
// data, tag and length included.
class Lim {
 public:
  // The root block is laid here because the reader expects a directory block or a comment before
  // the first entry; blocks added by a row therefore start at kFirst.
  Lim() { Header().Dir(""); }
  static Lim Bare() {  // the archive header alone, for a comment first
    Lim l(0);
    l.Header();
    return l;
  }
  // A file entry; data bytes follow it unless the entry is a directory.
  Lim& File(std::string_view name, u32 unpacked, u32 packed, u8 attr = 0x20, u8 byte1 = 0) {
    // The length covers 4 bytes of tag and length, 21 fixed bytes, the name and its closing zero:
    // "A.TXT" gives 4 + 21 + 5 + 1 = 31. Packed data is left out, so the next block lies at this
    // length plus the packed size.
    Head(0x23, 0xF1, 4 + 21 + name.size() + 1);
    b_.U8(0x00).U8(byte1).U32(kTime).U8(attr).U8(0).U8(packed ? 1 : 0);
    b_.U32(unpacked).U32(packed).U32(0x44444444).TextZ(name);
    return *this;
  }
  // A directory entry as LIMIT writes it: attribute 10, byte 1 not 0.
  Lim& SubDir(std::string_view name, u8 byte1 = 0x01) { return File(name, 0, 0, 0x10, byte1); }
  // The path holds for the files that follow until another directory block replaces it. "DOCS"
  // gives a length of 4 + 4 + 1 = 9.
  Lim& Dir(std::string_view path) {
    Head(0x80, 0xD1, 4 + path.size() + 1);
    b_.TextZ(path);
    return *this;
  }
  Lim& Comment(std::string_view text) {
    Head(0x33, 0xC0, 4 + text.size() + 1);
    b_.TextZ(text);
    return *this;
  }
  // Five bytes are written whatever len says; only the length word changes, which lets a row claim
  // a wrong length without moving anything.
  Lim& End(u8 len = 5) {
    b_.U8(0x13).U8(0xF8).U16(len).U8(0);
    return *this;
  }
  // The count is not checked against the entry's packed size. A row must pass the same number for
  // the next block to be found, or a smaller one to make data run past the end.
  Lim& Data(size_t n) {
    b_.Fill(n, 0xA5);
    return *this;
  }
  // Appends bytes as given, with no length word worked out, so a row can lay a block whose tag the
  // other methods never write.
  Lim& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  // The offset counts from the start of the archive, and the block must already be laid. kFirst +
  // 2 is the length word of the first block after the root's, just past its two tag bytes.
  Lim& PokeU16(size_t at, u32 v) {
    b_.PokeU16(at, v);
    return *this;
  }
  Lim& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  size_t size() const { return b_.size(); }
  // Lets a chain, which ends in a Lim reference, stand directly where a row wants bytes; the
  // result is a copy, so the temporary builder may go away.
  operator Bytes() const { return b_; }

 private:
  // The unused int only tells this constructor apart from the default one, which would already
  // have laid the header and the root block.
  explicit Lim(int) {}
  Lim& Header() {
    b_.Text("LM").U8(0x1A).U8(0x08).U8(0x00).U8(0x10).U8(0x10).U8(0x00);
    return *this;
  }
  void Head(u8 a, u8 b, size_t len) { b_.U8(a).U8(b).U16(u32(len)); }
  Layout b_;
};

// Moves with the size of the root block: an empty path takes 4 + 0 + 1 = 5 bytes after the 8-byte
// header.
constexpr size_t kFirst = 8 + 5;  // the first block after the root's directory block
const std::string k79(79, 'N');
const std::string k100 = k79 + std::string(21, 'T');
const std::string kPath79(79, 'P');
const std::string kPath90 = kPath79 + std::string(11, 'Q');

const Case kLim[] = {
    {"the root's directory block is empty: names at the top begin with the delimiter",
     Lim().File("A.TXT", 10, 3).Data(3).End(), 1, {{"\\A.TXT", 10, 3, kTime}}, NoMoreItems,
     {.delimiter = '\\'}},
    {"a directory block prefixes the files after it; '/' in a file name becomes the delimiter",
     Lim().File("R", 1, 0).Dir("DOCS").File("A/B.TXT", 2, 1).Data(1).File("C\xFF" "D", 3, 0)
         .End(),
     1, {{"\\R", 1, 0, kTime}, {"DOCS\\A\\B.TXT", 2, 1, kTime}, {"DOCS\\C\\D", 3, 0, kTime}},
     NoMoreItems, {.delimiter = '\\'}},
    {"a directory path keeps '/' and FF (LIMIT writes '\\' between levels)",
     Lim().File("R", 1, 0).Dir("X/Y\xFF").File("Z", 1, 0).Dir("DOCS\\SUB").File("D", 1, 0)
         .End(),
     1, {{"/R", 1, 0, kTime}, {"X/Y\xFF/Z", 1, 0, kTime}, {"DOCS\\SUB/D", 1, 0, kTime}},
     NoMoreItems},
    {"a second directory block replaces the first",
     Lim().File("R", 1, 0).Dir("A").File("1", 1, 0).Dir("B").File("2", 1, 0).End(), 1,
     {{"/R", 1, 0, kTime}, {"A/1", 1, 0, kTime}, {"B/2", 1, 0, kTime}}, NoMoreItems},
    {"LIMIT marks a directory entry with attribute 10 (byte 1 is 01): passed over",
     Lim().SubDir("DOCS").File("X", 4, 2).Data(2).Dir("DOCS").File("M", 1, 0).End(), 1,
     {{"/X", 4, 2, kTime}, {"DOCS/M", 1, 0, kTime}}, NoMoreItems},
    {"byte 1 of a directory entry has no fixed value (7A with a comment)",
     Lim().SubDir("DOCS", 0x7A).File("X", 1, 0).End(), 1, {{"/X", 1, 0, kTime}}, NoMoreItems},
    {"bit 10 of byte 1 does not mark a directory: attribute 20 is a file",
     Lim().File("F", 3, 1, 0x20, 0x10).Data(1).End(), 1, {{"/F", 3, 1, kTime}}, NoMoreItems},
    {"a directory entry just before the end block",
     Lim().File("X", 1, 0).SubDir("SUB").End(), 1, {{"/X", 1, 0, kTime}}, NoMoreItems},
    {"a comment block first, then the root's directory block, as LIMIT writes a comment",
     Lim::Bare().Comment("the quick brown fox\r\n").Dir("").File("A", 2, 1).Data(1).End(), 1,
     {{"/A", 2, 1, kTime}}, NoMoreItems},
    {"Attr is 0 whatever the attribute byte holds", Lim().File("X", 1, 0, 0x27).End(), 1,
     {{"/X", 1, 0, kTime}}, NoMoreItems},
    {"an end block whose length is not 5 is damage", Lim().File("X", 1, 0).End(6), 1,
     {{"/X", 1, 0, kTime}}, BadArchive},
    // A whole archive cut by its last byte: the cuts of this fixture reach
    // into the end block too.
    {"the end block without its last byte is damage after the items",
     Lim().File("X", 1, 2).Data(2).File("Y", 3, 0).End().Truncate(kFirst + 27 + 2 + 27 + 4), 1,
     {{"/X", 1, 2, kTime}, {"/Y", 3, 0, kTime}}, BadArchive},
    {"two entries and the whole end block", Lim().File("X", 1, 2).Data(2).File("Y", 3, 0).End(),
     1, {{"/X", 1, 2, kTime}, {"/Y", 3, 0, kTime}}, NoMoreItems},
    {"no end block: the block header that cannot be read is damage",
     Lim().File("X", 1, 2).Data(2), 1, {{"/X", 1, 2, kTime}}, BadArchive},
    {"an unknown block tag is damage", Lim().File("X", 1, 0).Raw({0x23, 0xF2, 5, 0, 0}).End(), 1,
     {{"/X", 1, 0, kTime}}, BadArchive},
    {"an entry whose length leaves no room for its fixed bytes and name is damage",
     Lim().File("X", 1, 0).PokeU16(kFirst + 2, 25).End(), 1, {}, BadArchive},
    {"a directory block shorter than its header and zero is damage",
     Lim().Dir("D").PokeU16(kFirst + 2, 4).File("X", 1, 0).End(), 1, {}, BadArchive},
    {"an entry cut inside its fixed bytes is damage", Lim().File("X", 1, 0).Truncate(kFirst + 20),
     1, {}, BadArchive},
    {"a name of 100 bytes keeps 79; the length word finds the next block",
     Lim().File(k100, 40, 30).Data(30).File("B", 6, 0).End(), 1,
     {{"/" + k79, 40, 30, kTime}, {"/B", 6, 0, kTime}}, NoMoreItems},
    {"a name of exactly 79 bytes",
     Lim().File(k79, 5, 1).Data(1).File("B", 6, 0).End(), 1,
     {{"/" + k79, 5, 1, kTime}, {"/B", 6, 0, kTime}}, NoMoreItems},
    {"a directory path of 90 bytes keeps 79; the length word finds the next block",
     Lim().File("A", 1, 0).Dir(kPath90).File("B", 2, 0).End(), 1,
     {{"/A", 1, 0, kTime}, {kPath79 + "/B", 2, 0, kTime}}, NoMoreItems},
    {"a name cut by the end of the file: the entry is cut, damage without an item",
     Lim().File("ABCDEF", 1, 0).Truncate(kFirst + 25 + 3), 1, {}, BadArchive},
    {"data past the end of the file: listed, then the header read fails",
     Lim().File("X", 1, 500).Data(10), 1, {{"/X", 1, 500, kTime}}, BadArchive},
    {"a packed size whose sum wraps 32 bits: no item, the walk ends",
     Lim().File("X", 1, 0xFFFFFFF0u).Data(20), 1, {}, BadArchive},
    {"an archive behind 6 stub bytes", Layout().Fill(6, 0x90).Append(Lim().File("X", 1, 0).End()),
     1, {{"/X", 1, 0, kTime}}, NoMoreItems, {.offset = 6}},
    {"an entry right after the archive header is not what LIMIT writes",
     Lim::Bare().File("X", 1, 0).End(), 0, {}, 0},
    {"LM 1A 08 01 is not the signature",
     Layout().Append(Lim().File("X", 1, 0).End()).Poke(4, 1), 0, {}, 0},
};

TEST(Lim, Lists) {
  for (const Case& c : kLim) ExpectListing("LIM", c);
}

}  // namespace
