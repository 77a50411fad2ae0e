// The FAT reader against images made by mkfs.fat and mcopy: it walks the
// files mdir lists, under the same names, with the bytes mcopy copies out,
// fragmented files included; damaged images end with an error, not a loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "host/fat.h"
#include "tests/support/corpus.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;
using bfhost::FatFile;
using bfhost::FatPart;
using bfhost::FileSource;
using bfhost::MemorySource;

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

struct Walked {
  std::map<std::string, std::string> files;  // path -> bytes
  std::map<std::string, size_t> pieces;      // path -> runs of clusters read
  std::vector<int> bits;
  std::string error;  // the first walk or read error
};

Walked WalkImage(const bfhost::ByteSource& src) {
  Walked w;
  for (const FatPart& p : bfhost::OpenFatImage(src)) {
    w.bits.push_back(p.Volume->Bits());
    std::string err;
    const bool ok = p.Volume->Walk(
        [&](const FatFile& f) {
          std::string bytes, rerr;
          size_t pieces = 0;
          if (!p.Volume->Read(f,
                              [&](const uint8_t* d, size_t n) {
                                bytes.append(reinterpret_cast<const char*>(d), n);
                                ++pieces;
                                return true;
                              },
                              rerr) &&
              w.error.empty())
            w.error = f.Path + ": " + rerr;
          const std::string name = (p.Label.empty() ? "" : p.Label + "/") + f.Path;
          w.files[name] = bytes;
          w.pieces[name] = pieces;
          return true;
        },
        err);
    if (!ok && w.error.empty()) w.error = err;
  }
  return w;
}

// The files `mdir -/ -b` lists (directories end with '/').
std::set<std::string> MdirFiles(const Scratch& s, const std::string& image) {
  const RunResult r = s.Run({"mdir", "-/", "-b", "-i", image, "::"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::set<std::string> out;
  std::stringstream ss(r.out);
  for (std::string l; std::getline(ss, l);) {
    if (l.rfind("::/", 0) == 0) l = l.substr(3);
    if (!l.empty() && l.back() != '/') out.insert(l);
  }
  return out;
}

struct ImageCase {
  const char* why;
  std::vector<std::string> make;  // the mkfs.fat command
  std::string mtoolsImage;       // the image as mtools names it (partition offset)
  int bits;
  bool mbr;  // partitioned: FAT16 at sector 2048
  bool fragments;  // mtools fills the hole (FAT32: it allocates behind the last file)
};

const ImageCase kImages[] = {
    {"1.44 MB floppy, FAT12", {"mkfs.fat", "-C", "-F", "12", "img", "1440"}, "img", 12, false, true},
    {"hard disk with an MBR, FAT16 partition at 1 MiB",
     {"mkfs.fat", "-F", "16", "--offset", "2048", "img", "16384"}, "img@@1048576", 16, true, true},
    {"FAT32 volume, root directory in a cluster chain",
     {"mkfs.fat", "-C", "-F", "32", "-s", "1", "img", "40000"}, "img", 32, false, false},
};

TEST(FatImages, ListLikeMdirAndReadLikeMcopy) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  BF_REQUIRE_PROGRAM("mcopy");
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.why);
    Scratch s("fat");
    ASSERT_EQ(s.MakeFat(c.make, "img", c.mbr).code, 0);
    const std::string& img = c.mtoolsImage;
    s.Write("in/A", Noise(30000, 1));
    s.Write("in/B", Noise(30000, 2));
    s.Write("in/FRAG.BIN", Noise(80000, 3));
    s.Write("in/HELLO.ZIP", Noise(5000, 4));
    s.Write("in/Long Name Tools.lzh", Noise(777, 5));
    s.Write("in/readme.txt", "lower-case short name\n");
    s.Write("in/x.bin", Noise(4097, 6));
    s.Write("in/empty.dat", "");
    const std::vector<std::vector<std::string>> steps = {
        {"mmd", "-i", img, "::/GAMES", "::/UTIL", "::/UTIL/deep"},
        {"mcopy", "-i", img, "in/A", "in/B", "::/"},
        {"mdel", "-i", img, "::/A"},
        // Goes into A's hole and on behind B: fragmented.
        {"mcopy", "-i", img, "in/FRAG.BIN", "::/"},
        {"mcopy", "-i", img, "in/HELLO.ZIP", "::/GAMES/"},
        {"mcopy", "-i", img, "in/Long Name Tools.lzh", "in/readme.txt", "in/empty.dat", "::/UTIL/"},
        {"mcopy", "-i", img, "in/x.bin", "::/UTIL/deep/"},
    };
    for (const auto& step : steps) ASSERT_EQ(s.Run(step).code, 0) << step[0];

    FileSource src((s / "img").string());
    const Walked w = WalkImage(src);
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.bits, std::vector<int>{c.bits});
    std::set<std::string> ours;
    for (const auto& [name, bytes] : w.files) ours.insert(name);
    EXPECT_EQ(ours, MdirFiles(s, img));
    ASSERT_EQ(s.Run({"mcopy", "-s", "-n", "-i", img, "::/", "out"}).code, 0);
    for (const auto& [name, bytes] : w.files) {
      SCOPED_TRACE(name);
      const Bytes copied = ReadFileBytes(s / "out" / name);
      EXPECT_EQ(bytes, std::string(copied.begin(), copied.end()));
    }
    if (c.fragments) EXPECT_GT(w.pieces.at("FRAG.BIN"), 1u) << "the fixture is not fragmented";
  }
}

