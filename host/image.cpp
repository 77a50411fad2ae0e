/*
 * Recognises disk images and lays out which bytes belong to which file, and which belong to none.
 * ISO 9660 is parsed here from its raw sectors; FAT volumes, bare or in partitions, are opened
 * through OpenFatImage and walked by their own volume objects. Both ways fill one ImageLayout with
 * files, extents, free stretches and problems. ISO is tried first, so an image that also holds a
 * partition table counts as ISO. Damage met during a walk is noted in the layout, and what was
 * listed before it stays.
 */
#include "host/image.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "host/text.h"

namespace bfhost {
namespace {

constexpr uint64_t kIsoSector = 2048;
constexpr uint64_t kIsoDescriptors = 16 * kIsoSector;
constexpr int kMaxIsoDepth = 64;
// Bounds the descriptor search, so an image whose set has no terminator costs at most 64 sector
// reads.
constexpr int kMaxDescriptors = 64;

// The top byte is widened before its shift: as a promoted int, a byte of 0x80 or more shifted by
// 24 would not fit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The primary volume descriptor, and the Joliet one when there is one.
struct IsoVolume {
  uint64_t block = kIsoSector;
  uint64_t blocks = 0;
  uint8_t root[34] = {};
  bool joliet = false;
  uint64_t descriptorsEnd = 0;  // the byte after the set terminator
  // Kept only so that IsoLayout does not count these bytes as free.
  std::vector<Extent> pathTables;
};

// True only when the terminator (type 255) is reached after a primary descriptor; v may be partly
// filled when it returns false.
bool ReadIsoVolume(const ByteSource& src, IsoVolume& v) {
  uint8_t d[2048];
  bool primary = false;
  for (int i = 0; i < kMaxDescriptors; ++i) {
    const uint64_t at = kIsoDescriptors + uint64_t(i) * kIsoSector;
    if (!src.ReadAt(at, d, sizeof d) || std::memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1)
      return false;
    if (d[0] == 255) {
      v.descriptorsEnd = at + kIsoSector;
      return primary;
    }
    const bool isJoliet = d[0] == 2 && d[88] == '%' && d[89] == '/' &&
                          (d[90] == '@' || d[90] == 'C' || d[90] == 'E');
    if (d[0] != 1 && !isJoliet) continue;
    if (d[0] == 1 && primary) continue;  // a second primary descriptor: the first one counts
    const uint32_t block = Le16(d + 128);
    if (block != 512 && block != 1024 && block != 2048) return false;
    // 34 bytes are the 33 fixed ones and a one-byte name; flag 0x02 marks a directory.
    if (d[156] != 34 || !(d[156 + 25] & 0x02)) return false;  // the root's own record
    if (d[0] == 1) {
      primary = true;
      v.block = block;
      v.blocks = Le32(d + 80);
      const uint32_t pathBytes = Le32(d + 132);
      for (const int at : {140, 144}) {
        // A location of 0 means no such table. Block 19 with 2048-byte blocks gives offset 38912.
        if (Le32(d + at)) v.pathTables.push_back({uint64_t(Le32(d + at)) * block, pathBytes});
      }
      std::memcpy(v.root, d + 156, 34);
    } else if (primary) {
      // Joliet's root replaces the primary's, so the walk follows the long names; the block size
      // stays the primary's.
      v.joliet = true;
      std::memcpy(v.root, d + 156, 34);
    }
  }
  return false;
}

// A directory record's name: Joliet's UCS-2, big-endian, or the stored
// bytes without the version (";1") and a lone closing dot.
std::string IsoName(const uint8_t* r, bool joliet) {
  const uint8_t n = r[32];
  std::string name;
  if (joliet) {
    for (uint8_t i = 0; i + 1 < n; i += 2) {
      uint32_t u = uint32_t(r[33 + i]) << 8 | r[34 + i];
      if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // pairs are rare on CDs: no need to join them
      PutUtf8(name, u);
    }
  } else {
    name.assign(reinterpret_cast<const char*>(r + 33), n);
  }
  const size_t semi = name.rfind(';');
  if (semi != std::string::npos) name.resize(semi);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Walks the tree depth first into `out`. It keeps references, so source, volume and layout must
// outlive it.
class IsoWalker {
 public:
  IsoWalker(const ByteSource& src, const IsoVolume& v, ImageLayout& out)
      : src_(src), v_(v), out_(out) {}

  void Run() {
    Directory(Le32(v_.root + 2), Le32(v_.root + 10), "", 0);
  }
  std::vector<Extent> used;  // directories' extents

 private:
  void Directory(uint32_t lba, uint32_t bytes, const std::string& prefix, int depth) {
    const uint64_t at = uint64_t(lba) * v_.block;
    // Keyed by start block: a directory that points back to an ancestor would otherwise recurse in
    // a loop.
    if (!seen_.insert(lba).second) {
      out_.Problems.push_back("directory " + prefix + " is reached twice; walked once");
      return;
    }
    if (depth > kMaxIsoDepth) {
      out_.Problems.push_back("directories nested deeper than 64 below " + prefix);
      return;
    }
    // Subtracting after the first test avoids overflow, and the check keeps the buffer below no
    // larger than the image.
    if (at > src_.Size() || bytes > src_.Size() - at) {
      out_.Problems.push_back("directory " + prefix + " lies past the end of the image");
      return;
    }
    std::vector<uint8_t> dir(bytes);
    if (!src_.ReadAt(at, dir.data(), dir.size())) return;
    used.push_back({at, bytes});
    // The file whose next extent follows (multi-extent); an index, as
    // the list grows.
    constexpr size_t kNone = ~size_t(0);
    size_t open = kNone;
    for (size_t i = 0; i < dir.size();) {
      const uint8_t len = dir[i];
      if (len == 0) {  // no record crosses a sector: on to the next one
        i = (i / kIsoSector + 1) * kIsoSector;
        continue;
      }
      // The order matters: the name length at byte 32 is read only once the record is known to
      // hold at least 34 bytes inside the buffer.
      if (len < 34 || i + len > dir.size() || 33u + dir[i + 32] > len) {
        out_.Problems.push_back("directory " + prefix + " holds a record that does not fit");
        return;
      }
      const uint8_t* r = dir.data() + i;
      i += len;
      if (r[32] == 1 && (r[33] == 0 || r[33] == 1)) continue;  // "." and ".."
      const uint32_t extent = Le32(r + 2), size = Le32(r + 10);
      const uint8_t flags = r[25];
      const std::string name = IsoName(r, v_.joliet);
      if (flags & 0x02) {
        open = kNone;
        Directory(extent, size, prefix + name + "/", depth + 1);
        continue;
      }
      // A record continues the open file only under the same path; otherwise it starts a new one.
      if (open == kNone || out_.Files[open].Path != prefix + name) {
        out_.Files.push_back({prefix + name, 0, {}, ""});
        open = out_.Files.size() - 1;
      }
      ImageFile& f = out_.Files[open];
      const uint64_t from = uint64_t(extent) * v_.block;
      // An empty file gets no extent, and its block number is not checked.
      if (size && (from > src_.Size() || size > src_.Size() - from)) {
        f.Error = "an extent lies past the end of the image";
      } else if (size) {
        f.Extents.push_back({from, size});
      }
      // Sizes add up over the records of a multi-extent file, also for an extent that was refused.
      f.Size += size;
      // Flag 0x80 says another extent of this file follows.
      if (!(flags & 0x80)) open = kNone;
    }
  }

  const ByteSource& src_;
  const IsoVolume& v_;
  ImageLayout& out_;
  std::unordered_set<uint32_t> seen_;
};

// The image's bytes less the extents held, from `from` on.
std::vector<Extent> Unheld(std::vector<Extent> held, uint64_t from, uint64_t end) {
  std::sort(held.begin(), held.end(), [](const Extent& a, const Extent& b) { return a.At < b.At; });
  std::vector<Extent> free;
  uint64_t at = from;
  for (const Extent& e : held) {
    if (e.At > at) free.push_back({at, std::min(e.At, end) - at});
    at = std::max(at, e.At + e.Length);
    if (at >= end) break;
  }
  if (at < end) free.push_back({at, end - at});
  return free;
}

ImageLayout IsoLayout(const ByteSource& src, const IsoVolume& v) {
  ImageLayout out;
  out.Kind = ImageKind::Iso9660;
  IsoWalker w(src, v, out);
  w.Run();
  std::vector<Extent> held = w.used;
  for (const ImageFile& f : out.Files) held.insert(held.end(), f.Extents.begin(), f.Extents.end());
  held.insert(held.end(), v.pathTables.begin(), v.pathTables.end());
  // Starts behind the descriptors, so the system area and the descriptor set are never reported as
  // free.
  out.Free = Unheld(std::move(held), v.descriptorsEnd, src.Size());
  return out;
}

// Beyond the 55 AA mark, each of the four entries must have status 0 or 0x80, and at least one
// needs a type, a start and a length. This turns away boot sectors whose code fills that area.
bool HasPartitionTable(const ByteSource& src) {
  uint8_t mbr[512];
  if (!src.ReadAt(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = mbr + 446 + 16 * i;
    if (p[0] != 0 && p[0] != 0x80) return false;
    if (p[4] != 0 && Le32(p + 8) != 0 && Le32(p + 12) != 0) any = true;
  }
  return any;
}

}  // namespace

ImageKind RecogniseImage(const ByteSource& src) {
  IsoVolume iso;
  if (ReadIsoVolume(src, iso)) return ImageKind::Iso9660;
  uint8_t boot[512];
  // A boot sector from which no volume opens falls through to the partition table test.
  if (src.ReadAt(0, boot, sizeof boot) && IsFatBootSector(boot)) {
    const auto parts = OpenFatImage(src);
    if (!parts.empty()) {
      // The first volume's FAT width names the whole image.
      const int bits = parts[0].Volume->Bits();
      return bits == 12 ? ImageKind::Fat12 : bits == 16 ? ImageKind::Fat16 : ImageKind::Fat32;
    }
  }
  if (HasPartitionTable(src) && !OpenFatImage(src).empty()) return ImageKind::MbrDisk;
  return ImageKind::None;
}

ImageKind RecogniseImage(const FileData& file) {
  MemorySource src(file.data(), file.size());
  return RecogniseImage(src);
}

const char* ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Iso9660: return "ISO 9660";
    case ImageKind::Fat12: return "FAT12";
    case ImageKind::Fat16: return "FAT16";
    case ImageKind::Fat32: return "FAT32";
    case ImageKind::MbrDisk: return "MBR disk";
    case ImageKind::None: break;
  }
  return "";
}

ImageLayout ReadImageLayout(const ByteSource& src) {
  IsoVolume iso;
  if (ReadIsoVolume(src, iso)) return IsoLayout(src, iso);
  ImageLayout out;
  std::vector<SkippedPart> skipped;
  const std::vector<FatPart> parts = OpenFatImage(src, &skipped);
  if (parts.empty()) return out;
  out.Kind = RecogniseImage(src);
  for (const SkippedPart& s : skipped) out.Problems.push_back(s.Label + " " + s.Reason + "; skipped");
  for (const FatPart& p : parts) {
    // A labelled part becomes a top directory, which keeps equal paths in different partitions
    // apart.
    const std::string prefix = p.Label.empty() ? "" : p.Label + "/";
    std::string error;
    const bool ok = p.Volume->Walk(
        [&](const FatFile& f) {
          ImageFile file{prefix + f.Path, f.Size, {}, ""};
          std::string why;
          // A file whose extents cannot be had stays in the list with the reason, and the walk
          // goes on.
          if (!p.Volume->Extents(f, file.Extents, why)) file.Error = why;
          out.Files.push_back(std::move(file));
          return true;
        },
        error);
    if (!ok) out.Problems.push_back(prefix + "damaged FAT volume: " + error);
    // Gathered even after a failed walk; for FAT images, Free holds only what the volumes
    // themselves report.
    const std::vector<Extent> free = p.Volume->Unallocated();
    out.Free.insert(out.Free.end(), free.begin(), free.end());
  }
  return out;
}

}  // namespace bfhost
