#include "cli/collect.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cinttypes>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/console.h"
#include "cli/csv.h"
#include "cli/output.h"
#include "cli/render.h"
#include "cli/signals.h"
#include "host/container.h"
#include "host/cores.h"
#include "host/libraries.h"
#include "host/pipeline.h"
#include "host/scan.h"
#include "host/text.h"

namespace bfcli {
namespace {

using namespace bfhost;
using Clock = std::chrono::steady_clock;

constexpr size_t kBatch = 32;       // walk entries a worker takes at most at once
constexpr size_t kWindowPerWorker = 4;  // jobs listed ahead of the one being written
// Output a job holds back at most; then its worker waits for its turn, so
// the jobs ahead hold a bounded amount whatever the archives' sizes.
constexpr size_t kHeldBack = 1 << 20;

// A run of files of the walk (one, or up to kBatch when the walk is far
// ahead): their output, held back until every file before them has been
// written, then streamed.
struct Job {
  std::vector<WalkEntry> Batch;
  WalkEntry Entry;  // the one being listed
  // --into: the member being listed (empty: the file itself), and what it
  // is as a container.
  MemberPath Member;
  ContainerKind Kind = ContainerKind::None;

  std::mutex M;
  std::condition_variable Cv;
  bool Direct = false;  // its turn has come: writes go straight to the console
  bool Done = false;
  // Output held back: the elements' bytes one after the other in one
  // buffer, which a job keeps from one use to the next.
  std::string Held;
  std::vector<Console::Held> Elements;

  // Read by the main thread once Done.
  std::vector<std::string> Messages;
  Summary Tally;
  int Status = 0;
  uint64_t Looked = 0;  // files and unreadable entries (not skipped ones)

  // Written out: the worker that owns the job may take it again.
  std::atomic<bool> Free{true};

  // Ready for its next batch, on the thread that fills it, keeping what
  // its buffers have grown to (a large one is let go): what a thread
  // allocates, it frees, so no thread waits for another's allocator.
  void Reset() {
    Batch.clear();
    Entry = {};
    Member.clear();
    Kind = ContainerKind::None;
    Direct = Done = false;
    if (Held.capacity() > kHeldBack / 4) std::string().swap(Held);
    Held.clear();
    Elements.clear();
    Messages.clear();
    auto formats = std::move(Tally.PerFormat);  // keeps its nodes; a zero adds nothing
    Tally = {};
    for (auto& f : formats) f.second = 0;
    Tally.PerFormat = std::move(formats);
    Status = 0;
    Looked = 0;
  }
  void Begin(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) c.BeginElement();
    else Elements.push_back({Held.size(), false});
  }
  void Write(Console& c, std::string_view s) {
    if (s.empty()) return;
    std::unique_lock<std::mutex> lock(M);
    // A stopped run writes no more jobs: what waits for its turn is dropped.
    while (!Direct && Held.size() + s.size() > kHeldBack && !Stopping())
      Cv.wait_for(lock, std::chrono::milliseconds(100));
    if (Direct) c.Out(s);
    else if (Stopping() && Held.size() + s.size() > kHeldBack) return;
    else Held.append(s);
  }
  void End(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) c.EndElement();
    else Elements.back().Complete = true;
  }
  void GoDirect(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) return;
    c.OutHeld(Held, Elements);
    Held.clear();
    Elements.clear();
    Direct = true;
    Cv.notify_all();  // a worker waiting for its turn
  }
  // The last touch of a worker: notified under the lock, so the main thread
  // (which frees the job once it sees Done) cannot free it before.
  void Finish() {
    std::lock_guard<std::mutex> lock(M);
    Done = true;
    Cv.notify_all();
  }
  bool WaitDone(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(M);
    return Cv.wait_for(lock, d, [&] { return Done; });
  }
  void Raise(int s) { Status = std::max(Status, s); }
  // Takes back the element begun and not ended; false when its bytes
  // already reached a place they cannot be taken back from.
  bool DropOpen(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) return c.DropOpenElement();
    if (!Elements.empty() && !Elements.back().Complete) {
      Held.resize(Elements.back().Start);
      Elements.pop_back();
    }
    return true;
  }
};