// Corruptions of a good floppy image, each at one place.
struct Damage {
  const char* why;
  std::function<void(std::string& img, const bfhost::FatVolume& v)> poke;
  bool recognised;
  const char* error;  // a part of the first error; "" none
};

TEST(FatImages, DamageEndsTheWalkWithAnError) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  BF_REQUIRE_PROGRAM("mcopy");
  Scratch s("fat");
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "12", "img", "1440"}).code, 0);
  s.Write("in/DATA.BIN", Noise(3000, 7));
  ASSERT_EQ(s.Run({"mmd", "-i", "img", "::/SUB"}).code, 0);
  ASSERT_EQ(s.Run({"mcopy", "-i", "img", "in/DATA.BIN", "::/"}).code, 0);
  const Bytes raw = ReadFileBytes(s / "img");
  const std::string good(raw.begin(), raw.end());
  // The 1.44 MB layout mkfs.fat writes: 1 reserved sector, two FATs of 9
  // sectors, 224 root entries (14 sectors), clusters of one sector from
  // sector 33. SUB is cluster 2, DATA.BIN clusters 3-8.
  constexpr size_t kFat = 512, kRoot = 19 * 512, kData = 33 * 512;
  const auto setFat12 = [](std::string& img, uint32_t c, uint32_t v) {
    const size_t at = kFat + c + c / 2;
    uint16_t w = uint16_t(uint8_t(img[at]) | uint8_t(img[at + 1]) << 8);
    w = c & 1 ? uint16_t((w & 0x000F) | v << 4) : uint16_t((w & 0xF000) | v);
    img[at] = char(w);
    img[at + 1] = char(w >> 8);
  };
  const Damage cases[] = {
      {"the good image", [](std::string&, const bfhost::FatVolume&) {}, true, ""},
      {"a chain that points back to itself ends",
       [&](std::string& img, const bfhost::FatVolume&) { setFat12(img, 4, 4); }, true, "loops"},
      {"a chain that ends before the size is reached",
       [&](std::string& img, const bfhost::FatVolume&) { setFat12(img, 4, 0xFFF); }, true,
       "ends 1024 bytes in"},
      {"a chain into a free cluster",
       [&](std::string& img, const bfhost::FatVolume&) { setFat12(img, 4, 0); }, true,
       "breaks off 1024 bytes in"},
      {"a subdirectory whose first entry is itself is walked once",
       [&](std::string& img, const bfhost::FatVolume&) {
         // SUB's "." entry turned into a directory named LOOP, pointing at SUB.
         img.replace(kData, 11, "LOOP       ");
       },
       true, "points outside the volume or back"},
      {"a root entry pointing past the end of the clusters",
       [&](std::string& img, const bfhost::FatVolume&) {
         img[kRoot + 32 + 26] = char(0xF0);  // DATA.BIN's first cluster: 0x0FF0
         img[kRoot + 32 + 27] = char(0x0F);
       },
       true, "breaks off 0 bytes in"},
      {"a sector size of 0 is no FAT",
       [](std::string& img, const bfhost::FatVolume&) { img[11] = img[12] = 0; }, false, ""},
      {"a cut image keeps its boot sector but not its FAT", [](std::string& img, const bfhost::FatVolume&) {
         img.resize(600);
       }, false, ""},
  };
  MemorySource goodSrc(reinterpret_cast<const uint8_t*>(good.data()), good.size());
  const auto parts = bfhost::OpenFatImage(goodSrc);
  ASSERT_EQ(parts.size(), 1u);
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.why);
    std::string img = good;
    d.poke(img, *parts[0].Volume);
    MemorySource src(reinterpret_cast<const uint8_t*>(img.data()), img.size());
    const Walked w = WalkImage(src);
    EXPECT_EQ(!w.bits.empty(), d.recognised);
    if (!d.recognised) continue;
    if (*d.error) EXPECT_NE(w.error.find(d.error), std::string::npos) << "error: " << w.error;
    else EXPECT_EQ(w.error, "");
  }
}

}  // namespace
}  // namespace bftest

