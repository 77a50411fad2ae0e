/*
 * Finds the folder of real archives, turns its manifest into test parameters and checks what the
 * reader lists against what other tools recorded. CorpusFiles resolves each manifest row to a full
 * path, and the file reading and the saved listings beside the archives start from that path.
 * Nothing is cached, so each call looks at the disk again. A missing folder gives an empty list
 * instead of an error.
 */
#include "tests/support/corpus.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace bftest {

std::filesystem::path CorpusDir() {
  // A set variable decides alone: if it names no folder, the corpus counts as absent and the
  // default place is not tried.
  if (const char* env = std::getenv("BASEFMT_CORPUS")) {
    if (std::filesystem::is_directory(env)) return env;
    return {};
  }
  const std::filesystem::path p = std::filesystem::path(BF_SOURCE_DIR) / ".." / "shared" / "corpus";
  return std::filesystem::is_directory(p) ? std::filesystem::canonical(p) : std::filesystem::path();
}

std::vector<CorpusFile> CorpusFiles(const std::string& tag) {
  std::vector<CorpusFile> out;
  const auto dir = CorpusDir();
  if (dir.empty()) return out;
  std::ifstream in(dir / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    // Empty columns between tabs are kept, so the indexes stay right; the notes are the seventh
    // column and may be absent.
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() < 2) continue;
    if (!tag.empty() && cols[1] != tag) continue;
    CorpusFile f;
    f.path = cols[0];
    f.tag = cols[1];
    f.notes = cols.size() > 6 ? cols[6] : "";
    // "shared/corpus/ZIP/x.zip" becomes ZIP/x.zip under dir, so the manifest also works when the
    // corpus lies elsewhere.
    const std::string prefix = "shared/corpus/";
    f.full = dir / (f.path.rfind(prefix, 0) == 0 ? f.path.substr(prefix.size()) : f.path);
    out.push_back(f);
  }
  // Test names: the file name with everything but letters and digits as
  // '_', and a number behind names that come out alike.
  std::set<std::string> taken;
  for (CorpusFile& f : out) {
    std::string t;
    for (const char c : f.name())
      t += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? c : '_';
    if (t.empty()) t = "_";
    std::string unique = t;
    // With "a-b.zip" and "a_b.zip" both give a_b_zip; the second insert fails and the name becomes
    // a_b_zip_2.
    for (int n = 2; !taken.insert(unique).second; ++n) unique = t + "_" + std::to_string(n);
    f.test = unique;
  }
  return out;
}

void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.path; }

std::string CorpusTestName(const ::testing::TestParamInfo<CorpusFile>& info) {
  return info.param.test;
}

Bytes ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> ToolListing(const CorpusFile& f, const std::string& tool) {
  // The suffix goes behind the full name, extension included: x.zip has x.zip.zipinfo.txt.
  const auto p = std::filesystem::path(f.full.string() + "." + tool + ".txt");
  if (!std::filesystem::exists(p)) return std::nullopt;
  const Bytes b = ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

std::optional<rapidjson::Document> LsarJson(const CorpusFile& f) {
  const auto text = ToolListing(f, "lsar-json");
  // lsar -j once wrote GNUstep log lines ahead of its JSON (an ARJ main
  // header holding a zero date): the document starts at the first '{'.
  const size_t start = text ? text->find('{') : std::string::npos;
  if (start == std::string::npos) return std::nullopt;
  rapidjson::Document d;
  d.Parse(text->c_str() + start);
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("lsarContents")) return std::nullopt;
  return d;
}

std::optional<i32> NotedOffset(const CorpusFile& f) {
  const std::string key = "archive at offset ";
  const size_t at = f.notes.find(key);
  if (at == std::string::npos) return std::nullopt;
  // Reads the digits up to the first other character; std::stol throws if no number follows the
  // key.
  return i32(std::stol(f.notes.substr(at + key.size())));
}

void ExpectListsLikeArchiver(const CorpusFile& f, const std::string& tag,
                             const std::vector<ArchiverRow>& rows, u32 timeMask) {
  const Listed l = List("", ReadFileBytes(f.full));
  EXPECT_EQ(l.tag, tag);
  EXPECT_EQ(l.last, NoMoreItems);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(l.items[i].name, rows[i].name);
    EXPECT_EQ(l.items[i].size, rows[i].size);
    EXPECT_EQ(l.items[i].packed, rows[i].packed);
    // The mask is applied to the listed value only, so a row must already have zeros in the masked
    // bits.
    EXPECT_EQ(l.items[i].datetime & timeMask, rows[i].datetime) << std::hex << l.items[i].datetime;
    EXPECT_EQ(l.items[i].attr, rows[i].attr);
  }
}

void SweepCorpusPrefixes(const std::string& tag) {
  const auto files = CorpusFiles(tag);
  // An absent corpus fails here, so that a sweep over no files cannot pass; callers check for the
  // folder first.
  EXPECT_FALSE(files.empty());
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    SweepPrefixes(tag, ReadFileBytes(f.full));
  }
}

}  // namespace bftest
