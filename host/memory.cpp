#include "host/memory.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace bfhost {
namespace {

// Each thread counts its own blocks in a counter only it writes, so parallel
// listings share no cache line per allocation; LiveBlocks adds them up.
// A block freed on another thread than it was made on still balances in the
// sum.
// A spin lock: taken only when a thread starts or ends and by LiveBlocks
// (and std::mutex is missing from some Windows toolchains).
struct SpinLock {
  std::atomic_flag f = ATOMIC_FLAG_INIT;
  void lock() {
    while (f.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { f.clear(std::memory_order_release); }
};
template <class L>
struct Guard {
  L& l;
  explicit Guard(L& x) : l(x) { l.lock(); }
  ~Guard() { l.unlock(); }
};

struct Counters {
  SpinLock lock;
  std::vector<const std::atomic<int64_t>*> live;
  int64_t retired = 0;  // what exited threads left
};
Counters& All() {
  static Counters* c = new Counters;  // never destroyed: threads may outlive statics
  return *c;
}

struct ThreadCounter {
  std::atomic<int64_t> n{0};
  ThreadCounter() {
    Guard<SpinLock> g(All().lock);
    All().live.push_back(&n);
  }
  ~ThreadCounter() {
    Counters& c = All();
    Guard<SpinLock> g(c.lock);
    c.retired += n.load(std::memory_order_relaxed);
    for (auto& p : c.live)
      if (p == &n) {
        p = c.live.back();
        c.live.pop_back();
        break;
      }
  }
  void Add(int64_t d) { n.store(n.load(std::memory_order_relaxed) + d, std::memory_order_relaxed); }
};
thread_local ThreadCounter tCounter;

// Each use of tCounter goes through its initialising wrapper (a call and a
// test, two per name the readers hand over); a plain pointer to it does not.
ThreadCounter& Mine() {
  thread_local constinit ThreadCounter* mine = nullptr;
  if (!mine) mine = &tCounter;
  return *mine;
}

std::atomic<AllocationFailure> gOnFailure{nullptr};

void* BF_CALL Alloc(u32 size) {
  void* p = std::malloc(size);
  if (p) Mine().Add(1);
  else if (const AllocationFailure f = gOnFailure.load()) f();
  return p;
}

i32 BF_CALL Free(void* p) {
  std::free(p);
  Mine().Add(-1);
  return 0;
}

const tMemoryManager kManager = {Alloc, Free, nullptr};

}  // namespace

const tMemoryManager& CountingMemoryManager() { return kManager; }

void OnAllocationFailure(AllocationFailure handler) { gOnFailure.store(handler); }

void ReleaseBlock(void* block) {
  if (block) Free(block);
}

int64_t LiveBlocks() {
  Counters& c = All();
  Guard<SpinLock> g(c.lock);
  int64_t sum = c.retired;
  for (const auto* n : c.live) sum += n->load(std::memory_order_relaxed);
  return sum;
}

int64_t ThreadLiveBlocks() { return tCounter.n.load(std::memory_order_relaxed); }

}  // namespace bfhost