// The jobs of one worker: it fills them, the writer writes them out and
// hands them back.
class JobPool {
 public:
  Job* Get() {
    for (const auto& j : jobs_)
      if (j->Free.load(std::memory_order_acquire)) {
        j->Free.store(false, std::memory_order_relaxed);
        j->Reset();
        return j.get();
      }
    jobs_.push_back(std::make_unique<Job>());
    jobs_.back()->Free.store(false, std::memory_order_relaxed);
    return jobs_.back().get();
  }

 private:
  std::vector<std::unique_ptr<Job>> jobs_;
};

// Walk entries on their way to the workers, a run of them at a time with
// their texts in one buffer: the walk's thread allocates once per run, not
// per entry, and each worker makes its entries with its own allocator.
struct EntryRun {
  struct Rec {
    uint32_t Path, PathLen, Message, MessageLen;
    WalkEntry::Kind What;
    bool Regular, Shortage;
  };
  std::string Text;
  std::vector<Rec> Recs;
  void Add(const WalkEntry& e) {
    Recs.push_back({uint32_t(Text.size()), uint32_t(e.Path.size()),
                    uint32_t(Text.size() + e.Path.size()), uint32_t(e.Message.size()), e.What,
                    e.Regular, e.Shortage});
    Text += e.Path;
    Text += e.Message;
  }
  WalkEntry Entry(size_t i) const {
    const Rec& r = Recs[i];
    WalkEntry e;
    e.What = r.What;
    e.Path.assign(Text, r.Path, r.PathLen);
    e.Message.assign(Text, r.Message, r.MessageLen);
    e.Regular = r.Regular;
    e.Shortage = r.Shortage;
    return e;
  }
};

// The walk, run ahead of the listing in its own thread (so the progress
// line knows the total early), cut into jobs: a worker takes the next
// entries as the job with the next number, and the writer takes the jobs in
// number order. At most `window` jobs are taken ahead of the one being
// written, so what they hold back stays bounded. Without Recursive the
// files are the ones named, looked at at once on the calling thread.
class Feed {
 public:
  // `backlog` is called (on the walk's thread, or the caller's without
  // Recursive) when entries wait with no worker free to take them; it
  // answers false once no more workers are to be started.
  Feed(const std::vector<std::string>& roots, const WalkOptions& opt, size_t window,
       std::function<bool()> backlog)
      : walk_(roots, opt), threaded_(opt.Recursive), backlog_(std::move(backlog)),
        ring_(window, nullptr) {}
  ~Feed() { Stop(); }
  // Throws std::system_error when the walk's thread cannot be started.
  void Start() {
    if (threaded_) thread_ = std::thread([this] { Run(); });
    else Run();
  }
  // Ends the walk and wakes every worker waiting for a job.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    walkCv_.notify_all();
    workCv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // A worker's next job, from its pool: up to `most` entries, and fewer so
  // that `share` hands of them are left for the others (batches keep
  // hand-overs rare on many small files without putting the few files of a
  // short walk on one thread). nullptr once the walk is over, or the
  // output lost.
  Job* Take(JobPool& pool, size_t most, size_t share) {
    Job* j = pool.Get();
    std::vector<Piece> mine;
    {
      std::unique_lock<std::mutex> lock(m_);
      ++idle_;
      workCv_.wait(lock, [&] {
        return stop_ || OutputFailed() ||
               (next_ - written_ < ring_.size() && (queued_ || finished_));
      });
      --idle_;
      if (stop_ || OutputFailed() || !queued_) {
        j->Free.store(true, std::memory_order_release);
        return nullptr;
      }
      // While the walk goes on more entries come: a job of a few files at
      // the least keeps hand-overs rare when the walk only just keeps ahead.
      const size_t least = finished_ ? 1 : std::min(queued_, kLeast);
      for (size_t n = std::clamp(queued_ / share, least, most); n;) {
        Piece& p = q_.front();
        const uint32_t k = uint32_t(std::min<size_t>(n, p.End - p.Begin));
        mine.push_back({p.Run, p.Begin, p.Begin + k});
        p.Begin += k;
        n -= k;
        queued_ -= k;
        if (p.Begin == p.End) q_.pop_front();
      }
      ring_[next_ % ring_.size()] = j;
      const bool head = next_++ == written_;
      if (waiting_ && queued_ < kAhead / 2) walkCv_.notify_one();
      // One woken worker wakes the next while entries are left, so a run
      // handed on wakes as many as it feeds, not every one waiting.
      const bool more = queued_ && idle_.load(std::memory_order_relaxed) &&
                        next_ - written_ < ring_.size();
      lock.unlock();
      if (head) writerCv_.notify_one();
      if (more) workCv_.notify_one();
    }
    for (const Piece& p : mine)
      for (uint32_t i = p.Begin; i < p.End; ++i) j->Batch.push_back(p.Run->Entry(i));
    return j;
  }