namespace bftest {
namespace {

uint16_t Get16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// A FAT16 volume made by mkfs.fat, with its layout read from the boot
// sector, for tests that write directory entries and FAT entries by hand.
struct Fat16 {
  std::string img;
  size_t fatAt = 0, rootAt = 0, dataAt = 0, clusterBytes = 0, rootEntries = 0;
  uint32_t nextFree = 0;  // clusters handed out from the end of the volume down

  explicit Fat16(std::string bytes) : img(std::move(bytes)) {
    const size_t bps = Get16(img, 11), spc = uint8_t(img[13]), reserved = Get16(img, 14);
    const size_t fats = uint8_t(img[16]), fatSectors = Get16(img, 22);
    rootEntries = Get16(img, 17);
    fatAt = reserved * bps;
    rootAt = fatAt + fats * fatSectors * bps;
    dataAt = rootAt + (rootEntries * 32 + bps - 1) / bps * bps;
    clusterBytes = bps * spc;
    nextFree = uint32_t((img.size() - dataAt) / clusterBytes + 1);
  }
  void SetFat(uint32_t c, uint32_t v) { Put16(img, fatAt + 2 * c, v); }
  size_t ClusterAt(uint32_t c) const { return dataAt + (c - 2) * clusterBytes; }
  // A directory of `clusters` clusters, linked in its FAT chain.
  uint32_t NewDirectory(size_t clusters) {
    const uint32_t first = nextFree - uint32_t(clusters) + 1;
    for (uint32_t c = first; c < first + clusters; ++c) SetFat(c, c + 1 < first + clusters ? c + 1 : 0xFFFF);
    nextFree = first - 1;
    return first;
  }
  static void Entry(std::string& img, size_t at, const std::string& name83, uint8_t attr,
                    uint32_t cluster, uint32_t size) {
    img.replace(at, 11, name83);
    img[at + 11] = char(attr);
    Put16(img, at + 26, cluster);
    Put32(img, at + 28, size);
  }
};

std::string Name83(const char* stem, unsigned n) {
  char b[12];
  std::snprintf(b, sizeof b, "%s%05u", stem, n);
  std::string s = b;
  s.resize(8, ' ');
  return s + "BIN";
}

// 16 MiB, 33 full directories (the root and 32 below it): 16,896 entries
// whose chains all lead to one cluster that points at itself, and each
// file claims 4 GiB. Every file ends with an error, and the work stays in
// proportion to the entries: each chain stops at the first cluster seen
// before, never walking the size the entry claims.
TEST(FatImages, LoopingChainsEndAtOnceWhateverTheSizesClaim) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  Scratch s("fat-loop");
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "16", "-s", "4", "-r", "512", "img", "16384"}).code, 0);
  const Bytes raw = ReadFileBytes(s / "img");
  Fat16 v(std::string(raw.begin(), raw.end()));
  ASSERT_EQ(v.rootEntries, 512u);
  const uint32_t loop = 2;
  v.SetFat(loop, loop);
  constexpr unsigned kDirs = 32;
  unsigned n = 0;
  const auto fill = [&](size_t at, size_t from, size_t entries) {
    for (size_t i = from; i < entries; ++i)
      Fat16::Entry(v.img, at + i * 32, Name83("F", n++), 0x20, loop, 0xFFFFFFFFu);
  };
  for (unsigned d = 0; d < kDirs; ++d) {
    const size_t clusters = 512 * 32 / v.clusterBytes;
    const uint32_t first = v.NewDirectory(clusters);
    Fat16::Entry(v.img, v.rootAt + d * 32, Name83("D", d), 0x10, first, 0);
    fill(v.ClusterAt(first), 0, 512);
  }
  fill(v.rootAt, kDirs, 512);
  ASSERT_EQ(n + kDirs, 16896u);

  MemorySource src(reinterpret_cast<const uint8_t*>(v.img.data()), v.img.size());
  const auto parts = bfhost::OpenFatImage(src);
  ASSERT_EQ(parts.size(), 1u);
  const bfhost::FatVolume& vol = *parts[0].Volume;
  size_t files = 0, failed = 0;
  std::string walkError;
  EXPECT_TRUE(vol.Walk(
      [&](const FatFile& f) {
        ++files;
        std::string err;
        uint64_t got = 0;
        if (!vol.Read(f, [&](const uint8_t*, size_t k) { return got += k, true; }, err)) ++failed;
        EXPECT_LE(got, vol.ClusterBytes());
        return true;
      },
      walkError))
      << walkError;
  EXPECT_EQ(files, n);
  EXPECT_EQ(failed, n);
  // Each directory cluster once, and at most two steps a file.
  EXPECT_LE(vol.ClustersWalked(), uint64_t(kDirs) * 8 + 2 * n);
}

