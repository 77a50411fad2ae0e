// Large archives for the reader benchmarks, one row per format: how to make
// the archive (laid out here, or read from a file a real archiver made) and
// a plain pass over the same header bytes, the floor a reader is held to.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/types.h"

namespace bfbench {

using Bytes = std::vector<u8>;

struct Synth {
  Bytes archive;
  std::optional<Bytes> listing;  // the listing text, for AIN and UC2
  std::string fileName = "BENCH.BIN";
  u32 items = 0;     // what a listing must hand out
  std::string note;  // where the archive came from; empty: laid out here
};

// A plain pass: walks the headers of s as the format lays them out, reads
// the fields an item needs and every name byte, and returns the item count
// (sink collects the values so nothing is optimised away).
using PlainPass = u32 (*)(const Synth& s, u64& sink);

struct BenchFormat {
  const char* tag;
  u32 items;  // items of the synthetic archive (file-based rows: ignored)
  // Makes the archive of n items; an empty archive when a file it needs is
  // missing (the benchmark is then skipped with the message in note).
  Synth (*make)(u32 n);
  PlainPass plain;
};

// The formats benchmarked, in one table: add a row to add a format.
const std::vector<BenchFormat>& Formats();

// Where the file-based rows find the archives bench/peers.py makes:
// $BASEFMT_BENCH_ARCHIVES, else bench/results/archives in the source tree.
std::string ArchiveDir();

}  // namespace bfbench