  enum class Got { Job, None, End };
  // The writer's next job once a worker has taken it (None when `wait`
  // passes first); End once the walk is over (or the output lost) and every
  // job taken has been written.
  Got Head(Job*& j, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_);
    const auto ready = [&] {
      return next_ > written_ || (finished_ && !queued_) || OutputFailed() || poked_;
    };
    writerCv_.wait_for(lock, wait, ready);
    poked_ = false;
    if (next_ > written_) {
      j = ring_[written_ % ring_.size()];
      return Got::Job;
    }
    return (finished_ && !queued_) || OutputFailed() ? Got::End : Got::None;
  }
  // The head job has been written: it goes back to its worker, and its
  // place is free for the next.
  void Written(Job& j) {
    j.Free.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(m_);
      ++written_;
    }
    workCv_.notify_one();  // a worker waiting for room
  }
  // Wakes the writer early (no worker could be started: it lists).
  void Poke() {
    {
      std::lock_guard<std::mutex> lock(m_);
      poked_ = true;
    }
    writerCv_.notify_one();
  }

  uint64_t Files() const { return files_.load(); }
  bool Finished() {
    std::lock_guard<std::mutex> lock(m_);
    return finished_;
  }

 private:
  static constexpr size_t kAhead = 1 << 16;  // entries walked ahead at most
  // Entries are handed on in runs of up to kRun, and at once whenever the
  // walk is about to read a directory (or anything else that may wait).
  static constexpr size_t kRun = 64;
  static constexpr size_t kLeast = 8;  // entries a job takes at least while the walk goes on
  struct Piece {
    std::shared_ptr<const EntryRun> Run;
    uint32_t Begin, End;
  };

  void Run() {
    bool more = true;  // workers may still be started
    auto run = std::make_shared<EntryRun>();
    bool going = true;
    for (WalkEntry e; going;) {
      going = walk_.Next(e);
      if (going) {
        if (e.What == WalkEntry::Kind::File) ++files_;
        run->Add(e);
        if (run->Recs.size() < kRun && walk_.NextIsQuick()) continue;
      }
      bool start = false;
      {
        std::unique_lock<std::mutex> lock(m_);
        if (threaded_ && queued_ >= kAhead && !stop_) {
          waiting_ = true;
          walkCv_.wait(lock, [&] { return queued_ < kAhead || stop_; });
          waiting_ = false;
        }
        if (stop_) break;
        const uint32_t n = uint32_t(run->Recs.size());
        if (n) {
          q_.push_back({std::move(run), 0, n});
          queued_ += n;
        }
        if (!going) finished_ = true;
        const size_t idle = idle_.load(std::memory_order_relaxed);
        if (!going) workCv_.notify_all();  // every worker waiting ends
        else if (idle) workCv_.notify_one();
        start = more && queued_ > idle;
      }
      if (going && !run) run = std::make_shared<EntryRun>();
      if (start) more = backlog_();
    }
    if (!going) {
      writerCv_.notify_one();
      return;
    }
    std::lock_guard<std::mutex> lock(m_);  // stopped
    finished_ = true;
  }

  FileWalk walk_;
  const bool threaded_;
  std::function<bool()> backlog_;
  std::vector<Job*> ring_;  // the jobs taken and not yet written, by number
  std::mutex m_;
  std::condition_variable walkCv_, workCv_, writerCv_;
  std::deque<Piece> q_;
  size_t queued_ = 0;     // entries in q_
  uint64_t next_ = 0;     // the number of the next job to be taken
  uint64_t written_ = 0;  // jobs written: the head job's number
  std::atomic<size_t> idle_{0};  // workers waiting for a job (changed under m_)
  bool finished_ = false, stop_ = false, waiting_ = false, poked_ = false;
  std::atomic<uint64_t> files_{0};
  std::thread thread_;
};

