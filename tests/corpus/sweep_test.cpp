// Every corpus archive, whole and cut short, lists to an end under
// automatic detection across all readers, with nothing left allocated.
#include <gtest/gtest.h>

#include "tests/support/corpus.h"

namespace bftest {
namespace {

TEST(CorpusSweep, EveryArchiveAndItsPrefixesListToAnEnd) {
  BF_REQUIRE_CORPUS();
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    const Bytes bytes = ReadFileBytes(f.full);
    ASSERT_EQ(bytes.size() == 0, false);
    EXPECT_NE(List("", bytes).last, kEndless);
    SweepPrefixes("", bytes);
  }
}

TEST(CorpusSweep, EveryArchiveWithAHeaderByteChangedListsToAnEnd) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : CorpusFiles()) {
    SCOPED_TRACE(f.path);
    SweepFlips("", ReadFileBytes(f.full), 1024);
  }
}

// Where the walk goes on after each item: the start of the next header for
// a reader that seeks past the data. Up to `most` of them, spread over the
// walk, with the file's start first.
std::vector<u32> HeaderStarts(const Bytes& bytes, size_t most) {
  const Listed l = List("", bytes);
  std::vector<u32> starts = {0};
  const size_t n = l.positions.size();
  for (size_t k = 0; k < n && k < most; ++k) {
    const u32 p = l.positions[n <= most ? k : k * n / most];
    if (p < bytes.size() && p != starts.back()) starts.push_back(p);
  }
  return starts;
}

// The sweep above changes only the first header; this one changes each of
// the first bytes at every header the walk reaches (later members' headers,
// directory entries, closing records) and lists the result to an end.
TEST(CorpusSweep, EveryHeaderOfEveryArchiveWithAByteChangedListsToAnEnd) {
  BF_REQUIRE_CORPUS();
  constexpr size_t kWindow = 64, kHeaders = 32;
  for (const CorpusFile& f : CorpusFiles()) {
    SCOPED_TRACE(f.path);
    const Bytes bytes = ReadFileBytes(f.full);
    Bytes changed = bytes;
    for (const u32 start : HeaderStarts(bytes, kHeaders)) {
      for (size_t i = start; i < bytes.size() && i < start + kWindow; ++i) {
        changed[i] = u8(~bytes[i]);
        ASSERT_NE(List("", changed).last, kEndless) << "byte " << i << " inverted";
        changed[i] = bytes[i];
      }
    }
  }
}

}  // namespace
}  // namespace bftest
