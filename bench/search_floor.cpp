// The floor of `basefmt scan -j N FILE`: the file mapped as the scan maps
// it and its bytes searched for the same signatures with the same engine,
// cut into the same chunks over N threads, every match counted and nothing
// judged. What the scan takes beyond it is the judging of the candidates.
//
//   basefmt_search_floor [-j N] FILE
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/scan.h"
#include "host/search.h"

namespace {

constexpr uint64_t kChunk = uint64_t(16) << 20;  // as the scan cuts the file

uint64_t Count(void* n, const bfhost::SignatureMatch& m) {
  ++*static_cast<uint64_t*>(n);
  return m.Start;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = 1;
  int at = 1;
  if (argc == 4 && std::strcmp(argv[1], "-j") == 0) {
    jobs = unsigned(std::max(1, std::atoi(argv[2])));
    at = 3;
  }
  if (at != argc - 1) {
    std::fputs("usage: basefmt_search_floor [-j N] FILE\n", stderr);
    return 2;
  }
  const auto file = bfhost::FileData::FromPath(argv[at]);
  std::vector<const bfhost::ScanSignature*> sigs;
  for (const bfhost::ScanSignature& s : bfhost::ScanSignatures()) sigs.push_back(&s);
  auto search = bfhost::MakeSignatureSearch(sigs, bfhost::PreferredSearchEngine());
  if (!search) search = bfhost::MakeSignatureSearch(sigs, bfhost::SearchEngine::Portable);
  const uint64_t n = file->size();
  const uint64_t chunks = (n + kChunk - 1) / kChunk;
  std::atomic<uint64_t> next{0}, matches{0}, searched{0};
  const auto work = [&] {
    uint64_t mine = 0, bytes = 0;
    for (uint64_t k; (k = next.fetch_add(1)) < chunks;)
      bytes += search->Find(file->data(), n, file->holes(), k * kChunk,
                            std::min(n, (k + 1) * kChunk), &Count, &mine);
    matches += mine;
    searched += bytes;
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < jobs; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  std::printf("%llu matches in %llu bytes (%s, %u threads)\n",
              static_cast<unsigned long long>(matches.load()),
              static_cast<unsigned long long>(searched.load()),
              bfhost::SearchEngineName(search->Engine()), jobs);
  return 0;
}