// A job as the renderers' output: its elements held back until its turn.
class JobOut : public ElementOut {
 public:
  JobOut(Job& j, Console& c) : j_(j), c_(c) {}
  void Begin() override { j_.Begin(c_); }
  void Write(std::string_view s) override { j_.Write(c_, s); }
  void End() override { j_.End(c_); }
  void Message(std::string text) override { j_.Messages.push_back(std::move(text)); }

 private:
  Job& j_;
  Console& c_;
};

RenderOptions RenderOf(const CollectOptions& o) {
  RenderOptions r;
  r.Mode = o.Mode;
  r.Scan = o.Scan;
  r.Brief = o.Brief;
  r.All = o.All;
  r.CsvRaw = o.CsvRaw;
  return r;
}

class Runner {
 public:
  Runner(const Module& module, const CollectOptions& o)
      : module_(module),
        o_(o),
        render_(RenderOf(o)),
        list_(PipelineOptions(o)),
        console_(!o.Quiet && isatty(STDERR_FILENO) == 1, Separator(render_),
                 o.Mode == OutputMode::Jsonl) {}

  int Run() {
    if (o_.Mode == OutputMode::Json) {
      console_.Out(std::string("{\"charset\":\"") + o_.Charset.Name() + "\",\"archives\":[");
      console_.SetClosing("],\"interrupted\":true}\n");  // a run ended by want of memory
    }
    if (o_.Mode == OutputMode::Csv) console_.Out(CsvHeader());
    unsigned jobs = o_.Jobs ? o_.Jobs : UsableCores();
    // No more threads than files: named files are known before the walk.
    if (!o_.Walk.Recursive) jobs = unsigned(std::min<size_t>(jobs, o_.Files.size()));
    StartedRun();
    if (jobs <= 1 || !RunThreaded(jobs)) RunHere();
    FinishedRun();
    console_.EndProgress();
    console_.SetClosing("");
    Close();
    return status_;
  }

 private:
  // One file at a time on this thread: no thread to start or to hand files
  // to, which is most of what a short listing costs.
  void RunHere() {
    FileWalk walk(o_.Files, o_.Walk);
    uint64_t files = 0;
    Job j;
    // Once the output is lost, the files not yet taken are not listed.
    for (WalkEntry e; !OutputFailed() && !Stopping() && walk.Next(e);) {
      if (e.What == WalkEntry::Kind::File) ++files;
      j.Reset();
      j.Batch.push_back(std::move(e));
      j.GoDirect(console_);
      Work(j);
      Collect(j);
      Tick(files, false);
    }
  }

