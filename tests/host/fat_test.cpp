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
