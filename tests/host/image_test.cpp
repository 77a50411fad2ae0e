// Images told by their file systems and read for where each file lies:
// floppies, hard disks and CDs made by mkfs.fat, mcopy, genisoimage and
// xorriso; the bytes at each file's extents are the file, and the free
// space holds none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "host/image.h"
#include "tests/support/corpus.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;
using bfhost::ImageKind;

// Builds disk and CD images with outside tools and checks what the host makes of them. KindOf asks
// only for the image's kind, while ExpectLayoutHoldsTheFiles reads the whole layout, joins each
// file's extents and compares the bytes with the source file on disk. The contents come from a
// seeded generator, so runs repeat exactly and files made with different seeds differ, which lets
// a wrongly placed extent show up as wrong bytes.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

// The source is built over the string's own bytes, so the string has to outlive it, as it does
// within this call.
ImageKind KindOf(const std::string& bytes) {
  bfhost::MemorySource src(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return bfhost::RecogniseImage(src);
}

std::string FileText(const fs::path& p) {
  const Bytes b = ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

TEST(Images, ToldByTheirFileSystemsNotByAJump) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  BF_REQUIRE_PROGRAM("genisoimage");
  Scratch s("image-kinds");
  s.Write("cd/A.TXT", "a\n");
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "12", "floppy", "1440"}).code, 0);
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "16", "fat16", "16384"}).code, 0);
  // FAT types are told by cluster count. At one sector per cluster, 40000 KiB gives nearly 80000
  // clusters, above the 65525 where FAT32 begins.
  ASSERT_EQ(s.Run({"mkfs.fat", "-C", "-F", "32", "-s", "1", "fat32", "40000"}).code, 0);
  // The offset counts sectors: 2048 x 512 bytes puts the volume 1 MiB into the disk, behind the
  // MBR.
  ASSERT_EQ(s.MakeFat({"mkfs.fat", "-F", "16", "--offset", "2048", "disk", "16384"}, "disk", true).code, 0);
  ASSERT_EQ(s.Run({"genisoimage", "-quiet", "-J", "-R", "-o", "cd.iso", "cd"}).code, 0);
  const std::string floppy = FileText(s / "floppy");
  // A program that starts with a jump, as a self-extractor does, and a
  // floppy's boot sector whose parameter block no longer holds together.
  std::string program = "\xEB\x3C\x90" + Noise(4093, 1);
  std::string noSectors = floppy;
  // Bytes 11 and 12 of a boot sector hold the sector size and byte 16 the number of FATs. The rest
  // of the floppy stays valid, so each of these two rows fails on that one value.
  noSectors[11] = noSectors[12] = 0;
  std::string tooManyFats = floppy;
  tooManyFats[16] = 9;
  struct Row {
    const char* why;
    std::string bytes;
    ImageKind kind;
  };
  const Row rows[] = {
      {"1.44 MB floppy", floppy, ImageKind::Fat12},
      {"FAT16 volume", FileText(s / "fat16"), ImageKind::Fat16},
      {"FAT32 volume", FileText(s / "fat32"), ImageKind::Fat32},
      {"hard disk with an MBR", FileText(s / "disk"), ImageKind::MbrDisk},
      {"CD image", FileText(s / "cd.iso"), ImageKind::Iso9660},
      {"a program starting with a jump", program, ImageKind::None},
      {"a boot sector with no sector size", noSectors, ImageKind::None},
      {"a boot sector with nine FATs", tooManyFats, ImageKind::None},
      {"zeros the size of a floppy", std::string(1474560, '\0'), ImageKind::None},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    // Comparing names rather than enum values makes a failure readable.
    EXPECT_STREQ(bfhost::ImageKindName(KindOf(r.bytes)), bfhost::ImageKindName(r.kind));
  }
}

