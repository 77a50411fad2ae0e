/*
 * Reads files out of FAT12, FAT16 and FAT32 volumes held in an image. OpenFatImage finds the
 * volumes, and FatVolume::Open checks the boot sector and loads the allocation table into memory.
 * Walk goes through the directory tree and hands out FatFile records, which Read and Extents turn
 * into bytes or byte ranges. All cluster chains go through Chain, which marks the clusters it
 * passes with the entry they belong to. Those marks last from call to call and change even in
 * const methods, without a lock, so one volume must not be used from two threads at once.
 */
#include "host/fat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "host/files.h"
#include "host/text.h"

namespace bfhost {

FileSource::FileSource(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the regular-file check
  // below then turns it away.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw OpenError(path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The destructor does not run when the constructor throws, so the descriptor is closed by
    // hand.
    close(fd_);
    throw OpenError(path + ": not a regular file");
  }
  size_ = uint64_t(st.st_size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

bool FileSource::ReadAt(uint64_t at, void* buf, size_t n) const {
  // Written as a subtraction because at + n could wrap. With 100 bytes, 10 at 90 pass and 11 at 90
  // do not.
  if (at > size_ || n > size_ - at) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (n) {
    const ssize_t got = pread(fd_, p, n, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    // A count of 0 means the file has shrunk since its size was taken; the buffer may then be
    // partly filled.
    if (got <= 0) return false;
    p += got;
    at += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

bool MemorySource::ReadAt(uint64_t at, void* buf, size_t n) const {
  if (at > size_ || n > size_ - at) return false;
  if (n) std::memcpy(buf, data_ + at, n);
  return true;
}

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | uint32_t(Le16(p + 2)) << 16; }

constexpr uint64_t kMaxFatBytes = 64u << 20;   // FAT32 of about 1 TB with 4 KiB clusters
constexpr uint32_t kMaxDirBytes = 65536 * 32;  // FAT's own limit on entries per directory
constexpr int kMaxDepth = 64;


// Long names are UTF-16; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The ++i consumes the second half of
      // the pair.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    PutUtf8(out, u);
  }
  return out;
}

// The 8.3 name as stored (OEM bytes), lower-cased where the case bits say so.
std::string ShortName(const uint8_t* e) {
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  // An E5 in the first byte marks a deleted entry, so such a name is stored with 05 in its place.
  if (uint8_t(base[0]) == 0x05) base[0] = char(0xE5);  // a name that starts with E5
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  const auto lower = [](std::string& s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  };
  // The two parts are switched separately: README.TXT with only 0x10 set becomes README.txt.
  if (e[12] & 0x08) lower(base);
  if (e[12] & 0x10) lower(ext);
  return ext.empty() ? base : base + "." + ext;
}

// Rotates the sum right by one bit and adds the next byte, over the 11 bytes as stored, padding
// included. "A" then a space: 0x41, rotated to 0xA0, plus 0x20 gives 0xC0.
uint8_t ShortNameSum(const uint8_t* e) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

// Long-name entries come before their short entry, the last piece first;
// each holds 13 UTF-16 units and the short name's check sum.
class LongName {
 public:
  // Takes one piece of a long name. A three-piece name arrives as 0x43, 0x02, 0x01: the 0x40 bit
  // starts a new set and next_ counts 3, 2, 1 down to 0. A piece out of order or with another
  // check sum drops the whole set, and the short name is used instead.
  void Add(const uint8_t* e) {
    const unsigned ord = e[0] & 0x1F;
    if (e[0] & 0x40) {
      pieces_.assign(ord, {});
      have_.assign(ord, false);
      sum_ = e[13];
      next_ = ord;
    }
    if (ord == 0 || ord != next_ || ord > pieces_.size() || e[13] != sum_) {
      Clear();
      return;
    }
    // The gaps between these offsets hold the attribute, the check sum and the cluster field,
    // which are not part of the name.
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint16_t>& p = pieces_[ord - 1];
    for (const int at : kAt) p.push_back(Le16(e + at));
    have_[ord - 1] = true;
    --next_;
  }
  // The long name for this short entry, or empty when none fits it.
  std::string Take(const uint8_t* shortEntry) {
    std::string name;
    // next_ is also 0 when nothing was collected, hence the test on pieces_.
    if (!pieces_.empty() && next_ == 0 && ShortNameSum(shortEntry) == sum_) {
      std::vector<uint16_t> units;
      for (const auto& p : pieces_) units.insert(units.end(), p.begin(), p.end());
      // The name ends at the first zero unit and the padding behind it is dropped. A name that
      // fills its last piece has no zero, and then nothing is cut.
      const auto end = std::find(units.begin(), units.end(), 0);
      units.erase(end, units.end());
      name = Utf16ToUtf8(units);
    }
    // Cleared whether or not the name fitted, so that old pieces cannot attach to a later entry.
    Clear();
    return name;
  }
  void Clear() {
    pieces_.clear();
    have_.clear();
    next_ = 0;
  }

 private:
  std::vector<std::vector<uint16_t>> pieces_;
  std::vector<bool> have_;
  uint8_t sum_ = 0;
  unsigned next_ = 0;
};

}  // namespace

namespace {

// What a boot sector's parameter block says, once checked.
struct Geometry {
  // bps is bytes per sector and spc sectors per cluster; reserved, fatSectors and rootSectors
  // count sectors, and fatSectors is for one copy of the table.
  uint32_t bps = 0, spc = 0, reserved = 0, fats = 0, rootEntries = 0;
  uint64_t fatSectors = 0, rootSectors = 0, clusters = 0;
  int bits = 0;
};

// Checks the fields against each other, since no single one proves a FAT volume. Reads the first
// 48 bytes of b; on false, g may be partly filled.
bool ReadGeometry(const uint8_t* b, Geometry& g) {
  if (b[0] != 0xEB && b[0] != 0xE9) return false;  // the jump over the parameter block
  g.bps = Le16(b + 11);
  g.spc = b[13];
  g.reserved = Le16(b + 14);
  g.fats = b[16];
  g.rootEntries = Le16(b + 17);
  const uint32_t media = b[21];
  if (g.bps != 512 && g.bps != 1024 && g.bps != 2048 && g.bps != 4096) return false;
  // The middle test lets only powers of two through: 8 & 7 is 0, 6 & 5 is 4.
  if (g.spc == 0 || (g.spc & (g.spc - 1)) || g.reserved == 0 || g.fats == 0 || g.fats > 4)
    return false;
  if (media < 0xF0 && media != 0) return false;
  // A zero in the 16-bit field means that the count is in the 32-bit one; the table size below
  // works the same way.
  const uint64_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
  g.fatSectors = Le16(b + 22) ? Le16(b + 22) : Le32(b + 36);
  if (total == 0 || g.fatSectors == 0) return false;
  g.rootSectors = (uint64_t(g.rootEntries) * 32 + g.bps - 1) / g.bps;
  const uint64_t meta = g.reserved + uint64_t(g.fats) * g.fatSectors + g.rootSectors;
  if (meta >= total) return false;
  // A 2880-sector floppy with 1 reserved sector, two tables of 9 and 224 root entries (14 sectors)
  // has 33 sectors of overhead, which leaves 2847 clusters of one sector and so FAT12.
  g.clusters = (total - meta) / g.spc;
  if (g.clusters == 0 || g.clusters > 0x0FFFFFF5) return false;
  // The cluster count alone decides the width; the two checks after it refuse a sector whose other
  // fields belong to another width.
  g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
  if (g.bits == 32 && (g.rootEntries != 0 || Le16(b + 22) != 0)) return false;
  if (g.bits != 32 && g.rootEntries == 0) return false;
  // Two entries more than there are clusters, because numbering starts at 2. FAT12 packs two
  // entries into three bytes: 2847 clusters need 4274 bytes.
  const uint64_t needed =
      g.bits == 12 ? (g.clusters + 2) * 3 / 2 + 1 : (g.clusters + 2) * uint64_t(g.bits / 8);
  if (g.fatSectors * g.bps < needed || needed > kMaxFatBytes) return false;
  if (g.bits == 32 && !(Le32(b + 44) >= 2 && Le32(b + 44) < g.clusters + 2)) return false;
  return true;
}

constexpr uint32_t kRootEntry = 0xFFFFFFFFu;  // the FAT32 root directory's chain

}  // namespace

bool IsFatBootSector(const uint8_t* sector) {
  Geometry g;
  return ReadGeometry(sector, g);
}

// Gives nullptr both when the sector is no FAT boot sector and when the allocation table runs past
// the end of the image.
std::unique_ptr<FatVolume> FatVolume::Open(const ByteSource& src, uint64_t base) {
  uint8_t b[512];
  if (!src.ReadAt(base, b, sizeof b)) return nullptr;
  Geometry g;
  if (!ReadGeometry(b, g)) return nullptr;
  std::unique_ptr<FatVolume> v(new FatVolume(src));
  v->bits_ = g.bits;
  v->base_ = base;
  v->sectorBytes_ = g.bps;
  v->clusterBytes_ = g.bps * g.spc;
  v->clusters_ = uint32_t(g.clusters);
  const uint64_t needed =
      g.bits == 12 ? (g.clusters + 2) * 3 / 2 + 1 : (g.clusters + 2) * uint64_t(g.bits / 8);
  v->fat_.resize(size_t(needed));
  // Reads the first copy of the table; the other copies are only skipped over when the root
  // directory is located.
  if (!src.ReadAt(base + uint64_t(g.reserved) * g.bps, v->fat_.data(), v->fat_.size()))
    return nullptr;
  v->rootAt_ = base + (g.reserved + uint64_t(g.fats) * g.fatSectors) * g.bps;
  v->rootBytes_ = g.rootEntries * 32;
  // Uses whole sectors, not rootBytes_, because the data area starts on a sector boundary. The
  // floppy above has its root at 9728 and its data at 16896.
  v->dataAt_ = v->rootAt_ + g.rootSectors * g.bps;
  if (v->bits_ == 32) v->rootCluster_ = Le32(b + 44);
  return v;
}

// Looks up the entry that follows c in its chain. A number beyond the table gives 0, the same as a
// free cluster.
uint32_t FatVolume::Next(uint32_t c) const {
  const uint8_t* f = fat_.data();
  switch (bits_) {
    case 12: {
      // Entries are one and a half bytes long. Cluster 2 starts at byte 3 and takes the low 12
      // bits, cluster 3 starts at byte 4 and takes the high 12.
      const size_t at = size_t(c) + c / 2;
      if (at + 1 >= fat_.size()) return 0;
      const uint16_t v = Le16(f + at);
      return c & 1 ? v >> 4 : v & 0xFFF;
    }
    case 16: return size_t(c) * 2 + 1 < fat_.size() ? Le16(f + size_t(c) * 2) : 0;
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    default: return size_t(c) * 4 + 3 < fat_.size() ? Le32(f + size_t(c) * 4) & 0x0FFFFFFF : 0;
  }
}

bool FatVolume::IsEnd(uint32_t v) const {
  return v >= (bits_ == 12 ? 0xFF8u : bits_ == 16 ? 0xFFF8u : 0x0FFFFFF8u);
}

bool FatVolume::ReadDirectory(uint32_t cluster, bool fixedRoot, uint32_t entry,
                              std::vector<uint8_t>& out, std::string& error) const {
  if (fixedRoot) {
    out.resize(rootBytes_);
    if (!src_.ReadAt(rootAt_, out.data(), out.size())) {
      error = "the root directory lies past the end of the image";
      return false;
    }
    return true;
  }
  std::vector<uint32_t> chain;
  std::string why;
  // The cap bounds memory: 4 KiB clusters give at most 513. Chain stops there and still answers
  // true, so a longer directory is read up to the cap.
  if (!Chain(cluster, kMaxDirBytes / clusterBytes_ + 1, entry, chain, why)) {
    error = "a directory's cluster chain " + why;
    return false;
  }
  out.assign(chain.size() * size_t(clusterBytes_), 0);
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!src_.ReadAt(ClusterAt(chain[i]), out.data() + i * clusterBytes_, clusterBytes_)) {
      error = "a directory lies past the end of the image";
      return false;
    }
  }
  return true;
}

