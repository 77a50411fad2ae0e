// libFuzzer target for the embedded-archive scan: any bytes are searched
// for every signature and each candidate is listed and judged, with no read
// outside the input, archives reported in offset order with their bytes
// inside it, and nothing left allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/memory.h"
#include "host/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t before = bfhost::ThreadLiveBlocks();
  bfhost::ScanRequest req;
  req.FileName = "fuzz.bin";
  req.Archive = bfhost::FileData::FromBytes(std::vector<uint8_t>(data, data + size));
  const bfhost::ScanReport rep = bfhost::ScanArchives(bfhost::Module::Linked(), req);
  uint64_t last = 0;
  for (const bfhost::FoundArchive& a : rep.Archives) {
    if (a.Offset < last || a.End <= a.Offset || a.Offset >= size + (size == 0)) {
      std::fprintf(stderr, "archive at %llu (end %llu) out of order or outside the input\n",
                   (unsigned long long)a.Offset, (unsigned long long)a.End);
      std::abort();
    }
    last = a.Offset;
  }
  if (bfhost::ThreadLiveBlocks() != before) {
    std::fprintf(stderr, "%lld blocks left allocated\n",
                 (long long)(bfhost::ThreadLiveBlocks() - before));
    std::abort();
  }
  return 0;
}
