// libFuzzer target for the FAT reader: any image is walked and every file
// read through its chain, with no read outside the image and an end to
// every walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/fat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bfhost::MemorySource src(data, size);
  for (const bfhost::FatPart& p : bfhost::OpenFatImage(src)) {
    std::string error;
    p.Volume->Walk(
        [&](const bfhost::FatFile& f) {
          std::string readError;
          p.Volume->Read(f, [](const uint8_t*, size_t) { return true; }, readError);
          return true;
        },
        error);
  }
  return 0;
}
