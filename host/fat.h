// FAT12/16/32 volumes in disk images: floppy images (a boot sector at 0)
// and hard-disk images with an MBR partition table. Lists the files with
// their long names and reads them through their cluster chains, so a
// fragmented file comes out whole.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bfhost {

// Random access to the bytes of an image: a file on disk or a block in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly n bytes at `at`; false past the end or on an I/O error.
  virtual bool ReadAt(uint64_t at, void* buf, size_t n) const = 0;
};

// A regular file read with pread: only what is asked for is in memory.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);  // throws OpenError
  ~FileSource() override;
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t at, void* buf, size_t n) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t at, void* buf, size_t n) const override;
  const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

struct FatFile {
  std::string Path;  // names from the root, joined by '/': the long name where there is one
  uint64_t Size = 0;
  uint32_t FirstCluster = 0;
  uint16_t DosDate = 0, DosTime = 0;
  uint8_t Attr = 0;
  // Which directory entry this is, counted from 1 in walk order (0: made
  // by hand). A chain walked again for the same entry is its own; one
  // that runs into the clusters of another entry is cross-linked.
  uint32_t Entry = 0;
};

// A run of bytes on the image.
struct Extent {
  uint64_t At = 0, Length = 0;
};

class FatVolume {
 public:
  // The FAT volume at `base` (its boot sector), or null when there is none.
  static std::unique_ptr<FatVolume> Open(const ByteSource& src, uint64_t base);
  int Bits() const { return bits_; }  // 12, 16 or 32

  // Every file below the root, depth first, each directory in its stored
  // order; `visit` returns false to stop. False with `error` set when a
  // directory is damaged (what came before it was visited).
  bool Walk(const std::function<bool(const FatFile&)>& visit, std::string& error) const;

  // The file's bytes in pieces along its cluster chain; `sink` returns
  // false to stop. False with `error` when the chain is broken or short.
  bool Read(const FatFile& f, const std::function<bool(const uint8_t*, size_t)>& sink,
            std::string& error) const;

  // Where the file's bytes lie on the image, one extent per run of
  // consecutive clusters, cut to its size; false with `error` as Read.
  bool Extents(const FatFile& f, std::vector<Extent>& out, std::string& error) const;
  // The clusters the FAT marks free, as runs on the image.
  std::vector<Extent> Unallocated() const;
  // Cluster steps taken by all chain walks so far: what bounds the work.
  uint64_t ClustersWalked() const { return steps_; }
  uint32_t Clusters() const { return clusters_; }
  uint32_t ClusterBytes() const { return clusterBytes_; }
  uint64_t DataStart() const { return dataAt_; }
  uint64_t DataEnd() const { return dataAt_ + uint64_t(clusters_) * clusterBytes_; }

 private:
  FatVolume(const ByteSource& src) : src_(src) {}
  uint32_t Next(uint32_t cluster) const;  // the FAT entry
  bool IsEnd(uint32_t v) const;
  // The clusters of a chain, at most `most`, for directory entry `entry`;
  // false ("breaks off", "loops", "runs into ...") when it leaves the
  // volume, comes back to a cluster or enters another entry's clusters. Each
  // cluster is checked as it is reached, so a walk of the whole volume
  // takes time in proportion to its clusters and entries.
  bool Chain(uint32_t first, uint64_t most, uint32_t entry, std::vector<uint32_t>& chain,
             std::string& error) const;
  bool ClusterOk(uint32_t c) const { return c >= 2 && c < clusters_ + 2; }
  // The cluster was reached by the walk of an entry other than `entry`.
  bool OwnedByOther(uint32_t c, uint32_t entry) const;
  uint64_t ClusterAt(uint32_t c) const { return dataAt_ + uint64_t(c - 2) * clusterBytes_; }
  bool ReadDirectory(uint32_t cluster, bool fixedRoot, uint32_t entry, std::vector<uint8_t>& out,
                     std::string& error) const;
  bool WalkDirectory(uint32_t cluster, bool fixedRoot, uint32_t entry, const std::string& prefix,
                     int depth, uint32_t& entries,
                     const std::function<bool(const FatFile&)>& visit, bool& stop,
                     std::string& error) const;

  const ByteSource& src_;
  int bits_ = 0;
  uint64_t base_ = 0;
  uint32_t sectorBytes_ = 0, clusterBytes_ = 0, clusters_ = 0;
  uint64_t rootAt_ = 0;     // FAT12/16: the fixed root directory
  uint32_t rootBytes_ = 0;  // its size
  uint32_t rootCluster_ = 0;  // FAT32: the root directory's first cluster
  uint64_t dataAt_ = 0;
  std::vector<uint8_t> fat_;  // the first FAT
  // Per cluster, the walk that last reached it (0: none yet), and per walk
  // the directory entry it was for: what tells a loop or a cross-link
  // from a file read again. Made on the first walk.
  mutable std::vector<uint32_t> walkOf_;
  mutable std::vector<uint32_t> entryOf_;
  mutable uint32_t anonymous_ = 0;  // entries made by hand, told apart
  mutable uint64_t steps_ = 0;
};

// The FAT volumes of an image: the image itself when it starts with a FAT
// boot sector, else each FAT partition of its MBR (primary entries), in
// table order, each start once. `Label` is "partition N" (1-4) when the
// image has several, else empty.
struct FatPart {
  std::string Label;
  std::unique_ptr<FatVolume> Volume;
};
// A partition table entry that was not opened, and why.
struct SkippedPart {
  std::string Label;   // "partition N"
  std::string Reason;  // "starts past the end of the image", ...
  bool Lost = false;   // the entry points at bytes the image does not have
};
std::vector<FatPart> OpenFatImage(const ByteSource& src, std::vector<SkippedPart>* skipped = nullptr);

// Whether the 512 bytes are a FAT boot sector with a sane parameter block
// (sector and cluster sizes, FAT count, sizes that fit together), whatever
// the image size.
bool IsFatBootSector(const uint8_t* sector);

}  // namespace bfhost
