// BSArc v1: headers marked 00 AE with kind 0 or 7, data of packed size + 1.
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

constexpr u32 kTime = 0x4C215A10u;  // date word 4C21, time word 5A10

// Lays BSArc v1 members: the header, the name, then packed size + 1 data bytes.
class Bsa {
 public:
  Bsa& Header(std::string_view name, u32 unpacked, u32 packed, u8 kind = 0, u8 lead = 0x1F) {
    b_.U8(lead).U8(0x00).U8(0xAE).U8(kind).U32(packed).U32(unpacked).U32(kTime);
    b_.Fill(6, 0x66).U8(u8(name.size())).Text(name);
    return *this;
  }
  Bsa& Member(std::string_view name, u32 unpacked, u32 packed, u8 kind = 0) {
    Header(name, unpacked, packed, kind);
    b_.Fill(size_t(packed) + 1, 0xA5);
    return *this;
  }
  Bsa& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  Bsa& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  operator Bytes() const { return b_; }

 private:
  Layout b_;
};

const std::string k255(255, 'N');

const Case kBsa[] = {
    {"the next header lies one byte past the packed data; the end of the file ends it",
     Bsa().Member("A.TXT", 10, 4).Member("B.TXT", 20, 0), 1,
     {{"A.TXT", 10, 4, kTime}, {"B.TXT", 20, 0, kTime}}, NoMoreItems},
    {"kind 7 is read like kind 0", Bsa().Member("A", 1, 2, 7).Member("B", 3, 4, 7), 1,
     {{"A", 1, 2, kTime}, {"B", 3, 4, kTime}}, NoMoreItems},
    {"a header of kind 1 ends the listing quietly",
     Bsa().Member("A", 1, 2).Member("B", 3, 4, 1), 1, {{"A", 1, 2, kTime}}, NoMoreItems},
    {"four trailing bytes without the mark end the listing quietly",
     Bsa().Member("A", 1, 0).Raw({0x1A, 0x1A, 0x1A, 0x1A}), 1, {{"A", 1, 0, kTime}},
     NoMoreItems},
    {"three trailing bytes showing 00 AE: the kind reads as 0, the short read is damage",
     Bsa().Member("A", 1, 0).Raw({0x1F, 0x00, 0xAE}), 1, {{"A", 1, 0, kTime}}, BadArchive},
    {"a header cut inside its fixed bytes is damage",
     Bsa().Member("A", 1, 0).Header("B", 2, 0).Truncate(25 + 10), 1, {{"A", 1, 0, kTime}},
     BadArchive},
    {"a 255-byte name is listed whole", Bsa().Member(k255, 1, 2), 1, {{k255, 1, 2, kTime}},
     NoMoreItems},
    {"'/' and FF between directories become the host delimiter",
     Bsa().Member("DIR/SUB\xFFX.C", 3, 1), 1, {{"DIR\\SUB\\X.C", 3, 1, kTime}}, NoMoreItems,
     {.delimiter = '\\'}},
    {"data past the end of the file: listed, the zeros read there end it",
     Bsa().Header("A", 1, 500).Raw({1, 2, 3}), 1, {{"A", 1, 500, kTime}}, NoMoreItems},
    {"packed size whose sum wraps 32 bits: no item, the walk ends",
     Bsa().Header("A", 1, 0xFFFFFFF0u).Raw(Bytes(40, 0)), 1, {}, BadArchive},
    {"the lead byte is not tested", Bsa().Header("A", 1, 0, 0, 0xFF).Raw({0}), 1,
     {{"A", 1, 0, kTime}}, NoMoreItems},
    {"an archive behind 3 stub bytes", Layout().Fill(3, 0xEE).Append(Bsa().Member("X", 2, 0)),
     1, {{"X", 2, 0, kTime}}, NoMoreItems, {.offset = 3}},
    {"a first header of kind 1 is not BSArc v1", Bsa().Member("A", 1, 0, 1), 0, {}, 0},
    {"00 AF is not the mark", Layout().U8(0).U8(0).U8(0xAF).U8(0).Zeros(30), 0, {}, 0},
};

TEST(Bsa, Lists) {
  for (const Case& c : kBsa) ExpectListing("BSA", c);
}

}  // namespace
