// BSArc v2: member headers with counted names, the six-byte closing record.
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

// Builds BSArc v2 archives with a chained builder and compares their listing with a table of
// expected items and final results. Bs2 appends members, data and the closing record in call
// order, and remembers whether the signature has been laid. Poke and Truncate then damage the
// finished bytes, so they belong at the end of a chain.
constexpr u32 kTime = 0x5A2B6C3Du;  // date word 5A2B, time word 6C3D

// Lays BSArc v2 members; the first header carries the signature D4 03 "SB".
class Bs2 {
 public:
  // A member is 33 fixed bytes and then the name, without a terminator. The length is one byte, so
  // a name may have at most 255 characters.
  Bs2& Member(std::string_view name, u32 unpacked, u32 packed, u32 time = kTime) {
    if (first_) b_.U8(0xD4).U8(0x03).Text("SB").U16(0x1111);
    else b_.Fill(6, 0x77);  // later lead bytes are not tested
    first_ = false;
    b_.Fill(10, 0x55).U32(time).U32(unpacked).U32(packed).U32(0x99999999);
    b_.U8(u8(name.size())).Text(name);
    return *this;
  }
  // Data is laid apart from Member, so a case can declare 999 packed bytes and supply 3.
  Bs2& Data(size_t n) {
    b_.Fill(n, 0xA5);
    return *this;
  }
  Bs2& Closing() {
    // In an archive without members the closing record comes first and must itself carry the
    // signature.
    if (first_) b_.U8(0xD4).U8(0x03).Text("SB").U16(0);
    else b_.Zeros(6);
    first_ = false;
    return *this;
  }
  Bs2& Raw(const Bytes& more) {
    b_.Append(more);
    return *this;
  }
  Bs2& Poke(size_t at, u8 v) {
    b_.Poke(at, v);
    return *this;
  }
  Bs2& Truncate(size_t n) {
    b_.Truncate(n);
    return *this;
  }
  // Lets a chain stand directly where a Case row or Append takes Bytes.
  operator Bytes() const { return b_; }

 private:
  Layout b_;
  bool first_ = true;
};

// Must stay above the table, which reads it while being initialised; objects in one file are built
// in order.
const std::string k255(255, 'N');

// In the wrapping case the data starts at 33 + 1 = 34, and 34 + 0xFFFFFFF0 comes to 18 in 32 bits,
// back inside the file. The cut name keeps 4 characters because the cut falls at 33 + 4.
const Case kBs2[] = {
    {"six bytes with the signature: the closing record, nothing listed", Bs2().Closing(), 1, {},
     NoMoreItems},
    {"two members and the closing record",
     Bs2().Member("A.TXT", 100, 7).Data(7).Member("B.DAT", 5, 0).Closing(), 1,
     {{"A.TXT", 100, 7, kTime}, {"B.DAT", 5, 0, kTime}}, NoMoreItems},
    {"a 255-byte name is listed whole", Bs2().Member(k255, 1, 2).Data(2).Closing(), 1,
     {{k255, 1, 2, kTime}}, NoMoreItems},
    {"'/' and FF between directories become the host delimiter",
     Bs2().Member("DIR/SUB\xFFX.C", 3, 0).Closing(), 1, {{"DIR\\SUB\\X.C", 3, 0, kTime}},
     NoMoreItems, {.delimiter = '\\'}},
    {"an empty name is handed over as nil", Bs2().Member("", 3, 1).Data(1).Closing(), 1,
     {{std::nullopt, 3, 1, kTime}}, NoMoreItems},
    {"no closing record after the last data: damage",
     Bs2().Member("A", 1, 4).Data(4), 1, {{"A", 1, 4, kTime}}, BadArchive},
    {"seven bytes after the last data are neither a record nor a header",
     Bs2().Member("A", 1, 0).Closing().Raw({0}), 1, {{"A", 1, 0, kTime}}, BadArchive},
    {"packed size past the end of the file: listed, the next read fails",
     Bs2().Member("A", 1, 999).Data(3), 1, {{"A", 1, 999, kTime}}, BadArchive},
    {"packed size whose sum wraps 32 bits: no item, the walk ends",
     Bs2().Member("A", 1, 0xFFFFFFF0u).Data(8), 1, {}, BadArchive},
    {"a name cut by the end of the file keeps the bytes that are there",
     Bs2().Member("ABCDEFGH", 1, 0).Truncate(33 + 4), 1, {{"ABCD", 1, 0, kTime}}, BadArchive},
    {"an archive behind 5 stub bytes: Detect leaves the file at the offset",
     Layout().Fill(5, 0xEE).Append(Bs2().Member("X", 2, 0).Closing()), 1, {{"X", 2, 0, kTime}},
     NoMoreItems, {.offset = 5}},
    {"D4 03 'S' 'C' is not the signature", Bs2().Closing().Poke(3, 'C'), 0, {}, 0},
    {"fewer than four bytes are not an archive", Bs2().Closing().Truncate(3), 0, {}, 0},
};

TEST(Bs2, Lists) {
  for (const Case& c : kBs2) ExpectListing("BS2", c);
}

}  // namespace
