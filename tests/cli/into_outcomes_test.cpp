// What `list --into` makes of libarchive's limits: the exit status stays 0,
// each reason is said once, and the summary counts them apart from damage.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>

#include "tests/support/corpus.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(IntoOutcomes, NotOpenedLeavesTheExitStatusAndIsCountedApart) {
  BF_REQUIRE_PROGRAM("7zz");
  BF_REQUIRE_PROGRAM("zip");
  BF_REQUIRE_CORPUS();
  Scratch s("into-outcomes");
  s.Write("w/a.txt", std::string(300000, 'x') + "end\n");
  s.Write("w/b.txt", std::string(300000, 'y') + "end\n");
  ASSERT_EQ(s.Shell("cd w && 7zz a -tzip -mm=Deflate64 -bso0 d64.zip a.txt b.txt &&"
                    " 7zz a -mhe=on -psecret -bso0 names.7z a.txt").code, 0);
  for (const char* f : {"rar3-solid.rar", "rar15-comment.rar"}) {
    ASSERT_TRUE(fs::exists(CorpusDir() / "RAR" / f)) << f;
    fs::copy_file(CorpusDir() / "RAR" / f, s / "w" / f);
  }
  ASSERT_EQ(s.Shell("cd w && zip -q -0 ../box.zip d64.zip names.7z rar3-solid.rar rar15-comment.rar")
                .code,
            0);
  const RunResult r = s.Run({BASEFMT_CLI, "list", "--into", "--jsonl", "--summary-json", "box.zip"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Occurrences(r.err, "not opened"), 3u) << r.err;
  EXPECT_EQ(Occurrences(r.err, "box.zip > \"d64.zip\": 2 members not opened"), 1u) << r.err;
  EXPECT_EQ(Occurrences(r.err, "box.zip > \"names.7z\": encrypted: names hidden"), 1u) << r.err;
  EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("\"error\""), std::string::npos) << r.out;  // no error records
  const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  rapidjson::Document d;
  d.Parse(last.c_str());
  ASSERT_TRUE(d.IsObject()) << last;
  ASSERT_TRUE(d.HasMember("not_opened")) << last;
  EXPECT_EQ(d["not_opened"].GetUint64(), 4u);
  EXPECT_EQ(d["damaged"].GetUint64(), 0u);
}

}  // namespace
}  // namespace bftest