// Goes depth first. The `entries` counter and `stop` are shared by all levels, so numbers are
// unique in the volume and a stop deep down ends the outer loops too. A bad subdirectory does not
// end the walk: the first error is kept, the result becomes false and the remaining entries are
// still visited.
bool FatVolume::WalkDirectory(uint32_t cluster, bool fixedRoot, uint32_t entry,
                              const std::string& prefix, int depth, uint32_t& entries,
                              const std::function<bool(const FatFile&)>& visit, bool& stop,
                              std::string& error) const {
  std::vector<uint8_t> dir;
  if (!ReadDirectory(cluster, fixedRoot, entry, dir, error)) return false;
  bool ok = true;
  LongName lfn;
  for (size_t at = 0; at + 32 <= dir.size() && !stop; at += 32) {
    const uint8_t* e = dir.data() + at;
    if (e[0] == 0) break;  // no entries after this one
    if (e[0] == 0xE5) {
      lfn.Clear();
      continue;
    }
    const uint8_t attr = e[11];
    // Must come before the volume label test, because 0x0F contains the 0x08 bit.
    if ((attr & 0x3F) == 0x0F) {
      lfn.Add(e);
      continue;
    }
    std::string name = lfn.Take(e);
    if (attr & 0x08) continue;  // the volume label
    if (name.empty()) name = ShortName(e);
    // These lead to the directory itself and its parent, so following them would go round in
    // circles.
    if (name == "." || name == "..") continue;
    FatFile f;
    // Numbers start at 1, as Chain takes 0 to mean a file without a number.
    f.Entry = ++entries;
    f.Path = prefix + name;
    f.Attr = attr;
    f.DosTime = Le16(e + 22);
    f.DosDate = Le16(e + 24);
    f.FirstCluster = Le16(e + 26) | (bits_ == 32 ? uint32_t(Le16(e + 20)) << 16 : 0);
    f.Size = Le32(e + 28);
    if (attr & 0x10) {
      // A directory listed twice (a cycle, or two entries sharing it) is
      // walked once: its first cluster already belongs to another entry.
      if (!ClusterOk(f.FirstCluster) || OwnedByOther(f.FirstCluster, f.Entry)) {
        if (error.empty()) error = "directory " + f.Path + " points outside the volume or back";
        ok = false;
        continue;
      }
      if (depth + 1 > kMaxDepth) {
        if (error.empty()) error = "directories nested deeper than 64";
        ok = false;
        continue;
      }
      std::string sub;
      if (!WalkDirectory(f.FirstCluster, false, f.Entry, f.Path + "/", depth + 1, entries, visit,
                         stop, sub)) {
        if (error.empty()) error = sub;
        ok = false;
      }
      continue;
    }
    if (!visit(f)) stop = true;
  }
  return ok;
}

