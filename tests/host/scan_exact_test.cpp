// Scans that lose nothing and invent nothing: archives glued one behind the
// other at every small gap, candidates whose listings are not plausible,
// chains of headers that are walked once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/memory.h"
#include "host/scan.h"
#include "tests/support/scanned.h"
#include "tests/support/archives.h"

namespace bftest {
namespace {

using bfhost::FileData;
using bfhost::ListResult;
using bfhost::Module;
using bfhost::Outcome;

// One small archive per format the search finds (tests/data/scan/TAG.bin,
// each from that reader's table), and where the search finds it in them.
struct Fixture {
  const char* tag;
  u32 at;  // where the search finds the archive in the fixture
};
const Fixture kFixtures[] = {
    {"ACE", 0}, {"ARC", 0}, {"ARJ", 0}, {"BS2", 0}, {"BSA", 0}, {"CAB", 0}, {"CHZ", 4},  // behind a stub
    {"DIR", 0}, {"HA", 0},  {"HAP", 0}, {"HYP", 0}, {"IS3", 0}, {"LHA", 0}, {"LIM", 0},
    {"QRK", 0}, {"RAR", 0}, {"SQZ", 0}, {"UC2", 0},  // needs its listing text: no items
    {"UFA", 0}, {"ZIP", 0}, {"ZXZ", 0},
};
// The formats found most often behind another archive on real disks.
const char* const kBehind[] = {"ZIP", "LHA", "ARJ", "CAB", "ARC"};

std::vector<u8> Fixed(const std::string& tag) {
  std::ifstream in(std::string(BASEFMT_TEST_DATA) + "/scan/" + tag + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The archive as it lists alone, at the offset the search finds it.
Listing Alone(const Fixture& f) {
  const std::vector<u8> bytes = Fixed(f.tag);
  bfhost::ListRequest req;
  req.FileName = "alone.bin";
  req.Archive = FileData::FromBytes(bytes);
  req.Only = Module::Linked().find(f.tag);
  req.Offset = f.at;
  Listing l;
  l.tag = f.tag;
  l.offset = f.at;
  bfhost::ListCallbacks cb;
  cb.OnItem = [&](const bfhost::Item& it) {
    l.items.push_back({it.Name, it.Size, it.Packed, it.DateTime});
  };
  l.result = bfhost::ListArchive(Module::Linked(), req, cb).Result;
  return l;
}

const Fixture& Find(const char* tag) {
  for (const Fixture& f : kFixtures)
    if (std::string(f.tag) == tag) return f;
  throw std::logic_error(tag);
}

// Pairs the bytes cannot tell apart from something else: BSArc v1 and
// ChArc have no end mark and no archive header of their own, so two of them
// back to back are one archive with more items; ARJ's main header may sit 4
// bytes past offset 0, so the 4-byte UC2 mark before one is an ARJ archive at
// 0.
bool Ambiguous(const std::string& a, const std::string& b, u32 gap) {
  if (gap == 0 && a == b && (a == "BSA" || a == "CHZ")) return true;
  return gap == 0 && a == "UC2" && b == "ARJ";
}

// Every format with a signature, with itself and each of kBehind right
// behind it at every gap of zeros from 0 to 600 bytes (a FAT disk packs
// files cluster by cluster, so short gaps are the rule): both archives are
// found at their offsets with all their items. Where the first one's format
// has no end mark its walk may go on into the gap (items the reader makes of
// zeros), but that never hides the archive behind it.
TEST(ScanExact, ArchivesGluedTogetherAreEachFoundWhole) {
  for (const Fixture& a : kFixtures) {
    const std::vector<u8> first = Fixed(a.tag);
    ASSERT_FALSE(first.empty()) << a.tag;
    const Listing aloneA = Alone(a);
    std::vector<const Fixture*> behind = {&a};
    for (const char* t : kBehind)
      if (std::string(t) != a.tag) behind.push_back(&Find(t));
    for (const Fixture* b : behind) {
      const std::vector<u8> second = Fixed(b->tag);
      Listing want = Alone(*b);
      for (u32 gap = 0; gap <= 600; ++gap) {
        SCOPED_TRACE(std::string(a.tag) + " + " + std::to_string(gap) + " zeros + " + b->tag);
        if (Ambiguous(a.tag, b->tag, gap)) continue;
        const auto got = Scan(Concat({first, std::vector<u8>(gap, 0), second}));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].offset, 0u);
        EXPECT_EQ(got[0].tag, a.tag);
        ASSERT_GE(got[0].items.size(), aloneA.items.size());
        EXPECT_EQ(std::vector<Key>(got[0].items.begin(), got[0].items.begin() + long(aloneA.items.size())),
                  aloneA.items);
        want.offset = first.size() + gap + b->at;
        EXPECT_EQ(got[1].offset, want.offset);
        EXPECT_EQ(got[1].tag, want.tag);
        EXPECT_EQ(got[1].items, want.items);
        EXPECT_EQ(got[1].result, want.result);
        if (HasFailure()) return;
      }
    }
  }
}

std::vector<u8> Le16(u32 v) { return {u8(v), u8(v >> 8)}; }
std::vector<u8> Le32(u32 v) { return {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}; }

// An ARC member header (method 2, 29 bytes) and its data.
std::vector<u8> ArcMember(const std::string& name, u32 packed, u32 dosTime = 0x1C8F6000,
                          size_t dataBytes = SIZE_MAX) {
  std::vector<u8> n(13, 0);
  std::copy(name.begin(), name.end(), n.begin());
  return Concat({{0x1A, 0x02}, n, Le32(packed), Le16(dosTime >> 16), Le16(dosTime & 0xFFFF),
                 Le16(0), Le32(packed),
                 std::vector<u8>(dataBytes == SIZE_MAX ? packed : dataBytes, 'd')});
}
const std::vector<u8> kArcEnd = {0x1A, 0x00};

std::vector<u8> Text(size_t n) {  // bytes that hold no signature
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = u8('a' + (i * 7) % 26);
  return b;
}

struct Judged {
  const char* why;
  std::vector<u8> file;
  size_t found;              // archives reported
  const char* rejectedFor;  // part of the first rejection's reason ("" for none)
};

// A weak signature's candidate must list plausibly to its end; a strong
// one's first item must be plausible. ARC's signature is one byte.
TEST(ScanExact, CandidatesAreReportedOnlyWhenTheirListingIsPlausible) {
  const std::vector<Judged> cases = {
      {"a plain ARC archive behind text is reported",
       Concat({Text(100), ArcMember("A.TXT", 5), ArcMember("B.TXT", 3), kArcEnd}), 1, ""},
      {"an ARC item name with a control byte is no ARC archive (Detect reads only the first)",
       Concat({Text(100), ArcMember("A.TXT", 5), ArcMember("B\x01.TXT", 5), kArcEnd}), 0,
       "item 2: its name holds control bytes"},
      {"an ARC item whose date has month 13 is no ARC archive",
       Concat({Text(100), ArcMember("A.TXT", 5, 0x1DAF6000), kArcEnd}), 0, "DOS date"},
      {"an ARC walk that runs off the end of the file is rejected (weak: no clean end)",
       Concat({Text(100), ArcMember("A.TXT", 5), ArcMember("B.TXT", 5000, 0x1C8F6000, 10)}), 0,
       "runs past the end"},
      {"an ARC walk that ends in other bytes, not its end mark, is rejected",
       Concat({Text(100), ArcMember("A.TXT", 5), Text(100)}), 0, "weak signature"},
      {"a QRK (strong) whose first item's name holds a control byte is not reported",
       Concat({Text(100), QrkArchive({{"BAD\x02NAME", Bytes("x")}})}), 0, "control bytes"},
      {"a QRK whose second item is damaged is reported, damaged",
       Concat({Text(100), QrkArchive({{"GOOD", Bytes("x")}, {"BAD\x02NAME", Bytes("y")}})}), 1,
       ""},
  };
  for (const Judged& c : cases) {
    SCOPED_TRACE(c.why);
    const int64_t live = bfhost::ThreadLiveBlocks();
    bfhost::ScanRequest req;
    req.FileName = "x.bin";
    req.Archive = FileData::FromBytes(c.file);
    std::vector<std::string> reasons;
    bfhost::ScanCallbacks cb;
    cb.Rejected = [&](const bfhost::RejectedCandidate& r) { reasons.push_back(r.Why); };
    const auto rep = bfhost::ScanArchives(Module::Linked(), req, cb);
    EXPECT_EQ(rep.Archives.size(), c.found);
    EXPECT_EQ(rep.Rejected, reasons.size());
    if (*c.rejectedFor) {
      ASSERT_FALSE(reasons.empty());
      EXPECT_NE(reasons[0].find(c.rejectedFor), std::string::npos) << reasons[0];
    }
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), live);
  }
}

