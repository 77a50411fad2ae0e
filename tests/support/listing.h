// Lists in-memory files through the real module and host layer, for reader
// tests: bytes in, items and the final result out.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/driver.h"

namespace bftest {

using Bytes = std::vector<u8>;

struct Item {
  std::optional<std::string> name;  // nullopt: the reader handed over nil
  u32 size = 0;
  u32 packed = 0;
  u32 datetime = 0;
  u8 attr = 0;
  bool operator==(const Item&) const = default;
};
void PrintTo(const Item& item, std::ostream* os);

// Final results besides the module's own NoMoreItems (1) and BadArchive (2).
constexpr i32 kEndless = -1;        // the driver's guard stopped the walk
constexpr i32 kNotRecognised = -2;  // Detect answered 0
constexpr i32 kNeedsListing = -3;   // a listing-text reader without its text

struct Listed {
  std::string tag;  // the format that listed ("" when none)
  std::vector<Item> items;
  i32 last = kNotRecognised;
  u32 startPos = 0;            // where Detect left the file
  u32 endPos = 0;
  std::vector<u32> positions;  // the archive position after each item
};

struct ListOptions {
  i32 offset = 0;
  char delimiter = '/';
  std::optional<Bytes> listing;  // the listing text for AIN and UC2
  std::string fileName = "TEST.BIN";
};

// Lists with one format forced (its Detect alone), or with automatic
// detection across all registered formats when tag is empty.
Listed List(const std::string& tag, const Bytes& file, const ListOptions& opt = {});

// The tag of the first format that recognises the file, "" for none.
std::string DetectTag(const Bytes& file, i32 offset = 0, const std::string& fileName = "TEST.BIN");

// Formats whose walk simply ends at the end of the file, with no end mark,
// count or directory of their own: a file cut exactly between two items
// reads like a shorter whole archive.
bool EndsWithFile(const std::string& tag);

// The prefixes a sweep lists: all of the first 4 KiB, then a few hundred
// spread over the rest.
std::vector<size_t> Cuts(size_t size);

// What the cuts of one archive answered: how many were listed, and how many
// of them answered NoMoreItems where the cut lost something (silent losses).
struct CutCount {
  size_t cuts = 0;
  size_t silent = 0;
};

// Every prefix of a file that lists to NoMoreItems is told apart from a
// whole archive: it may answer NoMoreItems only when it lists every item
// and ends at or after the last item's end, or, for a format that ends with
// the file, when it ends exactly where an item of the whole listing ended
// (or where Detect left the file) and lists the items before it. Each
// silent loss is a test failure; with BASEFMT_CUT_STATS set to a file name,
// a line "tag cuts silent" is appended there per archive.
CutCount CheckCuts(const std::string& tag, const Bytes& file, const ListOptions& opt = {});

// Every prefix of the file lists to an end with nothing left allocated, and,
// for a file that one format lists to NoMoreItems, tells the truth about
// being cut (CheckCuts).
void SweepPrefixes(const std::string& tag, const Bytes& file, const ListOptions& opt = {});

// The file with single bytes changed (each of the first `limit` bytes in
// turn, inverted) lists to an end with nothing left allocated.
void SweepFlips(const std::string& tag, const Bytes& file, size_t limit = 4096,
                const ListOptions& opt = {});

// One row of a reader's table: the file, whether Detect answers 1, the items
// and the final result. ExpectListing also sweeps the file's prefixes and
// its single-byte changes.
struct Case {
  const char* why;
  Bytes file;
  i32 detect;
  std::vector<Item> items;
  i32 last;
  ListOptions opt = {};
};
void ExpectListing(const std::string& tag, const Case& c);

// Text as bytes (for listing texts and names).
Bytes B(std::string_view s);

// The little-endian number in the n bytes at `at`; bytes past the end count
// as 0.
inline u32 Le(const Bytes& b, size_t at, int n) {
  u32 v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0);
  return v;
}

}  // namespace bftest
