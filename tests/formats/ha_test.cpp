// HA reader: hand-laid archives for names, times and the end of the walk.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/layout.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::Case;
using bftest::Item;
using bftest::Layout;

// Unix seconds of a UTC date and time.
u32 Unix(int y, unsigned mo, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  // Gives whole days since 1970-01-01, for example 11356 for 2001-02-03.
  const sys_days day = year{y} / month{mo} / d;
  // For 2001-02-03 08:05:06 this is 11356 * 86400 + 29106 = 981187506.
  return u32(day.time_since_epoch().count() * 86400 + hh * 3600 + mm * 60 + ss);
}

// The DOS date-time the listing shows for those fields.
u32 Dos(int y, int mo, int d, int hh, int mm, int ss) {
  // Years count from 1980 in seven bits and seconds are halved, so an odd second cannot be shown.
  // 2001-02-03 04:05:06 gives 0x2A4320A3.
  return u32((y - 1980) & 127) << 25 | u32(mo) << 21 | u32(d) << 16 | u32(hh) << 11 | u32(mm) << 5 |
         u32(ss / 2);
}

// 981187506 less 14400 seconds is 981173106, which is 04:05:06 of the same day, the value of
// kListed.
const u32 kStored = Unix(2001, 2, 3, 8, 5, 6);  // listed four hours earlier
const u32 kListed = Dos(2001, 2, 3, 4, 5, 6);

// The rows name the fields they set, and C++ wants those names in the order of declaration, so
// moving a field here can break rows below.
struct Member {
  std::string path;  // 0xFF separates directories
  std::string name;
  // Also the number of data bytes that Archive lays behind the header.
  u32 packed = 0;
  u32 size = 0;
  // The low four bits are the method, so 0x2E keeps version 2 and makes the member a directory.
  u8 type = 0x21;  // version 2, method 1
  u32 time = kStored;
  std::string machine = "";  // the machine-dependent block
};

// Member header: 17-byte fixed part, path NUL, name NUL, N, N bytes.
Layout Header(const Member& m) {
  Layout l;
  // 1 + 4 * 4 = 17 fixed bytes: type, packed size, size, a zero word and the time. The packed size
  // therefore starts at byte 1 of the header.
  l.U8(m.type).U32(m.packed).U32(m.size).U32(0).U32(m.time).TextZ(m.path).TextZ(m.name);
  // N is a single byte, so the machine block can have at most 255 bytes. It is laid even when the
  // block is empty.
  l.U8(u32(m.machine.size())).Text(m.machine);
  return l;
}

Layout Archive(std::initializer_list<Member> members) {
  Layout l;
  // The member count is the word at byte 2, which rows change with PokeU16(2, n) to make it
  // disagree with the members laid.
  l.Text("HA").U16(u32(members.size()));
  // Lays as many bytes as the packed size says. A negative size would ask for billions, so those
  // rows append a bare Header instead.
  for (const Member& m : members) l.Append(Header(m)).Fill(m.packed, 0x55);
  return l;
}

// The layout without its last n bytes.
Layout Cut(Layout l, size_t n) { return l.Truncate(l.size() - n); }

// Takes the packed size first, as Member does, while Item wants the unpacked size first; the two
// are swapped here.
Item It(std::string name, u32 packed, u32 size, u32 datetime = kListed) {
  return Item{std::move(name), size, packed, datetime, 0};
}

bftest::ListOptions Backslash() {
  bftest::ListOptions o;
  // Stands for a host whose paths use a backslash, to show that 0xFF becomes the host's delimiter
  // and not a fixed '/'.
  o.delimiter = '\\';
  return o;
}

// A string of its own, so that it can be joined with + and no letter behind it is taken as part of
// the hex number.
const std::string kFF = "\xFF";

