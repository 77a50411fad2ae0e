// The forward search of four bytes the readers ask the host for: the first
// place, as a plain byte-by-byte search finds it, at every alignment and
// end; and a file's remembered stretches give what a fresh search gives,
// whatever the starts and window ends asked in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "host/files.h"
#include "host/text.h"

namespace bftest {
namespace {

const u8* Plain(const u8* p, const u8* end, const u8* four) {
  for (; end - p >= 4; ++p)
    if (std::memcmp(p, four, 4) == 0) return p;
  return nullptr;
}

TEST(FindFourBytes, FindsTheFirstPlaceAsAPlainSearchDoes) {
  const u8 four[4] = {'P', 'K', 3, 4};
  struct Case {
    const char* what;
    std::vector<size_t> at;  // where the four bytes are laid
    size_t size;
  };
  const Case cases[] = {
      {"none", {}, 100},
      {"at the start", {0}, 100},
      {"ending the bytes", {96}, 100},
      {"cut by the end", {98}, 100},
      {"two: the first", {40, 17}, 100},
      {"across a block of sixteen", {14}, 64},
      {"fewer than four bytes", {}, 3},
  };
  for (const Case& c : cases) {
    std::vector<u8> b(c.size, 'P');  // first bytes everywhere
    for (const size_t at : c.at)
      for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = four[i];
    for (size_t from = 0; from <= b.size(); ++from)
      for (size_t end = from; end <= b.size(); end += 1 + end / 16)
        EXPECT_EQ(bfhost::FindFourBytes(b.data() + from, b.data() + end, four),
                  Plain(b.data() + from, b.data() + end, four))
            << c.what << " from " << from << " end " << end;
  }
}

TEST(FindFourBytes, ARememberedFileAnswersAsAFreshSearch) {
  std::mt19937 rng(7);
  std::vector<u8> bytes(3 << 20);
  for (u8& b : bytes) b = u8('P' + rng() % 3);  // 'P', 'Q', 'R': first bytes often
  const u8 patterns[3][4] = {{'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 5, 6}};
  // Few and far apart: long stretches are searched and remembered.
  for (int i = 0; i < 12; ++i) {
    const size_t at = rng() % (bytes.size() - 4);
    std::memcpy(bytes.data() + at, patterns[i % 3], 4);
  }
  const auto file = bfhost::FileData::FromBytes(bytes);
  const u8* d = file->data();
  for (int q = 0; q < 3000; ++q) {
    const u8* four = patterns[rng() % 3];
    // Starts and ends near one another and far apart, windows that end
    // early and at the end of the file.
    const size_t from = q % 5 == 0 ? 0 : rng() % bytes.size();
    const size_t end = q % 3 == 0 ? bytes.size() : from + rng() % (bytes.size() - from + 1);
    ASSERT_EQ(file->FindFour(d + from, d + end, four), Plain(d + from, d + end, four))
        << "query " << q << " from " << from << " end " << end;
  }
}

// Asked in turn over one file: a window that ends inside the four bytes
// finds none, a longer one from the same start finds them, a shorter one
// again none, one from behind them none.
TEST(FindFourBytes, AWindowEndingInsideThemFindsNoneAndALongerOneFindsThem) {
  const u8 four[4] = {'P', 'K', 7, 8};
  std::vector<u8> b(1 << 20, 'P');
  const size_t at = 700000;
  std::memcpy(b.data() + at, four, 4);
  const auto file = bfhost::FileData::FromBytes(b);
  const u8* d = file->data();
  struct Ask {
    size_t from, end;
    const u8* want;
  };
  const Ask asks[] = {
      {10, at + 2, nullptr}, {10, at + 4, d + at}, {500, b.size(), d + at},
      {10, at + 3, nullptr}, {at + 1, b.size(), nullptr}, {0, b.size(), d + at},
  };
  for (const Ask& a : asks)
    EXPECT_EQ(file->FindFour(d + a.from, d + a.end, four), a.want) << a.from << ".." << a.end;
}

}  // namespace
}  // namespace bftest