bool FatVolume::Walk(const std::function<bool(const FatFile&)>& visit, std::string& error) const {
  bool stop = false;
  // Starting from 0 on each walk gives every entry the same number again, so the marks left by an
  // earlier walk still count as its own.
  uint32_t entries = 0;
  error.clear();
  return WalkDirectory(rootCluster_, bits_ != 32, kRootEntry, "", 0, entries, visit, stop, error);
}

// Tells whether the last chain to pass through c was another entry's. walkOf_ gives the number of
// that pass, 0 for none, and entryOf_ gives the entry it was made for.
bool FatVolume::OwnedByOther(uint32_t c, uint32_t entry) const {
  if (walkOf_.empty() || !ClusterOk(c)) return false;
  const uint32_t walk = walkOf_[c];
  return walk != 0 && entryOf_[walk] != entry;
}

// Follows the table from `first` for at most `most` clusters. True does not mean the chain was
// long enough: an early end mark also gives true, so callers compare lengths. On false, `chain`
// keeps the good clusters before the break, which Read and Extents still use.
bool FatVolume::Chain(uint32_t first, uint64_t most, uint32_t entry, std::vector<uint32_t>& chain,
                      std::string& error) const {
  chain.clear();
  if (walkOf_.empty()) {
    walkOf_.assign(size_t(clusters_) + 2, 0);
    entryOf_.assign(1, 0);
  }
  // The top bit keeps these numbers away from the ones Walk counts up from 1.
  if (entry == 0) entry = 0x80000000u | (++anonymous_ & 0x7FFFFFFFu);
  // Walks are numbered in 32 bits: past that the marks start again.
  if (entryOf_.size() >= 0xFFFFFFF0u) {
    std::fill(walkOf_.begin(), walkOf_.end(), 0);
    entryOf_.assign(1, 0);
  }
  const uint32_t walk = uint32_t(entryOf_.size());
  entryOf_.push_back(entry);
  for (uint32_t c = first; chain.size() < most;) {
    // Has to precede the mark lookup, which c indexes.
    if (!ClusterOk(c)) {
      error = "breaks off";
      return false;
    }
    ++steps_;
    const uint32_t was = walkOf_[c];
    // The mark of this very pass means a loop. A mark from an earlier pass for the same entry is
    // fine, so a file can be read again.
    if (was == walk) {
      error = "loops";
      return false;
    }
    if (was != 0 && entryOf_[was] != entry) {
      error = "runs into the clusters of another file or directory";
      return false;
    }
    walkOf_[c] = walk;
    chain.push_back(c);
    const uint32_t next = Next(c);
    if (IsEnd(next)) break;
    c = next;
  }
  return true;
}

