// Limit: file, directory and end blocks; the current directory; the name
// rule of at most 79 bytes.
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

constexpr u32 kTime = 0x48A3B01Du;  // date word 48A3, time word B01D

// Lays a Limit archive: the 13-byte archive header, then blocks.
class Lim {
 public:
  Lim() { b_.Text("LM").U8(0x1A).U8(0x08).U8(0x00).Fill(8, 0x5C); }
  // A file block; data bytes follow the name unless the entry is a directory.
  Lim& File(std::string_view name, u32 unpacked, u32 packed, u8 attr = 0x20) {
    Head(0x23, 0xF1);
    b_.U8(0x01).U8(attr).U32(kTime).Fill(3, 0x33).U32(unpacked).U32(packed).U32(0x44444444);
    b_.TextZ(name);
    return *this;
  }
  Lim& Dir(std::string_view path) {
    Head(0x80, 0xD1);
    b_.TextZ(path);
    return *this;
  }
  Lim& End(u8 b2 = 5) {
    b_.U8(0x13).U8(0xF8).U8(b2).U8(0);
    return *this;
  }
  Lim& Data(size_t n) {
    b_.Fill(n, 0xA5);
    return *this;
  }
  Lim& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  Lim& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  Lim& DropLast() {  // the zero that closes the last name or path
    return Truncate(b_.size() - 1);
  }
  size_t size() const { return b_.size(); }
  operator Bytes() const { return b_; }

 private:
  void Head(u8 a, u8 b) { b_.U8(a).U8(b).U8(0x07).U8(0x08); }
  Layout b_;
};

const std::string k79(79, 'N');
const std::string k100 = k79 + std::string(21, 'T');
const std::string kPath79(79, 'P');

// A 100-byte name keeps 79 bytes, and the skip over the data starts right
// after them: 22 bytes before the real next block. An end block laid there,
// 8 bytes into the 30 data bytes, ends the walk; the real next position
// holds nothing.
Bytes LongNameEndsInItsData() {
  Layout data = Layout().Zeros(8).U8(0x13).U8(0xF8).U8(5).U8(0).Zeros(18);
  return Lim().File(k100, 40, 30).Raw(data);
}

const Case kLim[] = {
    {"a file before any directory block: its name begins with the delimiter",
     Lim().File("A.TXT", 10, 3).Data(3).End(), 1, {{"\\A.TXT", 10, 3, kTime}}, NoMoreItems,
     {.delimiter = '\\'}},
    {"a directory block prefixes the files after it; '/' in a file name becomes the delimiter",
     Lim().File("R", 1, 0).Dir("DOCS").File("A/B.TXT", 2, 1).Data(1).File("C\xFF" "D", 3, 0)
         .End(),
     1, {{"\\R", 1, 0, kTime}, {"DOCS\\A\\B.TXT", 2, 1, kTime}, {"DOCS\\C\\D", 3, 0, kTime}},
     NoMoreItems, {.delimiter = '\\'}},
    {"a directory path keeps '/' and FF",
     Lim().File("R", 1, 0).Dir("X/Y\xFF").File("Z", 1, 0).End(), 1,
     {{"\\R", 1, 0, kTime}, {"X/Y\xFF\\Z", 1, 0, kTime}}, NoMoreItems, {.delimiter = '\\'}},
    {"a second directory block replaces the first",
     Lim().File("R", 1, 0).Dir("A").File("1", 1, 0).Dir("B").File("2", 1, 0).End(), 1,
     {{"/R", 1, 0, kTime}, {"A/1", 1, 0, kTime}, {"B/2", 1, 0, kTime}}, NoMoreItems},
    {"a directory entry is passed over: no data skipped, its packed size unused",
     Lim().File("SUB", 0, 77, 0x10).File("X", 4, 2).Data(2).End(), 1, {{"/X", 4, 2, kTime}},
     NoMoreItems},
    {"a directory entry just before the end block",
     Lim().File("X", 1, 0).File("SUB", 0, 0, 0x10).End(), 1, {{"/X", 1, 0, kTime}}, NoMoreItems},
    {"Attr is 0 whatever the attribute byte holds", Lim().File("X", 1, 0, 0x27).End(), 1,
     {{"/X", 1, 0, kTime}}, NoMoreItems},
    {"an end block whose byte 2 is not 5 is damage", Lim().File("X", 1, 0).End(6), 1,
     {{"/X", 1, 0, kTime}}, BadArchive},
    {"no end block: the block header that cannot be read is damage",
     Lim().File("X", 1, 2).Data(2), 1, {{"/X", 1, 2, kTime}}, BadArchive},
    {"an unknown block tag is damage", Lim().File("X", 1, 0).Raw({0x23, 0xF2, 0, 0}).End(), 1,
     {{"/X", 1, 0, kTime}}, BadArchive},
    {"a file block cut inside its fixed bytes is damage", Lim().File("X", 1, 0).Truncate(13 + 20),
     1, {}, BadArchive},
    {"a name of 100 bytes keeps 79, and the next header is read 22 bytes early",
     LongNameEndsInItsData(), 1, {{"/" + k79, 40, 30, kTime}}, NoMoreItems},
    {"a name of exactly 79 bytes: the zero after it is taken and the walk goes on",
     Lim().File(k79, 5, 1).Data(1).File("B", 6, 0).End(), 1,
     {{"/" + k79, 5, 1, kTime}, {"/B", 6, 0, kTime}}, NoMoreItems},
    {"a directory path of exactly 79 bytes: the zero after it is taken",
     Lim().File("A", 1, 0).Dir(kPath79).File("B", 2, 0).End(), 1,
     {{"/A", 1, 0, kTime}, {kPath79 + "/B", 2, 0, kTime}}, NoMoreItems},
    {"a directory path of 79 bytes without its zero: the next byte starts the next block",
     Lim().File("A", 1, 0).Dir(kPath79).DropLast().File("B", 2, 0).End(), 1,
     {{"/A", 1, 0, kTime}, {kPath79 + "/B", 2, 0, kTime}}, NoMoreItems},
    {"a name cut by the end of the file: still listed, then the header read fails",
     Lim().File("ABCDEF", 1, 0).Truncate(13 + 25 + 3), 1, {{"/ABC", 1, 0, kTime}}, BadArchive},
    {"data past the end of the file: listed, then the header read fails",
     Lim().File("X", 1, 500).Data(10), 1, {{"/X", 1, 500, kTime}}, BadArchive},
    {"a packed size whose sum wraps 32 bits: no item, the walk ends",
     Lim().File("X", 1, 0xFFFFFFF0u).Data(20), 1, {}, BadArchive},
    {"an archive behind 6 stub bytes", Layout().Fill(6, 0x90).Append(Lim().File("X", 1, 0).End()),
     1, {{"/X", 1, 0, kTime}}, NoMoreItems, {.offset = 6}},
    {"a directory block first is not a Limit archive", Lim().Dir("A").File("X", 1, 0).End(), 0,
     {}, 0},
    {"LM 1A 08 01 is not the signature",
     Layout().Append(Lim().File("X", 1, 0).End()).Poke(4, 1), 0, {}, 0},
};

TEST(Lim, Lists) {
  for (const Case& c : kLim) ExpectListing("LIM", c);
}

}  // namespace
