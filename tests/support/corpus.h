// The corpus of real archives beside the repository (../shared/corpus, or
// $BASEFMT_CORPUS) and the listings independent tools printed for them.
#pragma once
#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/listing.h"

namespace bftest {

std::filesystem::path CorpusDir();  // empty when there is no corpus

struct CorpusFile {
  std::string path;  // as MANIFEST.tsv names it, e.g. "shared/corpus/ZIP/x.zip"
  std::string tag;   // the MANIFEST's tag column
  std::string notes;
  std::filesystem::path full;
  std::string test;  // the file's name as a test name: letters, digits, '_'; unique per list
  std::string name() const { return full.filename().string(); }
};

// The corpus files whose MANIFEST tag is `tag` ("" for all).
std::vector<CorpusFile> CorpusFiles(const std::string& tag = "");

// A failing per-file test names the file by its path.
void PrintTo(const CorpusFile& f, std::ostream* os);
std::string CorpusTestName(const ::testing::TestParamInfo<CorpusFile>& info);

// A fixture for tests that take one corpus file each (GetParam()), so that
// a file the expectations do not cover yet fails its own test, by name,
// and the others still run.
class CorpusFileTest : public ::testing::TestWithParam<CorpusFile> {};

Bytes ReadFileBytes(const std::filesystem::path& p);

// X.<tool>.txt beside the archive (e.g. "zipinfo", "lsar", "arj"); nothing
// when that tool could not list it.
std::optional<std::string> ToolListing(const CorpusFile& f, const std::string& tool);

// X.lsar-json.txt parsed (from its first '{': log lines before it are
// skipped); its "lsarContents" array holds one object per entry.
std::optional<rapidjson::Document> LsarJson(const CorpusFile& f);

// One member of an archiver's own listing, as the reader should give it.
struct ArchiverRow {
  std::string name;
  u32 size = 0, packed = 0, datetime = 0;
  u8 attr = 0;
};

// Lists f through automatic detection and compares it with the archiver's
// rows in order: the format, a clean end, names, sizes, attributes, and the
// DOS date-time under timeMask (~0x1F where the archiver prints minutes).
void ExpectListsLikeArchiver(const CorpusFile& f, const std::string& tag,
                             const std::vector<ArchiverRow>& rows, u32 timeMask = ~0u);

// Every prefix of every corpus file of MANIFEST tag `tag` lists to an end.
void SweepCorpusPrefixes(const std::string& tag);

// "archive at offset N" in the MANIFEST notes: where a self-extractor's
// archive starts; nothing when the notes name no offset.
std::optional<i32> NotedOffset(const CorpusFile& f);

}  // namespace bftest

// One test per corpus file of MANIFEST tag `tag` for every TEST_P of
// `fixture` (a CorpusFileTest); none when the corpus is absent.
#define BF_CORPUS_FILES(fixture, tag)                        \
  GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(fixture);    \
  INSTANTIATE_TEST_SUITE_P(Corpus, fixture, ::testing::ValuesIn(::bftest::CorpusFiles(tag)), \
                           ::bftest::CorpusTestName)

// Skips the test with a message when the corpus folder is absent.
#define BF_REQUIRE_CORPUS()                                                  \
  do {                                                                       \
    if (::bftest::CorpusDir().empty()) GTEST_SKIP() << "no corpus folder"; \
  } while (0)
