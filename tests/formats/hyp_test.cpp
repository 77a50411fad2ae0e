// Hyper on hand-laid archives: both signatures, the end by two zero bytes
// or by the end of the file, and names or data cut by the end of the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::ExpectListing;
using bftest::Item;

// Member writes this value and It expects it back unchanged, so date and time are not exchanged or
// converted on the way.
constexpr u32 kDt = 0x42567612;  // 2013-02-22 14:48:36, stored as one value
// A hex escape takes as many hex digits as follow it. H and S are not hex digits, so \x1A ends
// where it should.
constexpr const char* kPacked = "\x1AHP%";
constexpr const char* kStored = "\x1AST%";

class Hyp : public bftest::LayoutBuilder<Hyp> {
 public:
  // The data laid down is separate from the packed size announced. A whole member needs both
  // equal; BIG.DAT announces 800 bytes and holds 10, which makes its data run past the end. The
  // name length is one byte, so 255 is the limit.
  Hyp& Member(std::string_view name, u32 size, u32 packed, size_t data = 0,
              const char* sig = kPacked) {
    // The packed size is stored first although it is the later argument. The name starts at 4 + 4
    // + 4 + 4 + 5 + 1 = 22 bytes from the signature.
    l_.Text(sig).U32(packed).U32(size).U32(kDt).Fill(5, 0x77).U8(u32(name.size())).Text(name);
    l_.Fill(data, 0x00);  // zero data bytes must not read as the end
    return *this;
  }
  Hyp& End() {
    l_.U16(0);
    return *this;
  }
  // A plain literal ends at its first zero byte, so a zero has to be passed as a string_view with
  // its length.
  Hyp& Raw(std::string_view s) {
    l_.Text(s);
    return *this;
  }

};

Item It(std::optional<std::string> name, u32 size, u32 packed) {
  return {name, size, packed, kDt, 0};
}

// This member is 22 + 7 + 4 = 33 bytes long. Cases copy it with Hyp(kOne) before adding to it,
// since the building calls change their object.
const Hyp kOne = Hyp().Member("ONE.TXT", 9, 4, 4);

TEST(Hyp, ListsMembers) {
  const std::string n255(255, 'N');
  // What follows the end mark opens with a valid signature, so reading on would end in damage
  // instead of NoMoreItems. The name with FF is split into two literals because C would otherwise
  // join the hex escape.
  const Case cases[] = {
      {"a packed first member; the end of the file ends the listing",
       kOne,
       1,
       {It("ONE.TXT", 9, 4)},
       NoMoreItems},
      {"a stored first member is recognised as well",
       Hyp().Member("S.TXT", 3, 3, 3, kStored).Member("P.TXT", 8, 2, 2).End(),
       1,
       {It("S.TXT", 3, 3), It("P.TXT", 8, 2)},
       NoMoreItems},
      {"two zero bytes end the listing; nothing after them is read",
       Hyp(kOne).End().Raw("\x1AHP% garbage"),
       1,
       {It("ONE.TXT", 9, 4)},
       NoMoreItems},
      {"a name of 255 bytes is listed whole",
       Hyp().Member(n255, 1, 1, 1).End(),
       1,
       {It(n255, 1, 1)},
       NoMoreItems},
      {"'/' and FF become the host's delimiter",
       Hyp()
           .Member("A/B\xFF"
                   "C.TXT",
                   0, 0)
           .End(),
       1,
       {It("A\\B\\C.TXT", 0, 0)},
       NoMoreItems,
       {.delimiter = '\\'}},
      {"an empty name is handed over as nil",
       Hyp().Member("", 1, 1, 1).End(),
       1,
       {It(std::nullopt, 1, 1)},
       NoMoreItems},
      {"a fourth byte other than % is another version: not recognised",
       Hyp(kOne).Poke(3, 0x26),
       0,
       {},
       0},
      {"not recognised: three bytes of a signature", Hyp().Raw("\x1AHP"), 0, {}, 0},
  };
  for (const Case& c : cases) ExpectListing("HYP", c);
}

TEST(Hyp, EndsDamagedArchivesWithBadArchive) {
  // The second header starts at 33. Adding 3 reaches its fourth signature byte, cutting at 22 + 3
  // keeps three letters of the name, and cutting at 10 keeps six bytes after the signature.
  const size_t second = kOne.size();
  // Data that falls short is reported after its item, but a wrapping size gives no item at all: 22
  // + 7 + 0xFFFFFFF0 passes 32 bits and would come out as 13, back inside the first header.
  const Case cases[] = {
      {"a later header of another version",
       Hyp(kOne).Member("TWO", 1, 1, 1).Poke(second + 3, 0x26),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"a name that runs past the end of the file is not an item",
       Hyp(kOne).Member("TWO.TXT", 1, 1).Cut(second + 22 + 3),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"a header cut inside its 18 bytes after the signature",
       Hyp(kOne).Member("TWO.TXT", 1, 1).Cut(second + 10),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"data that runs past the end of the file is not a clean end",
       Hyp().Member("BIG.DAT", 900, 800, 10),
       1,
       {It("BIG.DAT", 900, 800)},
       BadArchive},
      {"one zero byte after the last member is not the two-byte end",
       Hyp(kOne).Raw(std::string_view("\0", 1)),
       1,
       {It("ONE.TXT", 9, 4)},
       BadArchive},
      {"a packed size that carries the next header past 32 bits: no item",
       Hyp(kOne).End().PokeU32(4, 0xFFFFFFF0),
       1,
       {},
       BadArchive},
  };
  for (const Case& c : cases) ExpectListing("HYP", c);
}

}  // namespace