// Chains that share clusters: the second entry that reaches a cluster is
// cross-linked and says so; reading the same entry again is no cross-link.
TEST(FatImages, CrossLinkedChainsEndWhereTheyMeetAnotherFile) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  Scratch s("fat-cross");
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "16", "-s", "1", "img", "16384"}).code, 0);
  const Bytes raw = ReadFileBytes(s / "img");
  Fat16 v(std::string(raw.begin(), raw.end()));
  for (uint32_t c = 10; c < 20; ++c) v.SetFat(c, c + 1 < 20 ? c + 1 : 0xFFFF);
  v.SetFat(5, 6);
  v.SetFat(6, 15);  // into the middle of the first file's chain
  Fat16::Entry(v.img, v.rootAt, "FIRST   BIN", 0x20, 10, 10 * 512);
  Fat16::Entry(v.img, v.rootAt + 32, "SECOND  BIN", 0x20, 5, 7 * 512);
  MemorySource src(reinterpret_cast<const uint8_t*>(v.img.data()), v.img.size());
  const auto parts = bfhost::OpenFatImage(src);
  ASSERT_EQ(parts.size(), 1u);
  std::map<std::string, std::string> errors;
  std::map<std::string, uint64_t> sizes;
  std::string walkError;
  ASSERT_TRUE(parts[0].Volume->Walk(
      [&](const FatFile& f) {
        for (int twice = 0; twice < 2; ++twice) {
          std::string err;
          uint64_t got = 0;
          parts[0].Volume->Read(f, [&](const uint8_t*, size_t k) { return got += k, true; }, err);
          errors[f.Path] = err;
          sizes[f.Path] = got;
        }
        return true;
      },
      walkError));
  EXPECT_EQ(errors["FIRST.BIN"], "");
  EXPECT_EQ(sizes["FIRST.BIN"], 10u * 512);
  EXPECT_NE(errors["SECOND.BIN"].find("runs into the clusters of another file"), std::string::npos)
      << errors["SECOND.BIN"];
  EXPECT_EQ(sizes["SECOND.BIN"], 2u * 512);  // its own two clusters
}

