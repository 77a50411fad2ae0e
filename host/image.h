// Disk and CD images told by their file systems, not by a first byte: a
// FAT boot sector whose parameter block holds together, an ISO 9660 volume
// descriptor, an MBR partition table. For an image, where each file's
// bytes lie (its extents) and the space no file holds, so each file can be
// searched within its own bytes and the free space on its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/fat.h"
#include "host/files.h"

namespace bfhost {

enum class ImageKind { None, Iso9660, Fat12, Fat16, Fat32, MbrDisk };

ImageKind RecogniseImage(const ByteSource& src);
ImageKind RecogniseImage(const FileData& file);
// "ISO 9660", "FAT12", ..., "MBR disk"; "" for None.
const char* ImageKindName(ImageKind kind);

struct ImageFile {
  std::string Path;  // from the root, '/' between levels ("partition N/" first on a disk of several)
  uint64_t Size = 0;
  std::vector<Extent> Extents;  // in file order; together Size bytes unless Error is set
  std::string Error;            // why the extents stop short
};

struct ImageLayout {
  ImageKind Kind = ImageKind::None;
  std::vector<ImageFile> Files;
  // Bytes of the image no file, directory or file-system structure holds,
  // in order: where deleted files may still be.
  std::vector<Extent> Free;
  std::vector<std::string> Problems;  // damaged directories, skipped partitions
};

// The layout of the image's file system; Kind None when it has none.
// Work and memory are in proportion to the image's directories and files.
ImageLayout ReadImageLayout(const ByteSource& src);

}  // namespace bfhost
