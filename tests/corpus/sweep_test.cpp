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

}  // namespace
}  // namespace bftest