// The partition table of a disk as people's tools leave it: the same
// volume in two entries is opened once; entries at sector 0, past the end
// and of another file system are named, not passed over.
TEST(FatImages, EachPartitionOnceAndTheSkippedOnesNamed) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  Scratch s("fat-mbr");
  ASSERT_EQ(s.MakeFat({"mkfs.fat", "-F", "16", "--offset", "2048", "img", "16384"}, "img", true).code, 0);
  const Bytes raw = ReadFileBytes(s / "img");
  std::string img(raw.begin(), raw.end());
  const auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t sectors) {
    const size_t at = 446 + 16 * size_t(i);
    img[at] = 0;
    img[at + 4] = char(type);
    Put32(img, at + 8, start);
    Put32(img, at + 12, sectors);
  };
  struct Row {
    const char* why;
    std::function<void()> table;
    std::vector<std::string> parts, skipped;
  };
  const Row rows[] = {
      {"one partition", [] {}, {""}, {}},
      {"listed twice, opened once", [&] { entry(1, 0x06, 2048, 32768); }, {""}, {}},
      {"at sector 0, past the end, not FAT",
       [&] {
         entry(1, 0x0C, 0, 100);
         entry(2, 0x06, 1u << 20, 100);
         entry(3, 0x83, 4096, 100);
       },
       {""},
       {"partition 2 starts at sector 0", "partition 3 starts past the end",
        "partition 4 is of type 0x83"}},
  };
  const std::string good = img;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    img = good;
    r.table();
    MemorySource src(reinterpret_cast<const uint8_t*>(img.data()), img.size());
    std::vector<bfhost::SkippedPart> skipped;
    const auto parts = bfhost::OpenFatImage(src, &skipped);
    std::vector<std::string> labels, notes;
    for (const FatPart& p : parts) labels.push_back(p.Label);
    for (const auto& k : skipped) notes.push_back(k.Label + " " + k.Reason);
    EXPECT_EQ(labels, r.parts);
    ASSERT_EQ(notes.size(), r.skipped.size());
    for (size_t i = 0; i < notes.size(); ++i)
      EXPECT_EQ(notes[i].rfind(r.skipped[i], 0), 0u) << notes[i];
  }
}

// The extents of each file hold exactly the bytes mcopy copies out, the
// free space is what no file holds, and the two never overlap.
TEST(FatImages, ExtentsHoldEachFileAndTheFreeSpaceNoFile) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  BF_REQUIRE_PROGRAM("mcopy");
  Scratch s("fat-extents");
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "12", "img", "1440"}).code, 0);
  s.Write("in/A", Noise(30000, 1));
  s.Write("in/B", Noise(30000, 2));
  s.Write("in/FRAG.BIN", Noise(80000, 3));
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"mcopy", "-i", "img", "in/A", "in/B", "::/"},
           {"mdel", "-i", "img", "::/A"},
           {"mcopy", "-i", "img", "in/FRAG.BIN", "::/"}})
    ASSERT_EQ(s.Run(step).code, 0) << step[0];
  const Bytes raw = ReadFileBytes(s / "img");
  const std::string img(raw.begin(), raw.end());
  MemorySource src(raw.data(), raw.size());
  const auto parts = bfhost::OpenFatImage(src);
  ASSERT_EQ(parts.size(), 1u);
  const bfhost::FatVolume& v = *parts[0].Volume;
  std::vector<bfhost::Extent> used;
  std::string walkError;
  size_t fragments = 0;
  ASSERT_TRUE(v.Walk(
      [&](const FatFile& f) {
        std::vector<bfhost::Extent> ext;
        std::string err;
        EXPECT_TRUE(v.Extents(f, ext, err)) << err;
        std::string bytes;
        for (const auto& e : ext) bytes += img.substr(e.At, e.Length);
        const Bytes want = ReadFileBytes(s / "in" / f.Path);
        EXPECT_EQ(bytes, std::string(want.begin(), want.end())) << f.Path;
        if (f.Path == "FRAG.BIN") fragments = ext.size();
        used.insert(used.end(), ext.begin(), ext.end());
        return true;
      },
      walkError));
  EXPECT_GT(fragments, 1u);
  const std::vector<bfhost::Extent> free = v.Unallocated();
  ASSERT_FALSE(free.empty());
  uint64_t freeBytes = 0;
  for (const auto& f : free) {
    freeBytes += f.Length;
    EXPECT_GE(f.At, v.DataStart());
    EXPECT_LE(f.At + f.Length, v.DataEnd());
    for (const auto& u : used) EXPECT_TRUE(u.At + u.Length <= f.At || f.At + f.Length <= u.At);
  }
  // Every cluster is free or a file's: none of the volume is lost.
  const uint64_t usedClusters = (30000 + 511) / 512 + (80000 + 511) / 512;
  EXPECT_EQ(freeBytes / v.ClusterBytes() + usedClusters, v.Clusters());
}

}  // namespace
}  // namespace bftest
