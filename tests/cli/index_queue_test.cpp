// The records of an index run: back in walk order whatever the listing
// threads do, with the runs ahead of the writer and the listed items waiting
// for it held to their bounds, and a stop that frees every side.
#include "cli/index_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace bftest {
namespace {

using bfcli::InWalkOrder;
using bfhost::FileRecord;

struct Case {
  const char* why;
  unsigned jobs;
  size_t run;
  uint64_t window, waitingItems;
  uint64_t files;
  uint64_t items;      // a file's items ...
  uint64_t hugeAt;     // ... but for this one
  uint64_t hugeItems;
};

// The walk hands `files` records; the listing threads give them items; this
// thread writes, once the walk has filled the window, so both bounds are met.
void Drive(const Case& k) {
  InWalkOrder q(k.run, k.window, k.waitingItems);
  std::atomic<uint64_t> handed{0};
  std::thread walk([&] {
    for (uint64_t i = 0; i < k.files; ++i) {
      FileRecord f;
      f.Path = std::to_string(i);
      ASSERT_TRUE(q.Hand(std::move(f), i % 2 == 0));
      ++handed;
    }
    q.EndOfWalk();
  });
  std::vector<std::thread> listers;
  for (unsigned t = 0; t < k.jobs; ++t)
    listers.emplace_back([&] {
      while (auto job = q.Take()) {
        for (InWalkOrder::Entry& e : job->second) {
          const uint64_t n = std::stoull(e.Record.Path) == k.hugeAt ? k.hugeItems : k.items;
          e.Record.Archives.emplace_back().Items.resize(n);
        }
        q.Listed(job->first, std::move(job->second));
      }
    });
  const uint64_t filled = std::min<uint64_t>(k.files, k.run * k.window);
  while (handed < filled) std::this_thread::yield();
  uint64_t next = 0;
  bool timedOut = false;
  while (auto run = q.Next(std::nullopt, timedOut))
    for (const InWalkOrder::Entry& e : *run) {
      ASSERT_EQ(e.Record.Path, std::to_string(next)) << "out of walk order";
      EXPECT_EQ(e.Replace, next % 2 == 0);
      ++next;
    }
  walk.join();
  for (std::thread& t : listers) t.join();
  EXPECT_EQ(next, k.files);
  EXPECT_FALSE(timedOut);
  EXPECT_LE(q.MostAhead(), k.window);
  if (k.files >= k.run * k.window) EXPECT_EQ(q.MostAhead(), k.window) << "the walk filled the window";
  const uint64_t biggestRun = std::max(k.items * k.run, k.hugeItems + k.items * (k.run - 1));
  EXPECT_LE(q.MostWaitingItems(), std::max(k.waitingItems, biggestRun) + k.jobs * biggestRun);
}

TEST(IndexQueue, GivesRecordsBackInWalkOrderWithinItsBounds) {
  const Case cases[] = {
      {"one listing thread, runs of one", 1, 1, 4, 1000, 100, 3, ~0ull, 0},
      {"threads race on small runs", 6, 3, 8, 1000, 2000, 5, ~0ull, 0},
      {"the item bound holds the listing back", 4, 4, 64, 50, 3000, 10, ~0ull, 0},
      {"one archive larger than the item bound alone gets through", 3, 4, 16, 100, 500, 1, 123, 100000},
      {"fewer files than one run", 2, 32, 128, 250000, 5, 1, ~0ull, 0},
      {"no files", 2, 32, 128, 250000, 0, 1, ~0ull, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Drive(k);
  }
}

TEST(IndexQueue, AStopFreesTheWalkAndTheListingThreads) {
  InWalkOrder q(2, 2, 10);
  std::thread walk([&] {
    while (q.Hand(FileRecord(), true)) {
    }  // ends only when stopped
    q.EndOfWalk();
  });
  std::thread lister([&] {
    while (auto job = q.Take()) q.Listed(job->first, std::move(job->second));
  });
  bool timedOut = false;
  ASSERT_TRUE(q.Next(std::nullopt, timedOut).has_value());
  q.Stop();
  walk.join();
  lister.join();
  EXPECT_FALSE(q.Next(std::nullopt, timedOut).has_value());
  EXPECT_FALSE(timedOut);
}

TEST(IndexQueue, TheWriterIsWokenWhenItsTransactionIsDue) {
  InWalkOrder q;
  bool timedOut = false;
  EXPECT_FALSE(q.Next(InWalkOrder::Clock::now(), timedOut).has_value());
  EXPECT_TRUE(timedOut) << "nothing listed yet: the writer may commit what it holds";
  q.EndOfWalk();
  EXPECT_FALSE(q.Next(InWalkOrder::Clock::now(), timedOut).has_value());
  EXPECT_FALSE(timedOut) << "the walk is over";
}

}  // namespace
}  // namespace bftest
