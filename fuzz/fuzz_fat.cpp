// libFuzzer target for the FAT reader and the image layouts (FAT and ISO
// 9660): any image is walked and every file read through its chain, with
// no read outside the image and an end to every walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/fat.h"
#include "host/image.h"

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
  bfhost::RecogniseImage(src);
  const bfhost::ImageLayout layout = bfhost::ReadImageLayout(src);
  for (const bfhost::ImageFile& f : layout.Files)
    for (const bfhost::Extent& e : f.Extents)
      if (e.At > size || e.Length > size - e.At) __builtin_trap();  // an extent outside the image
  for (const bfhost::Extent& e : layout.Free)
    if (e.At > size || e.Length > size - e.At) __builtin_trap();
  return 0;
}
