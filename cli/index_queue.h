// The records of an `index` run on their way from the walk through the
// listing threads to the writer.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/catalogue.h"

namespace bfcli {

inline uint64_t ItemsOf(const bfhost::FileRecord& f) {
  uint64_t n = 0;
  for (const bfhost::ArchiveRecord& a : f.Archives) n += a.Items.size();
  return n;
}

// Records travel in runs (32 by default): the walk hands them out numbered,
// the listing threads take them in that order, and the writer gets them back
// in that order too, so row ids and the order of messages do not depend on
// -j. Runs keep the threads from waking each other for every file.
//
// Bounds: at most `window` runs (128, so 4,096 files) are between the walk and
// the writer, and a run is begun only while the listed records waiting for
// the writer hold fewer than `waitingItems` items (250,000), so at most that
// many plus those of the runs being listed (one per listing thread) wait. The
// run the writer needs next is always begun, so one slow file or one huge
// archive holds the others back without a deadlock. Either side may stop the
// rest: Stop wakes every waiter.
class InWalkOrder {
 public:
  struct Entry {
    bfhost::FileRecord Record;
    bool Replace = true;  // false: the catalogue holds no such file yet
  };
  using Run = std::vector<Entry>;
  using Clock = std::chrono::steady_clock;

  explicit InWalkOrder(size_t run = 32, uint64_t window = 128, uint64_t waitingItems = 250000)
      : run_(std::max<size_t>(1, run)), window_(std::max<uint64_t>(1, window)),
        waitingBound_(waitingItems), slots_(window_) {}

  // The walk: false when the run was stopped.
  bool Hand(bfhost::FileRecord&& f, bool replace) {
    filling_.push_back({std::move(f), replace});
    return filling_.size() < run_ || Push();
  }
  void EndOfWalk() {
    if (!filling_.empty()) Push();
    std::lock_guard<std::mutex> l(m_);
    walked_ = true;
    work_.notify_all();
    ready_.notify_all();
  }

  // A listing thread: the next run to list and its number, or nullopt when
  // there are no more. The run is handed back by Listed.
  std::optional<std::pair<uint64_t, Run>> Take() {
    std::unique_lock<std::mutex> l(m_);
    work_.wait(l, [&] {
      return stopped_ || (taken_ < handed_ && (taken_ == written_ || waiting_ < waitingBound_)) ||
             (walked_ && taken_ == handed_);
    });
    if (stopped_ || taken_ == handed_) return std::nullopt;
    const uint64_t seq = taken_++;
    return std::make_pair(seq, std::move(slots_[seq % window_].Records));
  }
  void Listed(uint64_t seq, Run&& run) {
    uint64_t items = 0;
    for (const Entry& e : run) items += ItemsOf(e.Record);
    std::lock_guard<std::mutex> l(m_);
    waiting_ += items;
    mostWaiting_ = std::max(mostWaiting_, waiting_);
    slots_[seq % window_] = Slot{std::move(run), items, true};
    if (seq == written_) ready_.notify_one();
  }

  // The writer: the next run in walk order; nullopt when the walk ended and
  // all were given, or when `due` passed first (`timedOut` set).
  std::optional<Run> Next(std::optional<Clock::time_point> due, bool& timedOut) {
    std::unique_lock<std::mutex> l(m_);
    timedOut = false;
    const auto there = [&] {
      return stopped_ || (written_ < taken_ && slots_[written_ % window_].Listed) ||
             (walked_ && written_ == handed_);
    };
    if (due) {
      if (!ready_.wait_until(l, *due, there)) {
        timedOut = true;
        return std::nullopt;
      }
    } else {
      ready_.wait(l, there);
    }
    if (stopped_ || written_ == handed_) return std::nullopt;
    Slot& s = slots_[written_ % window_];
    Run run = std::move(s.Records);
    waiting_ -= s.Items;
    s = Slot{};
    ++written_;
    room_.notify_one();
    work_.notify_all();  // a run held back for room may now be begun
    return run;
  }

  void Stop() {
    std::lock_guard<std::mutex> l(m_);
    stopped_ = true;
    room_.notify_all();
    work_.notify_all();
    ready_.notify_all();
  }

  // The most runs that were ever between the walk and the writer, and the
  // most listed items that ever waited for the writer.
  uint64_t MostAhead() {
    std::lock_guard<std::mutex> l(m_);
    return mostAhead_;
  }
  uint64_t MostWaitingItems() {
    std::lock_guard<std::mutex> l(m_);
    return mostWaiting_;
  }

 private:
  struct Slot {
    Run Records;
    uint64_t Items = 0;
    bool Listed = false;
  };
  bool Push() {
    std::unique_lock<std::mutex> l(m_);
    room_.wait(l, [&] { return stopped_ || handed_ < written_ + window_; });
    if (stopped_) return false;
    slots_[handed_ % window_] = Slot{std::move(filling_), 0, false};
    filling_ = Run();
    filling_.reserve(run_);
    ++handed_;
    mostAhead_ = std::max(mostAhead_, handed_ - written_);
    work_.notify_one();
    return true;
  }

  const size_t run_;
  const uint64_t window_, waitingBound_;
  Run filling_;  // the walk's own, not yet handed
  std::mutex m_;
  std::condition_variable room_, work_, ready_;
  std::vector<Slot> slots_;
  uint64_t handed_ = 0, taken_ = 0, written_ = 0, waiting_ = 0;
  uint64_t mostAhead_ = 0, mostWaiting_ = 0;
  bool walked_ = false, stopped_ = false;
};

}  // namespace bfcli