  // Workers take the walk's entries in batches and list them while this
  // thread writes each job's output in walk order. A worker is started
  // only when entries wait with no worker free, so a short walk starts few.
  // When a thread cannot be started (a thread or memory limit), the run
  // goes on with the workers it has, or lists on this thread when it has
  // none; false when the walk's own thread could not be started.
  bool RunThreaded(unsigned jobs) {
    const size_t share = size_t(jobs) * 2;
    std::vector<std::thread> workers;
    // One per worker and one for this thread; they outlive the workers,
    // since the writer writes their last jobs after they end.
    std::deque<JobPool> pools(1);
    std::atomic<size_t> started{0};
    std::atomic<bool> none{false};  // not even one worker could be started
    std::optional<Feed> feed;
    // On the walk's thread (the caller's for named files): one more worker.
    const auto startWorker = [&] {
      try {
        JobPool& pool = pools.emplace_back();
        workers.emplace_back([this, &feed, &pool, share] {
          // A table of descriptors of its own: opening and closing a file
          // then takes no lock the other workers take.
          unshare(CLONE_FILES);
          while (Job* j = feed->Take(pool, kBatch, share)) Work(*j);
        });
      } catch (const std::system_error& e) {
        if (workers.empty()) {
          console_.Err(Printf("basefmt: could not start a worker thread (%s); listing one "
                              "file at a time",
                              e.what()));
          none = true;
          feed->Poke();
        } else {
          console_.Err(Printf("basefmt: could not start more than %zu worker thread%s (%s); "
                              "going on with %zu",
                              workers.size(), workers.size() == 1 ? "" : "s", e.what(),
                              workers.size()));
        }
        return false;
      }
      return ++started < jobs;
    };
    feed.emplace(o_.Files, o_.Walk, std::max<size_t>(8, size_t(jobs) * kWindowPerWorker),
                 startWorker);
    try {
      feed->Start();
    } catch (const std::system_error& e) {
      console_.Err(Printf("basefmt: could not start a thread (%s); listing one file at a time",
                          e.what()));
      return false;
    }
    // A stop is looked at between jobs: the one being written ends with
    // the file it is at, and the jobs after it are not written.
    while (!Stopping()) {
      Job* head = nullptr;
      const Feed::Got got = feed->Head(head, std::chrono::milliseconds(200));
      if (got == Feed::Got::End) break;
      if (got == Feed::Got::None) {
        if (none) {  // no worker: this thread lists, one job at a time
          if (Job* j = feed->Take(pools.front(), kBatch, share)) {
            j->GoDirect(console_);
            Work(*j);
          }
        }
        Tick(feed->Files(), feed->Finished());
        continue;
      }
      head->GoDirect(console_);
      while (!head->WaitDone(std::chrono::milliseconds(200))) Tick(feed->Files(), feed->Finished());
      Collect(*head);
      feed->Written(*head);
      Tick(feed->Files(), feed->Finished());
    }
    feed->Stop();  // no worker is started after this
    for (std::thread& t : workers) t.join();
    return true;
  }

  // A finished job's messages and counts.
  void Collect(Job& j) {
    entries_ += j.Looked;
    console_.Err(j.Messages);
    total_.Merge(j.Tally);
    status_ = std::max(status_, j.Status);
  }

  void Tick(uint64_t files, bool finished) {
    console_.Progress([&] {
      const double secs = std::chrono::duration<double>(Clock::now() - started_).count();
      const uint64_t done = done_.load();
      std::string current;
      {
        std::lock_guard<std::mutex> lock(currentM_);
        current = current_;
      }
      std::string head = Printf("%" PRIu64 "/%" PRIu64 "%s files, %.0f/s  ", done, files,
                                finished ? "" : "+", secs > 0 ? done / secs : 0.0);
      const size_t cols = TerminalColumns();
      const size_t room = cols > head.size() + 1 ? cols - head.size() - 1 : 0;
      return head + FitFromLeft(EscapeForTerminal(current), room);
    });
  }

