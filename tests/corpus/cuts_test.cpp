// Every corpus archive that lists to NoMoreItems, cut at every length up to
// 4 KiB and then at lengths spread over the rest: no cut passes for a whole
// archive (CheckCuts). One test per format, so they run side by side.
#include <gtest/gtest.h>

#include "tests/support/corpus.h"

namespace bftest {
namespace {

class CorpusCuts : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusCuts, NoCutPassesForAWholeArchive) {
  BF_REQUIRE_CORPUS();
  const std::string tag = GetParam();
  size_t archives = 0, cuts = 0;
  for (const CorpusFile& f : CorpusFiles(tag)) {
    SCOPED_TRACE(f.path);
    ListOptions opt;
    if (const auto at = NotedOffset(f)) opt.offset = *at;
    const CutCount c = CheckCuts(tag, ReadFileBytes(f.full), opt);
    archives += c.cuts > 0;
    cuts += c.cuts;
  }
  RecordProperty("archives", int(archives));
  RecordProperty("cuts", int(cuts));
}

INSTANTIATE_TEST_SUITE_P(Formats, CorpusCuts,
                         ::testing::Values("ACE", "ARC", "ARJ", "BSA", "CAB", "HA", "HPK", "LHA",
                                           "LIM", "RAR", "SQZ", "ZIP", "ZOO"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace bftest
