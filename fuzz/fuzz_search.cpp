// libFuzzer target for scan's byte search: over any bytes, the portable loop
// and Hyperscan (where built in and usable) give the same matches, in
// offset order, each inside the input; from and to any offsets too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/scan.h"
#include "host/search.h"

namespace {

std::vector<const bfhost::ScanSignature*> All() {
  std::vector<const bfhost::ScanSignature*> all;
  for (const auto& s : bfhost::ScanSignatures()) all.push_back(&s);
  return all;
}

[[noreturn]] void Fail(const char* what, size_t k) {
  std::fprintf(stderr, "ERROR: search: %s (match %zu)\n", what, k);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto sigs = All();
  static const std::unique_ptr<bfhost::SignatureSearch> portable =
      bfhost::MakeSignatureSearch(sigs, bfhost::SearchEngine::Portable);
  static const std::unique_ptr<bfhost::SignatureSearch> hyperscan =
      bfhost::MakeSignatureSearch(sigs, bfhost::SearchEngine::Hyperscan);
  // The first bytes choose a span to search; the rest are searched.
  uint64_t from = 0, to = UINT64_MAX;
  if (size >= 4) {
    from = data[0] % 64;
    to = data[1] == 0 ? UINT64_MAX : from + uint64_t(data[1]) * 4;
  }
  const auto a = portable->FindAll(data, size, {}, from, to);
  for (size_t k = 0; k < a.size(); ++k) {
    const auto& s = *sigs[a[k].Index];
    if (a[k].Start < from || a[k].Start >= to || a[k].Start + s.At + s.Bytes.size() > size)
      Fail("a match outside the span or the input", k);
    if (k > 0 && (a[k].Start < a[k - 1].Start ||
                  (a[k].Start == a[k - 1].Start && a[k].Index <= a[k - 1].Index)))
      Fail("matches out of order", k);
  }
  if (hyperscan) {
    const auto b = hyperscan->FindAll(data, size, {}, from, to);
    if (a.size() != b.size()) Fail("the engines found a different number", a.size());
    for (size_t k = 0; k < a.size(); ++k)
      if (a[k].Start != b[k].Start || a[k].Index != b[k].Index) Fail("the engines differ", k);
  }
  return 0;
}