// An LHArc signature has three known bytes, but Detect wants one of the
// twelve five-byte method names: as strong as a four-byte signature, so a
// damaged LHArc archive inside an image is reported.
TEST(ScanExact, LhaCountsAsStrongAndItsDamagedArchivesAreReported) {
  for (const auto& s : bfhost::ScanSignatures())
    if (std::string(s.Tag) == "LHA") EXPECT_FALSE(s.Weak);
  std::vector<u8> lha = Fixed("LHA");
  const Listing whole = Alone(Find("LHA"));
  ASSERT_EQ(whole.items.size(), 2u);
  lha.resize(lha.size() - 3);  // cut inside the last member's data: damaged
  const auto got = Scan(Concat({Text(300), lha}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].offset, 300u);
  EXPECT_EQ(got[0].tag, "LHA");
  EXPECT_EQ(got[0].result, Outcome::BadArchive);
  ASSERT_GE(got[0].items.size(), 1u);
  EXPECT_EQ(got[0].items[0], whole.items[0]);
}

// A chain of headers whose last member's data runs past the end: every
// header is a candidate, and each would walk the rest of the chain again.
// The items the candidates' walks give stay proportional to the chain.
TEST(ScanExact, AChainOfHeadersIsWalkedABoundedNumberOfTimes) {
  for (const size_t n : {2000u, 8000u}) {
    SCOPED_TRACE(n);
    std::vector<u8> file = Text(1);
    for (size_t i = 0; i + 1 < n; ++i) {
      const auto m = ArcMember("F" + std::to_string(i), 0);
      file.insert(file.end(), m.begin(), m.end());
    }
    const auto last = ArcMember("LAST", 1 << 20, 0x1C8F6000, 4);
    file.insert(file.end(), last.begin(), last.end());
    bfhost::ScanRequest req;
    req.FileName = "chain.bin";
    req.Archive = FileData::FromBytes(file);
    const auto rep = bfhost::ScanArchives(Module::Linked(), req);
    EXPECT_TRUE(rep.Archives.empty());
    EXPECT_GE(rep.Candidates, n);
    EXPECT_LE(rep.ItemsWalked, 3 * n) << "each header walked a bounded number of times";
  }
}

}  // namespace
}  // namespace bftest
