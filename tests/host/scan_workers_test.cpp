// One large file searched by several workers: the archives, their items,
// the candidates turned away and why, and the counts are those of one
// search, wherever the chunk borders fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "host/memory.h"
#include "host/scan.h"
#include "tests/support/archives.h"

namespace bftest {
namespace {

using bfhost::FileData;
using bfhost::Module;
using bfhost::SearchEngine;

constexpr uint64_t kChunk = 64 << 10;  // small chunks: many borders in a few MiB
constexpr uint64_t kLargeImage = 8 << 20;

std::vector<u8> Fixture(const std::string& tag) {
  std::ifstream in(std::string(BASEFMT_TEST_DATA) + "/scan/" + tag + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Trace {
  std::vector<std::string> Events;  // found, items, listed and rejected, in order
  std::vector<uint64_t> Offsets;    // of the archives reported
  uint64_t Candidates = 0, Rejected = 0, ItemsWalked = 0;
  bool operator==(const Trace&) const = default;
};

struct Sharing {
  size_t Held = 0;     // a few matches: chunks fill up and the judging searches their rest
  size_t Judged = 0;   // a few verdicts ahead: the judging thread judges the rest
  bool All = false;    // the workers judge ahead all they may, whatever the timing
  uint64_t* JudgedAhead = nullptr;  // the candidates turned away on a worker
};

Trace Scan(const std::shared_ptr<const FileData>& file, unsigned workers, SearchEngine engine,
           const Sharing& sharing = {}) {
  bfhost::ScanRequest req;
  req.FileName = "large.img";
  req.Archive = file;
  req.Engine = engine;
  req.Workers = workers;
  req.ChunkBytes = kChunk;
  req.MatchesHeld = sharing.Held;
  req.JudgedAhead = sharing.Judged;
  req.JudgeAheadAll = sharing.All;
  Trace t;
  char line[160];
  bfhost::ScanCallbacks cb;
  cb.Found = [&](uint64_t at, const bfhost::ListResult& r) {
    std::snprintf(line, sizeof line, "found %" PRIu64 " %s", at, r.Fmt->Tag.c_str());
    t.Events.push_back(line);
  };
  cb.OnItem = [&](const bfhost::Item& it) {
    std::snprintf(line, sizeof line, "item %u %u %u %08x ", it.Size, it.Packed, it.Pos,
                  it.DateTime);
    t.Events.push_back(line + it.Name);
  };
  cb.Listed = [&](uint64_t at, const bfhost::ListResult& r) {
    std::snprintf(line, sizeof line, "listed %" PRIu64 " %s %" PRIu64, at,
                  bfhost::OutcomeName(r.Result), uint64_t(r.Items));
    t.Events.push_back(line);
  };
  cb.Rejected = [&](const bfhost::RejectedCandidate& c) {
    std::snprintf(line, sizeof line, "rejected %" PRIu64 " %s ", c.Offset, c.Fmt->Tag.c_str());
    t.Events.push_back(line + c.Why);
  };
  const bfhost::ScanReport rep = bfhost::ScanArchives(Module::Linked(), req, cb);
  for (const auto& a : rep.Archives) t.Offsets.push_back(a.Offset);
  t.Candidates = rep.Candidates;
  t.Rejected = rep.Rejected;
  t.ItemsWalked = rep.ItemsWalked;
  if (sharing.JudgedAhead) *sharing.JudgedAhead = rep.JudgedAhead;
  return t;
}

// Random bytes strewn with the weak signatures' marks (ARC's 1A and a
// method, HA's letters, lone strong signatures), archives of every format
// the search finds at random places, and archives laid across chunk borders:
// the border inside the archive, inside its signature, and right at its
// first byte; a chain of weak headers over a border. Returns the image and
// the offsets of the archives across borders, each with zeros around it.
std::vector<u8> LargeImage(std::vector<uint64_t>& across) {
  std::mt19937 rng(29);
  std::vector<u8> img(kLargeImage);
  for (u8& b : img) b = u8(rng());
  const auto put = [&](uint64_t at, const std::vector<u8>& b) {
    std::copy(b.begin(), b.end(), img.begin() + long(at));
  };
  for (int i = 0; i < 20000; ++i) {
    const uint64_t at = rng() % (img.size() - 64);
    switch (i % 4) {
      case 0: put(at, {0x1A, u8(1 + rng() % 9), 'A', '.', 'T', 'X', 'T', 0}); break;
      case 1: put(at, {'H', 'A', u8(1 + rng() % 3), 0}); break;
      case 2: put(at, {'P', 'K', 3, 4, 20, 0}); break;
      default: put(at, {'-', 'l', 'h', u8('0' + rng() % 6), '-'}); break;
    }
  }
  const std::vector<std::string> tags = {"ACE", "ARC", "ARJ", "BS2", "BSA", "CAB", "HA",  "HAP",
                                         "HYP", "IS3", "LHA", "LIM", "QRK", "RAR", "SQZ", "UFA",
                                         "ZIP", "ZXZ"};
  std::vector<std::vector<u8>> fixtures;
  for (const std::string& t : tags) fixtures.push_back(Fixture(t));
  // Behind the borders' part (the first 5 MiB), where no archive found by
  // chance runs over them.
  const uint64_t rest = 5 << 20;
  for (int i = 0; i < 300; ++i) {
    const auto& f = fixtures[size_t(i) % fixtures.size()];
    put(rest + rng() % (img.size() - rest - f.size()), f);
  }
  // Across borders, in zeros: halfway, one byte in, right at it.
  uint64_t border = 3 * kChunk;
  for (size_t k = 0; k < fixtures.size(); ++k, border += 4 * kChunk) {
    const auto& f = fixtures[k];
    const uint64_t at = k % 3 == 0 ? border - f.size() / 2 : k % 3 == 1 ? border - 1 : border;
    std::fill(img.begin() + long(at - 1024), img.begin() + long(at + f.size() + 1024), 0);
    put(at, f);
    across.push_back(at);
  }
  // A chain of ARC headers over a border, its last member running past the
  // file's end: walked once from its first header.
  Layout chain;
  for (int i = 0; i < 400; ++i)
    chain.U8(0x1A).U8(2).Text("F" + std::to_string(i)).Zeros(13 - 1 - std::to_string(i).size())
        .U32(0).U16(0x1C8F).U16(0x6000).U16(0).U32(0);
  put(100 * kChunk - 5000, chain);
  return img;
}

TEST(ScanWorkers, GiveWhatOneSearchGivesWhereverTheBordersFall) {
  std::vector<uint64_t> across;
  const auto file = FileData::FromBytes(LargeImage(across));
  std::vector<SearchEngine> engines = {SearchEngine::Portable};
  if (bfhost::HyperscanUsable()) engines.push_back(SearchEngine::Hyperscan);
  for (const SearchEngine e : engines) {
    const Trace one = Scan(file, 1, e);
    // The image is what it is meant to be: many archives, many candidates
    // turned away, and every archive across a border found.
    EXPECT_GT(one.Offsets.size(), 200u) << bfhost::SearchEngineName(e);
    EXPECT_GT(one.Rejected, 1000u);
    for (const uint64_t at : across)
      EXPECT_NE(std::find(one.Offsets.begin(), one.Offsets.end(), at), one.Offsets.end())
          << "the archive at " << at << " across a border";
    struct Case {
      unsigned workers;
      Sharing sharing;
    };
    // Verdicts ahead: all the workers may reach (64 Ki), at most 64 or none
    // of those held (16 chunks with 4 workers), or as the timing gives.
    const Case cases[] = {{2, {0, 0, true}},  {4, {0, 0, true}},  {7, {0, 0, false}},
                          {4, {64, 0, true}}, {3, {1, 0, false}}, {4, {0, 64, true}},
                          {4, {0, 1, true}}};
    for (const Case& c : cases) {
      uint64_t ahead = 0;
      Sharing s = c.sharing;
      s.JudgedAhead = &ahead;
      const Trace many = Scan(file, c.workers, e, s);
      const std::string what = std::string(bfhost::SearchEngineName(e)) + ", " +
                               std::to_string(c.workers) + " workers, held " +
                               std::to_string(s.Held) + ", judged " + std::to_string(s.Judged);
      EXPECT_EQ(many.Events, one.Events) << what;
      EXPECT_TRUE(many == one) << what;
      if (s.All && s.Judged != 1) {
        EXPECT_GT(ahead, 0u) << what;  // the verdicts reached ahead were what counted
        if (s.Judged) EXPECT_LE(ahead, 4 * (kLargeImage / kChunk)) << what;
      }
      if (s.Judged == 1) EXPECT_EQ(ahead, 0u) << what;
    }
  }
  EXPECT_EQ(bfhost::LiveBlocks(), 0);
}

// A file of fewer than two chunks, and a search for the first archive
// alone, stay on the calling thread: the same either way.
TEST(ScanWorkers, SmallFilesAndFirstOnlyAreOneSearch) {
  std::vector<u8> img(kChunk + 100, 0);
  const auto qrk = QrkArchive({{"A.TXT", Bytes("a")}});
  std::copy(qrk.begin(), qrk.end(), img.begin() + 5000);
  const auto file = FileData::FromBytes(img);
  EXPECT_EQ(Scan(file, 4, SearchEngine::Portable), Scan(file, 1, SearchEngine::Portable));
  bfhost::ScanRequest req;
  req.Archive = file;
  req.FirstOnly = true;
  req.Workers = 4;
  req.ChunkBytes = 4096;
  const auto rep = bfhost::ScanArchives(Module::Linked(), req);
  ASSERT_EQ(rep.Archives.size(), 1u);
  EXPECT_EQ(rep.Archives[0].Offset, 5000u);
}

}  // namespace
}  // namespace bftest