TEST(Ha, Lists) {
  // Path and name share 79 characters. "D", 0xFF and 77 letters fill them, so the following 01 is
  // read as N and skips one byte. Detect needs 21 bytes, 4 of archive header and 17 of fixed part,
  // plus the first packed size: with 10 that is 31, so a file of 30 bytes is refused and one of 31
  // recognised. Its data would start at 25 and need 35 bytes, hence BadArchive. Cutting 6 bytes
  // off LONGNAME removes N, the NUL and "NAME".
  const Case kCases[] = {
      {"one member ending at the end of the file",
       Archive({{.name = "A.TXT", .packed = 4, .size = 9}}),
       1,
       {It("A.TXT", 4, 9)},
       NoMoreItems},
      {"two members, machine block skipped; Attr is always 0",
       Archive({{.name = "ONE", .packed = 3, .size = 5, .machine = "\x02\x00\x81"},
                {.name = "TWO", .packed = 0, .size = 0}}),
       1,
       {It("ONE", 3, 5), It("TWO", 0, 0)},
       NoMoreItems},
      {"stored at 04:00:00: listed at 00:00:00 of the same day",
       Archive({{.name = "T", .time = Unix(1999, 12, 31, 4, 0, 0)}}),
       1,
       {It("T", 0, 0, Dos(1999, 12, 31, 0, 0, 0))},
       NoMoreItems},
      {"stored at 03:59:58: listed on the day before at 23:59:58",
       Archive({{.name = "T", .time = Unix(2000, 1, 1, 3, 59, 58)}}),
       1,
       {It("T", 0, 0, Dos(1999, 12, 31, 23, 59, 58))},
       NoMoreItems},
      {"time 0 minus four hours, 1969-12-31 20:00:00, is held at 1980-01-01",
       Archive({{.name = "T", .time = 0}}),
       1,
       {It("T", 0, 0, Dos(1980, 1, 1, 0, 0, 0))},
       NoMoreItems},
      {"path DIR and 0xFF, name FILE: joined with the host delimiter",
       Archive({{.path = "DIR" + kFF + "SUB" + kFF, .name = "FILE", .packed = 1, .size = 1}}),
       1,
       {It("DIR/SUB/FILE", 1, 1)},
       NoMoreItems},
      {"the same with a backslash delimiter; a stored '/' stays",
       Archive({{.path = "DIR" + kFF, .name = "a/b", .packed = 1, .size = 1}}),
       1,
       {It("DIR\\a/b", 1, 1)},
       NoMoreItems,
       Backslash()},
      {"directory member (method 0x0E) gets a trailing delimiter",
       Archive({{.path = "TOP" + kFF, .name = "SUB", .type = 0x2E}}),
       1,
       {It("TOP/SUB/", 0, 0)},
       NoMoreItems},
      {"a path of 79 characters: the 79th ends the name, its NUL is read as N",
       Archive({{.path = std::string(78, 'P') + "Q", .name = "F", .packed = 2, .size = 2}}),
       1,
       {It(std::string(78, 'P') + "Q", 2, 2)},
       NoMoreItems},
      {"a short path and a long name: at most 79 characters",
       Archive({{.path = "D" + kFF, .name = std::string(77, 'n') + "\x01", .packed = 0}}),
       1,
       {It("D/" + std::string(77, 'n'), 0, 0)},
       NoMoreItems},
      {"data one byte beyond the end: damage, the item is not listed",
       Cut(Archive(
               {{.name = "A", .packed = 1, .size = 1}, {.name = "CUT", .packed = 6, .size = 6}}),
           1),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"a negative packed size: damage",
       Archive({{.name = "A", .packed = 1, .size = 1}})
           .Append(Header({.name = "NEG", .packed = 0xFFFFFFFEu}))
           .PokeU16(2, 2),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"the file ends inside a name: damage",
       Cut(Archive({{.name = "A", .packed = 1, .size = 1}})
               .Append(Header({.name = "LONGNAME"}))
               .PokeU16(2, 2),
           6),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"the file ends inside the machine block: damage",
       Cut(Archive({{.name = "A", .machine = "\x01\x02\x03\x04"}}), 2),
       1,
       {},
       BadArchive},
      {"the member count reached ends the listing: bytes after it are not read",
       Archive({{.name = "A", .packed = 1, .size = 1}}).Zeros(16),
       1,
       {It("A", 1, 1)},
       NoMoreItems},
      {"a fixed part cut short before the count is reached: damage",
       Archive({{.name = "A", .packed = 1, .size = 1}}).Zeros(16).PokeU16(2, 2),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"the file ends between two members before the count is reached: damage",
       Archive({{.name = "A", .packed = 1, .size = 1}}).PokeU16(2, 2),
       1,
       {It("A", 1, 1)},
       BadArchive},
      {"a count of 0: nothing listed, though members follow",
       Archive({{.name = "A", .packed = 1, .size = 1}}).PokeU16(2, 0),
       1,
       {},
       NoMoreItems},
      {"first member's packed size + 21 above the file size: not recognised",
       Archive({{.name = "A", .packed = 10}}).Truncate(30),
       0,
       {},
       0},
      {"packed size + 21 equal to the file size: recognised, then its data runs past the end",
       Archive({{.name = "A", .packed = 10}}).Truncate(31),
       1,
       {},
       BadArchive},
      {"a negative first packed size is recognised, then damage",
       Archive({}).Append(Header({.name = "NEG", .packed = 0x80000000u})).PokeU16(2, 1),
       1,
       {},
       BadArchive},
      {"no HA signature: not recognised", Archive({{.name = "A"}}).Poke(1, 'X'), 0, {}, 0},
      {"shorter than header and fixed part: not recognised", Archive({}).Zeros(16), 0, {}, 0},
  };
  // Rows that give no delimiter expect '/', as the joined DIR/SUB/FILE shows.
  for (const auto& c : kCases) bftest::ExpectListing("HA", c);
}

// Detect compares the first member's end with the file size alone: an
// archive behind a stub is recognised even when that member runs past the
// end, and the walk then reports the damage.
TEST(Ha, RecognisedAtAnOffsetWithoutCountingIt) {
  // These 50 bytes are the stub; the archive's own header starts right behind them.
  Layout l;
  l.Fill(50, 'S');
  // The archive has 25 bytes before its data and 60 of data, so the file is 50 + 85 = 135 bytes
  // long.
  const Layout whole = Layout(l).Append(Archive({{.name = "A", .packed = 60, .size = 60}}).bytes());
  bftest::ListOptions at;
  // Both listings below use this offset, so that the cut alone makes the difference between them.
  at.offset = 50;
  // The complete file comes first and lists normally. In the cut one the data starts at 75 and
  // would need to reach 135, but the file ends at 125.
  bftest::ExpectListing("HA",
                        {"whole archive at 50", whole, 1, {It("A", 60, 60)}, NoMoreItems, at});
  // 60 + 21 fits the 125 bytes left, although 50 + 60 + 21 would not.
  bftest::ExpectListing("HA", {"data cut by 10 bytes", Cut(whole, 10), 1, {}, BadArchive, at});
}

}  // namespace
