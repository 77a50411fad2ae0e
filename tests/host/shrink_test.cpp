// A mapped file that another process cuts short: reading past its new end
// must not end the process with SIGBUS. The bytes from there on read as
// zeros and the file says it changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/files.h"
#include "tests/support/scratch.h"

namespace bfhost {
namespace {

constexpr size_t kBig = 1 << 20;  // mapped, not read (more than 256 KiB)

std::string Written(const bftest::Scratch& t, const std::string& name, size_t size) {
  return t.Write(name, std::string(size, '\x5a')).string();
}

TEST(HostShrink, ReadingPastTheNewEndGivesZerosAndMarksTheFile) {
  bftest::Scratch t("shrink");
  struct Row {
    const char* why;
    size_t cutTo;
    size_t readAt;  // a byte past the cut
  };
  const Row kRows[] = {
      {"cut to nothing", 0, 0},
      {"cut within the first page", 100, 5000},
      {"cut in the middle, read near the old end", kBig / 2, kBig - 1},
      {"cut on a page boundary, read just past it", 65536, 65536},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.why);
    const std::string path = Written(t, "a.bin", kBig);
    const auto f = FileData::FromPath(path);
    ASSERT_EQ(f->size(), kBig);
    EXPECT_FALSE(f->Changed());
    ASSERT_EQ(truncate(path.c_str(), off_t(r.cutTo)), 0);
    const volatile u8* p = f->data();
    EXPECT_EQ(p[r.readAt], 0) << "a byte past the cut";
    EXPECT_EQ(p[kBig - 1], 0) << "the last byte";
    EXPECT_TRUE(f->Changed());
    // Bytes before the cut that were not read yet are still the file's.
    if (r.cutTo >= 4096) EXPECT_EQ(p[0], 0x5a);
  }
}

TEST(HostShrink, AFileThatKeepsItsSizeIsNotChanged) {
  bftest::Scratch t("shrink");
  const auto f = FileData::FromPath(Written(t, "a.bin", kBig));
  unsigned sum = 0;
  for (size_t i = 0; i < kBig; i += 4096) sum += f->data()[i];
  EXPECT_EQ(sum, 0x5au * (kBig / 4096));
  EXPECT_FALSE(f->Changed());
}

// Another file's fault stays a fault: only the watched mappings are mended.
TEST(HostShrinkDeathTest, AFaultOutsideTheMappingsStillEndsTheProcess) {
  bftest::Scratch t("shrink");
  const auto f = FileData::FromPath(Written(t, "a.bin", kBig));  // our handler is in
  // Killed by SIGBUS, or by the sanitizer's report of it.
  EXPECT_DEATH(
      {
        std::raise(SIGBUS);  // no address of ours
        _exit(0);
      },
      "");
}

}  // namespace
}  // namespace bfhost