// Each file's extents, read from the image, are the file; the free space
// overlaps no file.
void ExpectLayoutHoldsTheFiles(const fs::path& image, const fs::path& tree,
                               const std::map<std::string, std::string>& names, ImageKind kind) {
  const std::string img = FileText(image);
  bfhost::MemorySource src(reinterpret_cast<const uint8_t*>(img.data()), img.size());
  const bfhost::ImageLayout layout = bfhost::ReadImageLayout(src);
  EXPECT_EQ(layout.Kind, kind);
  // The streamed part is evaluated only if the check fails, so Problems[0] is not touched when the
  // list is empty.
  EXPECT_TRUE(layout.Problems.empty()) << layout.Problems[0];
  std::map<std::string, std::string> got;
  for (const bfhost::ImageFile& f : layout.Files) {
    EXPECT_EQ(f.Error, "") << f.Path;
    std::string bytes;
    // substr cuts an extent that runs past the image's end, and the size check below then reports
    // the shortfall. An empty file adds no bytes and still gets its entry in the map.
    for (const bfhost::Extent& e : f.Extents) bytes += img.substr(e.At, e.Length);
    EXPECT_EQ(bytes.size(), f.Size) << f.Path;
    got[f.Path] = bytes;
    // Ranges are half-open: a file extent ending at 200 and a free one starting at 200 touch
    // without overlapping.
    for (const bfhost::Extent& free : layout.Free)
      for (const bfhost::Extent& e : f.Extents)
        EXPECT_TRUE(e.At + e.Length <= free.At || free.At + free.Length <= e.At) << f.Path;
  }
  // Equal counts plus each name being found mean that the image lists exactly these files, so a
  // deleted file that still appeared would fail here.
  ASSERT_EQ(got.size(), names.size());
  for (const auto& [onImage, onDisk] : names) {
    SCOPED_TRACE(onImage);
    ASSERT_TRUE(got.count(onImage));
    EXPECT_EQ(got[onImage], FileText(tree / onDisk));
  }
  EXPECT_FALSE(layout.Free.empty());
}

TEST(Images, CdExtentsHoldEachFile) {
  if (!HaveProgram("genisoimage") && !HaveProgram("xorriso"))
    GTEST_SKIP() << "neither genisoimage nor xorriso is installed";
  Scratch s("image-cd");
  // 70000 bytes fill 34 sectors of 2048 and part of a 35th, so the extents must give the exact
  // length and not whole sectors. The name's spaces and small letters need the Joliet or Rock
  // Ridge records.
  s.Write("cd/GAMES/Long Name Game.zip", Noise(70000, 2));
  s.Write("cd/README.TXT", "read me\n");
  s.Write("cd/UTIL/DEEP/TOOL.ARJ", Noise(5000, 3));
  s.Write("cd/EMPTY.DAT", "");
  const std::map<std::string, std::string> names = {
      {"GAMES/Long Name Game.zip", "GAMES/Long Name Game.zip"},
      {"README.TXT", "README.TXT"},
      {"UTIL/DEEP/TOOL.ARJ", "UTIL/DEEP/TOOL.ARJ"},
      {"EMPTY.DAT", "EMPTY.DAT"}};
  const struct {
    const char* tool;
    std::vector<std::string> make;
  } tools[] = {
      {"genisoimage", {"genisoimage", "-quiet", "-J", "-R", "-o", "cd.iso", "cd"}},
      {"xorriso", {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", "cd.iso", "cd"}},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.tool);
    if (!HaveProgram(t.tool)) continue;
    // Without this, the first tool's image could be read as the second's.
    fs::remove(s / "cd.iso");
    ASSERT_EQ(s.Run(t.make).code, 0);
    ExpectLayoutHoldsTheFiles(s / "cd.iso", s / "cd", names, ImageKind::Iso9660);
  }
}

TEST(Images, FloppyAndDiskExtentsHoldEachFile) {
  BF_REQUIRE_PROGRAM("mkfs.fat");
  BF_REQUIRE_PROGRAM("mcopy");
  Scratch s("image-fat");
  s.Write("in/A", Noise(30000, 4));
  s.Write("in/B", Noise(30000, 5));
  s.Write("in/FRAG.BIN", Noise(80000, 6));
  const struct {
    const char* why;
    std::vector<std::string> mkfs;
    std::string mtools;
    bool mbr;
    ImageKind kind;
  } rows[] = {
      {"floppy", {"mkfs.fat", "-C", "-F", "12", "img", "1440"}, "img", false, ImageKind::Fat12},
      {"disk", {"mkfs.fat", "-F", "16", "--offset", "2048", "img", "16384"}, "img@@1048576", true,
       ImageKind::MbrDisk},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    fs::remove(s / "img");
    ASSERT_EQ(s.MakeFat(r.mkfs, "img", r.mbr).code, 0);
    // The order makes fragmentation possible. Deleting A frees about 30000 bytes, too few for
    // FRAG.BIN's 80000, so a copy that starts in that gap has to go on elsewhere in a second
    // extent. A is then missing from the expected names.
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"mmd", "-i", r.mtools, "::/SUB"},
             {"mcopy", "-i", r.mtools, "in/A", "in/B", "::/"},
             {"mdel", "-i", r.mtools, "::/A"},
             {"mcopy", "-i", r.mtools, "in/FRAG.BIN", "::/SUB/"}})
      ASSERT_EQ(s.Run(step).code, 0) << step[0];
    ExpectLayoutHoldsTheFiles(s / "img", s / "in", {{"B", "B"}, {"SUB/FRAG.BIN", "FRAG.BIN"}},
                              r.kind);
  }
}

}  // namespace
}  // namespace bftest
