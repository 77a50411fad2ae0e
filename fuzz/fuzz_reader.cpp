// libFuzzer target for one reader (BASEFMT_FUZZ_TAG) or, when the tag is
// empty, for the whole driver with automatic detection across all formats.
// For the listing-text readers the input is split: the first two bytes give
// the archive's length, the rest after it is the listing text.
//
// Fails on any sanitizer report, on a walk that yields more items than the
// input could hold (the driver's guard fired), and on blocks left allocated
// after Close once every name was freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/driver.h"
#include "host/memory.h"

#ifndef BASEFMT_FUZZ_TAG
#define BASEFMT_FUZZ_TAG ""
#endif

namespace {

const bfhost::Module& M() { return bfhost::Module::Linked(); }

void Check(const bfhost::ListResult& r, int64_t before) {
  if (r.Result == bfhost::Outcome::Endless) {
    std::fprintf(stderr, "walk did not end: %llu items\n", (unsigned long long)r.Items);
    std::abort();
  }
  if (bfhost::ThreadLiveBlocks() != before) {
    std::fprintf(stderr, "%lld blocks left allocated\n",
                 (long long)(bfhost::ThreadLiveBlocks() - before));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bfhost::Format* only = *BASEFMT_FUZZ_TAG ? M().find(BASEFMT_FUZZ_TAG) : nullptr;
  bfhost::ListRequest req;
  req.FileName = "FUZZ.SWG";  // lets the file-name recogniser take part
  req.Only = only;
  if (only && only->ReadsListing()) {
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(size - 2, data[0] | data[1] << 8);
    req.Archive = bfhost::FileData::FromBytes(std::vector<u8>(data + 2, data + 2 + n));
    req.Listing = bfhost::FileData::FromBytes(std::vector<u8>(data + 2 + n, data + size));
  } else {
    req.Archive = bfhost::FileData::FromBytes(std::vector<u8>(data, data + size));
    if (!only && size > 0 && (data[0] & 1)) req.Listing = req.Archive;  // AIN/UC2 too
  }
  const int64_t before = bfhost::ThreadLiveBlocks();
  Check(bfhost::ListArchive(M(), req), before);
  return 0;
}
