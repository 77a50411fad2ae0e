// ACE reader over the real archives of the corpus.
//
// unace 1.2 and lsar list no file of these archives (all need version 2.0
// to extract; the tools print the main header and "0 files"). The reference
// is therefore a walk of our own that differs from the reader's where it
// matters: it steps by each header's stored size instead of assuming the
// header ends with the name, and it checks every header's CRC, so a header
// it lists is one the archiver wrote.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/corpus.h"
#include "tests/support/listing.h"

namespace {

using bftest::Bytes;
using bftest::CorpusFile;
using bftest::Item;
using bftest::Le;

// ACE header CRC: the low 16 bits of CRC-32 (no final inversion) over the
// header bytes behind the size field.
u16 HeaderCrc(const Bytes& b, size_t at, size_t n) {
  u32 crc = 0xFFFFFFFF;
  for (size_t i = at; i < at + n; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
  }
  return u16(crc);
}

struct Reference {
  std::vector<Item> items;
  bool crcsOk = true;
  bool endsAtFileEnd = false;
};

Reference WalkBySizes(const Bytes& b, size_t offset, char delimiter) {
  Reference r;
  size_t at = offset;
  bool main = true;
  while (at + 4 <= b.size()) {
    const size_t size = Le(b, at + 2, 2);
    if (at + 4 + size > b.size()) break;
    r.crcsOk = r.crcsOk && HeaderCrc(b, at + 4, size) == Le(b, at, 2);
    if (main) {
      main = false;
      at += 4 + size;
      continue;
    }
    const u32 packed = Le(b, at + 7, 4), nameLength = Le(b, at + 33, 2);
    Item it;
    it.packed = packed;
    it.size = Le(b, at + 11, 4);
    it.datetime = Le(b, at + 15, 4);
    it.attr = u8(Le(b, at + 19, 1) & ~0x02);
    std::string name(b.begin() + std::ptrdiff_t(at + 35),
                     b.begin() + std::ptrdiff_t(at + 35 + nameLength));
    if (it.attr & 0x10) name += delimiter;
    it.name = name;
    r.items.push_back(it);
    at += 4 + size + packed;
  }
  r.endsAtFileEnd = at == b.size();
  return r;
}

// The file count on the summary line of `unace v`, or -1 without a listing.
int UnaceCount(const CorpusFile& f) {
  const auto text = bftest::ToolListing(f, "unace");
  if (!text) return -1;
  std::smatch m;
  static const std::regex kSummary(R"((\d+) files)");
  return std::regex_search(*text, m, kSummary) ? std::stoi(m[1]) : -1;
}

bool IsContinuationPart(const CorpusFile& f) { return f.name().ends_with(".c00"); }

class AceCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(AceCorpusFile, "ACE");

TEST(AceCorpus, HoldsAceArchives) {
  BF_REQUIRE_CORPUS();
  EXPECT_FALSE(bftest::CorpusFiles("ACE").empty());
}

TEST_P(AceCorpusFile, ListsLikeTheCheckedHeaderWalk) {
  const CorpusFile& f = GetParam();
  const Bytes bytes = bftest::ReadFileBytes(f.full);
  for (const char delimiter : {'/', '\\'}) {
    const Reference ref = WalkBySizes(bytes, 0, delimiter);
    ASSERT_TRUE(ref.crcsOk) << "the reference walk left the headers";
    ASSERT_TRUE(ref.endsAtFileEnd);
    ASSERT_FALSE(ref.items.empty());
    bftest::ListOptions opt;
    opt.delimiter = delimiter;
    const bftest::Listed l = bftest::List("ACE", bytes, opt);
    EXPECT_EQ(l.items, ref.items);
    EXPECT_EQ(l.last, NoMoreItems);
  }
  // Continuation parts carry their own main header and list what they hold.
  if (IsContinuationPart(f)) return;
  EXPECT_EQ(UnaceCount(f), 0) << "unace lists files now: compare with its listing";
  const auto lsar = bftest::LsarJson(f);
  ASSERT_TRUE(lsar);
  EXPECT_EQ((*lsar)["lsarContents"].Size(), 0u) << "lsar lists files now: compare with it";
}

TEST(AceCorpus, TheOnlyFormatThatRecognisesThem) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("ACE")) {
    SCOPED_TRACE(f.name());
    EXPECT_EQ(bftest::DetectTag(bftest::ReadFileBytes(f.full)), "ACE");
  }
}

TEST(AceCorpus, EveryPrefixListsToAnEnd) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : bftest::CorpusFiles("ACE")) {
    SCOPED_TRACE(f.name());
    bftest::SweepPrefixes("ACE", bftest::ReadFileBytes(f.full));
  }
}

}  // namespace