  void Close() {
    const bool summaryLine = o_.SummaryJson;
    const int sig = StopSignal();
    if (o_.Mode == OutputMode::Json) {
      std::string tail = "]";
      if (sig || StopStatus()) tail += ",\"interrupted\":true";
      if (summaryLine) tail += ",\"summary\":" + SummaryJson();
      console_.Out(tail + "}\n");
    } else if (o_.Mode == OutputMode::Jsonl && summaryLine) {
      console_.Out(SummaryJson() + "\n");
    }
    console_.Flush();
    if (const int stopped = StopStatus()) {
      console_.Err(StopMessage());
      status_ = std::max(status_, stopped);
    }
    if (sig) {
      // What was listed before the stop, so far as it went.
      console_.Err(Printf("basefmt: interrupted by %s; ", sig == SIGINT ? "SIGINT" : "SIGTERM") +
                   SummaryText().substr(9));
      status_ = 128 + sig;
      return;
    }
    const bool many = o_.Walk.Recursive || entries_ > 1;
    if (!summaryLine && !o_.Quiet && many) console_.Err(SummaryText());
  }

  std::string SummaryJson() const {
    rapidjson::StringBuffer b;
    JsonWriter w(b);
    WriteSummary(w, total_);
    return std::string(b.GetString(), b.GetSize());
  }

  std::string SummaryText() const {
    const Summary& s = total_;
    const auto plural = [](uint64_t n, const char* one, const char* many) {
      return Printf("%" PRIu64 " %s", n, n == 1 ? one : many);
    };
    std::string t = "basefmt: " + plural(s.Files, "file", "files") +
                    (o_.Scan ? " scanned, " : ", ") + plural(s.Archives, "archive", "archives") +
                    (o_.Scan ? " found" : "");
    if (!s.PerFormat.empty()) {
      t += " (";
      bool first = true;
      for (const auto& [tag, n] : s.PerFormat) {
        t += Printf("%s%s %" PRIu64, first ? "" : ", ", tag.c_str(), n);
        first = false;
      }
      t += ")";
    }
    t += ", " + plural(s.Items, "item", "items");
    if (s.Into)
      t += ", " + plural(s.Containers, "container", "containers") + " opened, " +
           plural(s.Members, "member", "members") + " read (" +
           Printf("%" PRIu64, s.OtherMembers) + " neither archive nor container)";
    std::vector<std::string> bad;
    if (s.Unrecognised > s.Empty)
      bad.push_back(Printf("%" PRIu64 " unrecognised", s.Unrecognised - s.Empty));
    if (s.Empty) bad.push_back(Printf("%" PRIu64 " empty", s.Empty));
    if (s.NeedsListing) bad.push_back(Printf("%" PRIu64 " needing a listing", s.NeedsListing));
    if (s.Damaged) bad.push_back(Printf("%" PRIu64 " damaged", s.Damaged));
    if (s.Errors) bad.push_back(plural(s.Errors, "error", "errors"));
    if (s.Skipped) bad.push_back(Printf("%" PRIu64 " skipped", s.Skipped));
    if (s.MembersSkipped)
      bad.push_back(plural(s.MembersSkipped, "member skipped", "members skipped"));
    if (s.NotOpened) bad.push_back(Printf("%" PRIu64 " not opened", s.NotOpened));
    for (size_t i = 0; i < bad.size(); ++i) t += (i ? ", " : "; ") + bad[i];
    return t;
  }

