#include "host/memory.h"

#include <atomic>
#include <cstdlib>

namespace bfhost {
namespace {

std::atomic<int64_t> gLive{0};
thread_local int64_t tLive = 0;

void* BF_CALL Alloc(u32 size) {
  void* p = std::malloc(size);
  if (p) {
    gLive.fetch_add(1, std::memory_order_relaxed);
    ++tLive;
  }
  return p;
}

i32 BF_CALL Free(void* p) {
  std::free(p);
  gLive.fetch_sub(1, std::memory_order_relaxed);
  --tLive;
  return 0;
}

const tMemoryManager kManager = {Alloc, Free, nullptr};

}  // namespace

const tMemoryManager& CountingMemoryManager() { return kManager; }

void ReleaseBlock(void* block) {
  if (block) Free(block);
}

int64_t LiveBlocks() { return gLive.load(std::memory_order_relaxed); }
int64_t ThreadLiveBlocks() { return tLive; }

}  // namespace bfhost
