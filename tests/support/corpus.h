// The corpus of real archives beside the repository (../shared/corpus, or
// $BASEFMT_CORPUS) and the listings independent tools printed for them.
#pragma once
#include <rapidjson/document.h>

#include <filesystem>
#include <optional>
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
  std::string name() const { return full.filename().string(); }
};

// The corpus files whose MANIFEST tag is `tag` ("" for all).
std::vector<CorpusFile> CorpusFiles(const std::string& tag = "");

Bytes ReadFileBytes(const std::filesystem::path& p);

// X.<tool>.txt beside the archive (e.g. "zipinfo", "lsar", "arj"); nothing
// when that tool could not list it.
std::optional<std::string> ToolListing(const CorpusFile& f, const std::string& tool);

// X.lsar-json.txt parsed (from its first '{': log lines before it are
// skipped); its "lsarContents" array holds one object per entry.
std::optional<rapidjson::Document> LsarJson(const CorpusFile& f);

// "archive at offset N" in the MANIFEST notes: where a self-extractor's
// archive starts; nothing when the notes name no offset.
std::optional<i32> NotedOffset(const CorpusFile& f);

}  // namespace bftest

// Skips the test with a message when the corpus folder is absent.
#define BF_REQUIRE_CORPUS()                                                  \
  do {                                                                       \
    if (::bftest::CorpusDir().empty()) GTEST_SKIP() << "no corpus folder"; \
  } while (0)
