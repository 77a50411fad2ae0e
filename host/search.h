// The byte search of `scan`: every place in a run of bytes where one of a
// set of signatures matches, in offset order. Two engines find the same
// matches: Hyperscan (where it was built in and the CPU runs it) and a
// portable loop over an anchor-pair table.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/types.h"

namespace bfhost {

// Bytes that mark where an archive of one format may start.
struct ScanSignature {
  const char* Tag;
  std::string Bytes;  // '?' in Mask: any byte here
  // As long as Bytes: 'x' the byte in Bytes, '?' any, '<' one below the
  // byte in Bytes (a range the reader's Detect wants, such as a method).
  std::string Mask;
  u32 At;             // where Bytes sit, counted from the archive's start
  // Found in far too many files by chance (fewer than four known bytes, and
  // a Detect that tests little more): such a candidate is reported only
  // when every item is plausible and its walk ended at the archive's end.
  bool Weak;
  // Detect leaves the file at the offset and the walk goes header by
  // header, so a walk from any header of a chain is the tail of a walk from
  // an earlier one: a rejected walk need not be walked again from inside.
  bool Chained;
  // More of the start the archive must have, tested before Detect is asked
  // (nullptr: none); it sees the bytes from the start to the end of the file.
  bool (*Starts)(const u8* start, uint64_t left);
};

struct SignatureMatch {
  uint64_t Start;  // where the archive would start: the bytes sit At behind
  u32 Index;       // the signature's place in the list the search was made of
};

enum class SearchEngine { Portable, Hyperscan };
const char* SearchEngineName(SearchEngine e);  // "portable", "hyperscan"

// Built in, and the CPU has what it needs.
bool HyperscanUsable();
// Hyperscan where usable, unless BASEFMT_SEARCH=portable asks for the
// portable loop (benchmarks and comparisons); read once per process.
SearchEngine PreferredSearchEngine();

using HoleList = std::vector<std::pair<uint64_t, uint64_t>>;  // [start, end), in order

class SignatureSearch {
 public:
  virtual ~SignatureSearch() = default;
  // Answers the least start still wanted: matches below it are not given,
  // and the bytes before it need not be searched. UINT64_MAX stops.
  using OnMatch = uint64_t (*)(void* context, const SignatureMatch& m);

  // Gives every match whose start lies in [from, to): its bytes inside the
  // n bytes at d, its Starts test passed; in order of start and, at one
  // start, of index. Bytes in holes are zeros and are not read (no
  // signature is all zeros). Returns how many bytes it searched.
  virtual uint64_t Find(const u8* d, uint64_t n, const HoleList& holes, uint64_t from,
                        uint64_t to, OnMatch on, void* context) const = 0;
  virtual SearchEngine Engine() const = 0;

  // Every match, for comparisons and short spans.
  std::vector<SignatureMatch> FindAll(const u8* d, uint64_t n, const HoleList& holes = {},
                                      uint64_t from = 0, uint64_t to = UINT64_MAX) const;
};

// Compiles a search for these signatures (they must outlive it; each has a
// known byte other than 0). nullptr when the engine is not usable here.
// Compiling Hyperscan's database takes milliseconds: callers keep it.
std::unique_ptr<SignatureSearch> MakeSignatureSearch(
    const std::vector<const ScanSignature*>& sigs, SearchEngine engine);

}  // namespace bfhost