  // Lists a job's files in turn; the job is done (and may be freed by the
  // main thread) once Finish returns.
  void Work(Job& j) {
    JobOut out(j, console_);
    for (WalkEntry& e : j.Batch) {
      if (Stopping()) break;  // the files not yet taken are not listed
      j.Entry = std::move(e);
      SetCurrentFile(j.Entry.Path);
      if (j.Entry.What == WalkEntry::Kind::Error && j.Entry.Shortage) {
        StopRun(kOutOfResources, "basefmt: " + j.Entry.Path + ": " + j.Entry.Message +
                                     "; stopped (fewer jobs with -j, or a higher ulimit, may help)");
        break;
      }
      if (j.Entry.What != WalkEntry::Kind::Skipped) ++j.Looked;
      if (console_.ShowsProgress()) {
        std::lock_guard<std::mutex> lock(currentM_);
        current_ = j.Entry.Path;
      }
      try {
        const std::unique_ptr<ListingSink> render = MakeRenderer(render_, out);
        const FileListing got = ListEntry(module_, j.Entry, list_, *render);
        j.Tally.Merge(got.Tally);
        j.Raise(got.Status);
      } catch (const ResourceShortage& e) {
        // Not the file's fault: it is not reported as unreadable, and the
        // run ends, since the next files would fail the same way.
        if (!j.DropOpen(console_)) OutOfMemory();
        StopRun(kOutOfResources, std::string("basefmt: ") + e.what() +
                                     "; stopped (fewer jobs with -j, or a higher ulimit, may help)");
        break;
      } catch (const std::bad_alloc&) {
        // The file's listing is taken back whole and the run goes on: the
        // next file may need less. Where its bytes are already out, the
        // run cannot go on without leaving a cut element.
        if (!j.DropOpen(console_)) OutOfMemory();
        j.Messages.push_back("basefmt: out of memory while listing " + j.Entry.Path);
        j.Raise(kOutOfResources);
        ++j.Tally.Errors;
      }
      if (j.Entry.What == WalkEntry::Kind::File && console_.ShowsProgress()) ++done_;
    }
    // The walk's strings are let go here, not on the thread that writes.
    j.Batch.clear();
    j.Entry = {};
    j.Finish();
  }

  const Module& module_;
  const CollectOptions& o_;
  const RenderOptions render_;
  const ListOptions list_;
  Console console_;
  Summary total_;
  int status_ = 0;
  uint64_t entries_ = 0;  // files and unreadable entries looked at
  std::atomic<uint64_t> done_{0};
  std::mutex currentM_;
  std::string current_;
  const Clock::time_point started_ = Clock::now();
};

}  // namespace

namespace {
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

ListOptions PipelineOptions(const CollectOptions& o) {
  ListOptions l;
  l.Base = o.Base;
  l.OffsetGiven = o.OffsetGiven;
  l.Scan = o.Scan;
  l.Sfx = o.Sfx;
  l.Candidates = o.Candidates;
  const unsigned jobs = o.Jobs ? o.Jobs : unsigned(UsableCores());
  // One file named: -j is the threads that search it, not files at once.
  if (o.Files.size() == 1 && !IsDirectory(o.Files[0])) l.ScanWorkers = jobs;
  // A container's members are listed on up to -j threads beside the files
  // (all containers together: RunCollection).
  l.MemberWorkers = jobs;
  l.Into = o.Into;
  l.OpenImages = !o.RawImage;
  l.Limits = o.Limits;
  l.Charset = o.Charset;
  l.Recursive = o.Walk.Recursive;
  // Under -r the files in which nothing was recognised are counted, not
  // shown, unless --all asks for them; members likewise only with --all.
  l.ShowUnrecognisedFiles = !o.Walk.Recursive || o.All;
  l.ShowUnrecognisedMembers = o.All;
  return l;
}

int RunCollection(const Module& module, const CollectOptions& options) {
  if (options.Into) {
    // Said once, before any file is read, not once per file.
    try {
      Libarchive();
    } catch (const LibraryMissing& e) {
      std::fprintf(stderr, "basefmt: --into: %s\n", EscapeForTerminal(e.what()).c_str());
      return kLibraryMissing;
    }
  }
  CatchStopSignals();
  // However many containers are open at once, their members take at most
  // -j threads beside the -j that list files.
  LimitMemberThreads(options.Jobs ? options.Jobs : unsigned(UsableCores()));
  return Runner(module, options).Run();
}

}  // namespace bfcli