// Hands the file to `sink` in pieces. When the chain breaks off or runs into another entry, the
// clusters before that point are delivered first and the error is reported after them; a loop is
// refused before anything is delivered.
bool FatVolume::Read(const FatFile& f, const std::function<bool(const uint8_t*, size_t)>& sink,
                     std::string& error) const {
  if (f.Size == 0) return true;
  const uint64_t needed = (f.Size + clusterBytes_ - 1) / clusterBytes_;
  std::vector<uint32_t> chain;
  std::string why;
  const bool whole = Chain(f.FirstCluster, needed, f.Entry, chain, why);
  const uint64_t readable = std::min<uint64_t>(f.Size, uint64_t(chain.size()) * clusterBytes_);
  if (!whole && why == "loops") {
    error = "its cluster chain loops";
    return false;
  }
  // Runs of consecutive clusters are read at once, up to 1 MiB.
  const size_t most = std::max<size_t>(1, (1u << 20) / clusterBytes_);
  std::vector<uint8_t> buf;
  uint64_t done = 0;
  for (size_t i = 0; i < chain.size() && done < readable;) {
    size_t run = 1;
    while (run < most && i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
    // The last run is cut to the file's size. 10000 bytes in 4096-byte clusters 5, 6 and 9 come as
    // 8192 and then 1808.
    const size_t n = size_t(std::min<uint64_t>(readable - done, uint64_t(run) * clusterBytes_));
    buf.resize(n);
    if (!src_.ReadAt(ClusterAt(chain[i]), buf.data(), n)) {
      error = "it lies past the end of the image";
      return false;
    }
    // A sink that has had enough is no failure, so the rest of the chain is not reported on.
    if (!sink(buf.data(), n)) return true;
    done += n;
    i += run;
  }
  if (!whole) {
    error = why == "breaks off"
                ? "its cluster chain breaks off " + std::to_string(done) + " bytes in"
                : "its cluster chain " + why + " " + std::to_string(done) + " bytes in";
    return false;
  }
  if (done < f.Size) {
    error = "its cluster chain ends " + std::to_string(done) + " bytes in, before its size";
    return false;
  }
  return true;
}

// Gives the same ranges as Read would, without reading the data, and with runs of any length
// joined. On false, `out` still holds the ranges found up to the problem, in the case of a loop
// too.
bool FatVolume::Extents(const FatFile& f, std::vector<Extent>& out, std::string& error) const {
  out.clear();
  if (f.Size == 0) return true;
  const uint64_t needed = (f.Size + clusterBytes_ - 1) / clusterBytes_;
  std::vector<uint32_t> chain;
  std::string why;
  const bool whole = Chain(f.FirstCluster, needed, f.Entry, chain, why);
  uint64_t left = std::min<uint64_t>(f.Size, uint64_t(chain.size()) * clusterBytes_);
  for (size_t i = 0; i < chain.size() && left;) {
    size_t run = 1;
    while (i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
    const uint64_t n = std::min<uint64_t>(left, uint64_t(run) * clusterBytes_);
    const uint64_t at = ClusterAt(chain[i]);
    if (at >= src_.Size() || n > src_.Size() - at) {  // a volume larger than its image
      // The part of the run that is inside the image is still given.
      if (at < src_.Size()) out.push_back({at, src_.Size() - at});
      error = "it lies past the end of the image";
      return false;
    }
    out.push_back({at, n});
    left -= n;
    i += run;
  }
  if (!whole) {
    error = "its cluster chain " + why;
    return false;
  }
  if (uint64_t(chain.size()) * clusterBytes_ < f.Size) {
    error = "its cluster chain ends before its size";
    return false;
  }
  return true;
}

// Lists the clusters whose table entry is 0, joining neighbours: free clusters 7, 8 and 10 give
// two extents.
std::vector<Extent> FatVolume::Unallocated() const {
  std::vector<Extent> out;
  for (uint32_t c = 2; c < clusters_ + 2; ++c) {
    if (Next(c) != 0) continue;
    const uint64_t at = ClusterAt(c);
    if (at >= src_.Size()) break;  // the rest of the volume is not in the image
    const uint64_t n = std::min<uint64_t>(clusterBytes_, src_.Size() - at);
    if (!out.empty() && out.back().At + out.back().Length == at) out.back().Length += n;
    else out.push_back({at, n});
  }
  return out;
}

std::vector<FatPart> OpenFatImage(const ByteSource& src, std::vector<SkippedPart>* skipped) {
  std::vector<FatPart> parts;
  // The whole image is tried first, because a volume's own boot sector can end in 55 AA just as a
  // partition table does.
  if (auto v = FatVolume::Open(src, 0)) {
    parts.push_back({"", std::move(v)});
    return parts;
  }
  uint8_t mbr[512];
  if (!src.ReadAt(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return parts;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = mbr + 446 + 16 * i;
    // A status byte other than these shows that the sector holds something else at this place,
    // such as boot code.
    if (p[0] != 0 && p[0] != 0x80) return {};  // no partition table
  }
  std::vector<SkippedPart> notes;
  std::vector<uint64_t> starts;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = mbr + 446 + 16 * i;
    const std::string label = "partition " + std::to_string(i + 1);
    const uint8_t type = p[4];
    if (type == 0) continue;  // an unused entry
    const uint64_t first = Le32(p + 8);
    // Computed in 64 bits, as a 32-bit sector number times 512 would overflow from 4 GiB on.
    const uint64_t start = first * 512;
    // Type 0x16 is treated as 0x06, and 0x1E as 0x0E.
    switch (type & ~0x10) {  // the hidden kinds differ by 0x10
      case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: break;
      default:
        char kind[48];
        std::snprintf(kind, sizeof kind, "is of type 0x%02X, not FAT", unsigned(type));
        notes.push_back({label, kind, false});
        continue;
    }
    if (first == 0) {
      notes.push_back({label, "starts at sector 0, on the partition table itself", false});
      continue;
    }
    if (start >= src.Size()) {
      notes.push_back({label, "starts past the end of the image", true});
      continue;
    }
    // The same volume in two entries is one volume.
    if (std::find(starts.begin(), starts.end(), start) != starts.end()) continue;
    // Noted before the volume is opened, so a repeated entry that fails is reported once.
    starts.push_back(start);
    if (auto v = FatVolume::Open(src, start))
      parts.push_back({label, std::move(v)});
    else
      notes.push_back({label, "holds no FAT boot sector", true});
  }
  // With several volumes the labels keep the table's numbering, so entries 1 and 3 stay "partition
  // 1" and "partition 3".
  if (parts.size() == 1) parts[0].Label.clear();  // the one volume needs no name
  // Only a disk with a FAT volume is opened: the others' entries are named then.
  if (skipped && !parts.empty()) *skipped = std::move(notes);
  return parts;
}

}  // namespace bfhost
