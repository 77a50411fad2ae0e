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
#include "cli/signals.h"
#include "host/container.h"
#include "host/cores.h"
#include "host/libraries.h"
#include "host/scan.h"
#include "host/text.h"

namespace bfcli {
namespace {

using namespace bfhost;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 1 << 16;  // output is handed on in pieces of about this size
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

const char* ListingCommandHint(const Format& f) {
  return f.Info->ListCmd && *f.Info->ListCmd ? f.Info->ListCmd : "list";
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  char small[256];  // a table row fits: one formatting pass, no allocation to measure
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && size_t(n) < sizeof small) {
    va_end(ap2);
    return std::string(small, size_t(n));
  }
  std::string s(size_t(n > 0 ? n : 0), '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

// Writes one file's output elements: JSON objects or tables, in pieces.
class Render {
 public:
  Render(Job& job, Console& console, const CollectOptions& o)
      : job_(job), console_(console), o_(o), writer_(buffer_) {}

  // CSV goes the table's way, one row per item in place of the table.
  bool Json() const { return o_.Mode == OutputMode::Json || o_.Mode == OutputMode::Jsonl; }
  bool Csv() const { return o_.Mode == OutputMode::Csv; }

  void Begin() {
    job_.Begin(console_);
    writer_.Reset(buffer_);
  }
  void End() {
    if (o_.Mode == OutputMode::Jsonl) text_ += '\n';
    Flush();
    job_.End(console_);
  }
  JsonWriter& W() { return writer_; }
  std::string& Text() { return text_; }
  void FlushIfLarge() {
    if (buffer_.GetSize() + text_.size() >= kChunk) Flush();
  }
  void Flush() {
    job_.Write(console_, std::string_view(buffer_.GetString(), buffer_.GetSize()));
    buffer_.Clear();
    if (!Csv()) job_.Write(console_, text_);  // CSV: the rows alone, no table text
    text_.clear();
    job_.Write(console_, csv_);
    csv_.clear();
  }

  // Each archive's names, from its head to its tail.
  void StartNames(const Module& module, const ListRequest& req, const ListResult& r) {
    names_.emplace(o_.Charset, req.Delimiter, r.Fmt, [&module, req, fmt = r.Fmt] {
      ListRequest again = req;
      again.Only = fmt;
      return EveryNameUtf8(module, again);
    });
  }
  ArchiveNames& Names() { return *names_; }

  std::string TableName(const Item& it) {
    if (!it.HasName) return "(no name)";
    // UTF-8 names keep their bytes, so an invalid one shows as \xNN.
    return EscapeForTerminal(names_->Path(it, true));
  }

  // The archives' own table, line by line.
  // The file for a terminal, with the way to the member being listed.
  std::string Shown(const std::string& file) const { return ShownPath(file, job_.Member); }

  void TableHead(const std::string& file, const ListResult& r, uint64_t offset) {
    if (Csv()) {
      csvFile_ = MemberWay(file, job_.Member);
      csvFormat_ = r.Fmt->Tag;
      csvOffset_ = offset;
      return;
    }
    text_ += Printf("%s: %s at offset %" PRIu64 "\n", Shown(file).c_str(),
                    r.Fmt->Tag.c_str(), offset);
    text_ += " Date       Time     Attr         Size     Packed  Name\n";
    text_ += " ---------- -------- ------ ---------- ----------  ----\n";
    size_ = packed_ = 0;
  }
  void TableItem(const Item& it) {
    if (Csv()) {
      CsvRow(it);
      return;
    }
    // " YYYY-MM-DD HH:MM:SS attrs       size     packed  name", laid out by
    // hand: a formatted print per row cost more than listing the archive.
    const DosDate d = SplitDosDateTime(it.DateTime);
    char row[64];
    const auto digits = [&](int at, unsigned v, int width, char pad) {
      for (int k = width - 1; k >= 0; --k) {
        row[at + k] = (v || k == width - 1) ? char('0' + v % 10) : pad;
        v /= 10;
      }
    };
    const auto fixed = [&](int at, unsigned v, int width) {  // zero-padded, like %0Nd
      for (int k = width - 1; k >= 0; --k, v /= 10) row[at + k] = char('0' + v % 10);
    };
    row[0] = ' ';
    fixed(1, unsigned(d.Year), 4);
    row[5] = '-';
    fixed(6, unsigned(d.Month), 2);
    row[8] = '-';
    fixed(9, unsigned(d.Day), 2);
    row[11] = ' ';
    fixed(12, unsigned(d.Hour), 2);
    row[14] = ':';
    fixed(15, unsigned(d.Minute), 2);
    row[17] = ':';
    fixed(18, unsigned(d.Second), 2);
    row[20] = ' ';
    const std::string attrs = AttrLetters(it.Attr, names_->MarksEncrypted());
    for (int k = 0; k < 6; ++k) row[21 + k] = attrs[size_t(k)];
    row[27] = ' ';
    digits(28, it.Size, 10, ' ');
    row[38] = ' ';
    digits(39, it.Packed, 10, ' ');
    row[49] = row[50] = ' ';
    text_.append(row, 51);
    text_ += TableName(it);
    text_ += '\n';
    size_ += it.Size;
    packed_ += it.Packed;
    FlushIfLarge();
  }
  // The closing line says how the walk ended too, so a saved table shows a
  // damaged archive without standard error.
  void TableTail(const ListResult& r) {
    if (Csv()) return;
    const char* end = r.Result == Outcome::BadArchive ? "; damaged, the listing stops here"
                      : r.Result == Outcome::Endless  ? "; the walk did not end, stopped here"
                                                      : "";
    text_ += Printf(" %" PRIu64 " item%s, %" PRIu64 " bytes, %" PRIu64 " packed%s\n", r.Items,
                    r.Items == 1 ? "" : "s", size_, packed_, end);
  }
  void CsvRow(const Item& it) {
    const std::string name = it.HasName ? names_->Text(it) : std::string();
    const std::string path = it.HasName ? NormalisedPath(name, it.Attr, names_->Delimiter()) : "";
    AppendCsvRow(csv_, {csvFile_, csvFormat_, csvOffset_, it.HasName, name, path, it.Name, it.Size,
                        it.Packed, it.DateTime, it.Attr, names_->Encrypted(it)});
    if (csv_.size() >= kChunk) Flush();
  }
  void JsonItem(const Item& it) {
    WriteItem(writer_, it, *names_);
    FlushIfLarge();
  }
  void JsonTail(const ListResult& r, const std::string& error = "") {
    WriteArchiveTail(writer_, r, *names_, error);
  }

 private:
  Job& job_;
  Console& console_;
  const CollectOptions& o_;
  std::optional<ArchiveNames> names_;
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
  std::string text_;
  uint64_t size_ = 0, packed_ = 0;
  std::string csv_, csvFile_, csvFormat_;
  uint64_t csvOffset_ = 0;
};

// Between two output elements: commas in the document, a blank line between
// tables; scan's one-line entries (--brief) and JSON lines need nothing.
std::string Separator(const CollectOptions& o) {
  if (o.Mode == OutputMode::Json) return ",";
  if (o.Mode == OutputMode::Csv) return "";
  return o.Mode == OutputMode::Table && !(o.Scan && o.Brief) ? "\n" : "";
}

// A DOS program's first bytes: the EXE header, or the jump a COM program
// (and many self-extractors' loaders) starts with.
bool StartsWithLoader(const FileData& f) {
  const u8* d = f.data();
  if (f.size() >= 2 && ((d[0] == 'M' && d[1] == 'Z') || (d[0] == 'Z' && d[1] == 'M'))) return true;
  return f.size() >= 3 && (d[0] == 0xE9 || d[0] == 0xEB);
}

class Runner {
 public:
  Runner(const Module& module, const CollectOptions& o)
      : module_(module),
        o_(o),
        console_(!o.Quiet && isatty(STDERR_FILENO) == 1, Separator(o),
                 o.Mode == OutputMode::Jsonl),
        showEmpty_(!o.Walk.Recursive || o.All) {}

  int Run() {
    if (o_.Mode == OutputMode::Json)
      console_.Out(std::string("{\"charset\":\"") + o_.Charset.Name() + "\",\"archives\":[");
    if (o_.Mode == OutputMode::Csv) console_.Out(kCsvHeader);
    unsigned jobs = o_.Jobs ? o_.Jobs : UsableCores();
    // No more threads than files: named files are known before the walk.
    if (!o_.Walk.Recursive) jobs = unsigned(std::min<size_t>(jobs, o_.Files.size()));
    StartedRun();
    if (jobs <= 1 || !RunThreaded(jobs)) RunHere();
    FinishedRun();
    console_.EndProgress();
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
    for (size_t i = 0; i < bad.size(); ++i) t += (i ? ", " : "; ") + bad[i];
    return t;
  }

  // Lists a job's files in turn; the job is done (and may be freed by the
  // main thread) once Finish returns.
  void Work(Job& j) {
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
        Process(j);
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
      } catch (const std::exception& e) {
        j.Messages.push_back("basefmt: " + j.Entry.Path + ": " + e.what());
        j.Raise(2);
        ++j.Tally.Errors;
      }
      if (j.Entry.What == WalkEntry::Kind::File && console_.ShowsProgress()) ++done_;
    }
    // The walk's strings are let go here, not on the thread that writes.
    j.Batch.clear();
    j.Entry = {};
    j.Finish();
  }

  // A file or folder that could not be read: an error entry in JSON.
  void Unreadable(Job& j, Render& out, const std::string& text) {
    j.Messages.push_back("basefmt: " + text);
    j.Raise(2);
    ++j.Tally.Errors;
    if (!out.Json()) return;
    out.Begin();
    WriteArchiveError(out.W(), j.Entry.Path, text);
    out.End();
  }

  void Process(Job& j) {
    const WalkEntry& e = j.Entry;
    Render out(j, console_, o_);
    if (e.What == WalkEntry::Kind::Skipped) {
      j.Messages.push_back("basefmt: " + e.Path + ": " + e.Message);
      ++j.Tally.Skipped;
      if (!out.Json()) return;
      out.Begin();
      WriteSkipped(out.W(), e.Path, e.Message);
      out.End();
      return;
    }
    if (e.What == WalkEntry::Kind::Error) {
      Unreadable(j, out, e.Path + ": " + e.Message);
      return;
    }
    ++j.Tally.Files;
    std::shared_ptr<const FileData> data;
    try {
      data = OpenInput(e.Path, e.Regular);
    } catch (const TooLarge& err) {
      if (o_.Into) {  // too large for our readers, not for a container
        IntoOne(j, out, nullptr, err.what());
        return;
      }
      Unreadable(j, out, err.what());
      return;
    } catch (const OpenError& err) {
      std::string text = err.what();
      struct stat st;
      if (!o_.Walk.Recursive && stat(e.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        text += " (-r walks it)";
      Unreadable(j, out, text);
      return;
    }
    if (o_.Into) IntoOne(j, out, data, "");
    else if (o_.Scan) ScanOne(j, out, data);
    else ListOne(j, out, data);
  }

  // The file, then the archives inside it (members that are neither an
  // archive nor a container are counted only).
  void IntoOne(Job& j, Render& out, const std::shared_ptr<const FileData>& data,
               const std::string& tooLarge) {
    const std::string& file = j.Entry.Path;
    j.Tally.Into = true;
    const auto one = [&](const std::shared_ptr<const FileData>& d, const MemberPath& path,
                         ContainerKind kind) {
      j.Member = path;
      j.Kind = kind;
      if (o_.Scan) ScanOne(j, out, d);
      else ListOne(j, out, d);
      j.Member.clear();
      j.Kind = ContainerKind::None;
    };
    IntoCallbacks cb;
    cb.Opened = [&](ContainerKind kind) {
      if (data) one(data, {}, kind);
      else if (kind == ContainerKind::None) Unreadable(j, out, tooLarge);
    };
    cb.Member = [&](const MemberPath& path, const std::shared_ptr<const FileData>& member,
                    ContainerKind kind) { one(member, path, kind); };
    cb.Problem = [&](const MemberPath& path, IntoProblem what, const std::string& message) {
      j.Messages.push_back("basefmt: " + MemberWay(file, path) + ": " + message);
      switch (what) {
        case IntoProblem::Damaged: ++j.Tally.Damaged; j.Raise(2); break;
        case IntoProblem::TooLarge:
        case IntoProblem::Total: ++j.Tally.MembersSkipped; j.Raise(2); break;
        case IntoProblem::Encrypted: ++j.Tally.MembersSkipped; break;
        case IntoProblem::Depth: return;
      }
      if (!out.Json()) return;
      out.Begin();
      WriteArchiveError(out.W(), file, path, message);
      out.End();
    };
    try {
      // Standard input was read whole; a file is read as needed.
      const IntoReport rep = file == "-" && data ? WalkInto(data, file, o_.Limits, cb)
                                                 : WalkInto(file, o_.Limits, cb);
      j.Tally.Containers += rep.Containers;
      j.Tally.Members += rep.Members;
    } catch (const OpenError& err) {
      Unreadable(j, out, err.what());
    }
  }

  // The name Detect is given: the file's, or the member's.
  static std::string DetectName(const Job& j) {
    return j.Member.empty() ? j.Entry.Path : MemberFileName(j.Member);
  }
  // The file in messages, with the way to the member (messages are escaped
  // as a whole on their way to the terminal).
  static std::string Label(const Job& j) {
    return MemberWay(j.Entry.Path, j.Member);
  }
  // Whether a file or member in which nothing was recognised is printed: a
  // container is shown by its members, other members only with --all.
  bool ShowEmpty(const Job& j) const {
    if (j.Kind != ContainerKind::None) return false;
    return j.Member.empty() ? showEmpty_ : o_.All;
  }
  // Scan does not search the bytes of an image (ISO, FAT, tar, ...): its
  // members are searched by name, so nothing is found twice. Offset 0 is
  // still tried, as list does. True when an archive was found.
  bool ScanOrStart(const Job& j, const ScanRequest& req, const ScanCallbacks& cb) {
    if (j.Kind != ContainerKind::Image) return !ScanArchives(module_, req, cb).Archives.empty();
    ListRequest lr;
    lr.FileName = req.FileName;
    lr.Archive = req.Archive;
    lr.Only = req.Only;
    lr.Delimiter = req.Delimiter;
    ListCallbacks lcb;
    lcb.Detected = [&](const ListResult& r) {
      if (r.Fmt) cb.Found(0, r);
    };
    lcb.OnItem = cb.OnItem;
    const ListResult r = ListArchive(module_, lr, lcb);
    if (r.Fmt) cb.Listed(0, r);
    return r.Fmt != nullptr;
  }

  void Judge(Job& j, const std::string& file, const ListResult& r, uint64_t offset) {
    for (const Format* skipped : r.SkippedForListing) {
      j.Messages.push_back(Printf(
          "basefmt: %s: recognised as %s, whose items come from the text that `%s %s` prints; "
          "pass it with --listing%s",
          file.c_str(), skipped->Tag.c_str(), skipped->Info->Unpacker,
          ListingCommandHint(*skipped),
          r.Result == Outcome::NeedsListing ? "" : " (a later format claimed the file)"));
    }
    // Scan names the archive, since a file may hold several; so does a list
    // that found one behind a loader.
    const bool named = o_.Scan || offset != o_.Base.Offset;
    const std::string the =
        named && r.Fmt ? Printf("the %s archive at offset %" PRIu64, r.Fmt->Tag.c_str(), offset)
                       : "the archive";
    const std::string in = named && r.Fmt ? Printf(" at offset %" PRIu64, offset) : "";
    switch (r.Result) {
      case Outcome::NotRecognised: return;
      case Outcome::NeedsListing:
        if (r.SkippedForListing.empty())
          j.Messages.push_back(Printf("basefmt: %s: %s%s needs the text `%s %s` prints (--listing)",
                                      file.c_str(), r.Fmt->Tag.c_str(), in.c_str(),
                                      r.Fmt->Info->Unpacker, ListingCommandHint(*r.Fmt)));
        if (!o_.Walk.Recursive) j.Raise(1);
        return;
      case Outcome::BadArchive:
        j.Messages.push_back(Printf("basefmt: %s: %s is damaged (listed %" PRIu64 " item%s)",
                                    file.c_str(), the.c_str(), r.Items, r.Items == 1 ? "" : "s"));
        j.Raise(2);
        return;
      case Outcome::Endless:
        j.Messages.push_back(Printf("basefmt: %s: the walk%s did not end; stopped after %" PRIu64
                                    " item%s",
                                    file.c_str(), named ? (" of " + the).c_str() : "",
                                    r.Items, r.Items == 1 ? "" : "s"));
        j.Raise(2);
        return;
      case Outcome::NoMoreItems:
      case Outcome::Stopped: return;
    }
  }

  // One word for a file in which nothing was recognised, and another for one
  // with nothing in it.
  std::string Unrecognised(const FileData& data) const {
    if (data.size() == 0) return "empty";
    return o_.Scan ? "unrecognised (no archive found in it)"
                   : "unrecognised (basefmt scan looks for archives inside files)";
  }

  void NothingFound(Job& j, const std::string& file, const FileData& data) {
    if (j.Kind != ContainerKind::None) return;  // shown by its members
    if (!j.Member.empty()) {
      ++j.Tally.OtherMembers;
      return;
    }
    ++j.Tally.Unrecognised;
    if (data.size() == 0) ++j.Tally.Empty;
    if (!o_.Walk.Recursive) {
      j.Messages.push_back("basefmt: " + file + ": " + Unrecognised(data));
      j.Raise(1);
    }
  }

  void ListOne(Job& j, Render& out, const std::shared_ptr<const FileData>& data) {
    const std::string& file = j.Entry.Path;
    ListRequest req = o_.Base;
    req.FileName = DetectName(j);
    req.Archive = data;
    // Nothing at offset 0 of a program: the archive behind its loader.
    // An image is not searched: its members are listed by name.
    const bool sfx = o_.Sfx && req.Offset == 0 && j.Kind != ContainerKind::Image &&
                     StartsWithLoader(*data);
    bool shown = false, table = false;
    ListCallbacks cb;
    cb.Detected = [&](const ListResult& r) {
      out.StartNames(module_, req, r);
      const bool listing = r.Fmt && r.Result != Outcome::NeedsListing;
      if (!r.Fmt && (sfx || !ShowEmpty(j))) return;
      if (!out.Json() && !listing && !o_.All) return;
      shown = true;
      out.Begin();
      if (out.Json()) {
        WriteArchiveHead(out.W(), file, j.Member, r, req.Offset);
      } else if (listing) {
        table = true;
        out.TableHead(file, r, req.Offset);
      } else if (r.Fmt) {
        out.Text() += out.Shown(file) + ": " + r.Fmt->Tag + ", needs the listing text\n";
      } else {
        NotRecognisedText(out, file, *data);
      }
    };
    cb.OnItem = [&](const Item& it) {
      if (out.Json()) out.JsonItem(it);
      else out.TableItem(it);
    };
    const ListResult r = ListArchive(module_, req, cb);
    const std::string changed = data->Changed() ? ChangedWhileRead(file) : "";
    if (shown) {
      if (out.Json()) out.JsonTail(r, changed);
      else if (table) out.TableTail(r);
      out.End();
    } else if (!changed.empty() && out.Json()) {
      out.Begin();
      WriteArchiveError(out.W(), file, changed);
      out.End();
    }
    if (!changed.empty()) {  // nothing more is read from it
      if (r.Fmt) j.Tally.AddArchive(r);
      Judge(j, file, r, req.Offset);
      Changed(j, file);
      return;
    }
    if (!r.Fmt && r.SkippedForListing.empty() && sfx && ListBehindLoader(j, out, data)) {
      if (data->Changed()) Changed(j, file);
      return;
    }
    if (!r.Fmt && sfx && ShowEmpty(j) && (out.Json() || o_.All)) {
      out.Begin();
      if (out.Json()) {
        WriteArchiveHead(out.W(), file, j.Member, r, req.Offset);
        out.JsonTail(r);
      } else {
        NotRecognisedText(out, file, *data);
      }
      out.End();
    }
    if (r.Fmt) j.Tally.AddArchive(r);
    else NothingFound(j, file, *data);
    Judge(j, Label(j), r, req.Offset);
  }

  // The file shrank while it was listed: what was listed from it is not
  // the file's, an error for that file.
  void Changed(Job& j, const std::string& file) {
    j.Messages.push_back("basefmt: " + ChangedWhileRead(file));
    j.Raise(2);
    ++j.Tally.Errors;
  }

  void NotRecognisedText(Render& out, const std::string& file, const FileData& data) {
    out.Text() += out.Shown(file) + (data.size() ? ": unrecognised\n" : ": empty\n");
  }

  // The scan's callbacks that print each archive found as list does (a JSON
  // object or a table; one line under brief), count it and judge it.
  ScanCallbacks PrintEachFound(Job& j, Render& out, const std::shared_ptr<const FileData>& data,
                               bool brief) {
    const std::string& file = j.Entry.Path;
    auto table = std::make_shared<bool>(false);
    ScanCallbacks cb;
    cb.Found = [this, &j, &out, data, brief, table](uint64_t offset, const ListResult& r) {
      ListRequest at;
      at.FileName = DetectName(j);
      at.Archive = data;
      at.Offset = offset;
      at.Delimiter = o_.Base.Delimiter;
      out.StartNames(module_, at, r);
      out.Begin();
      *table = !out.Json() && !brief && r.Result != Outcome::NeedsListing;
      if (out.Json()) WriteArchiveHead(out.W(), j.Entry.Path, j.Member, r, offset);
      else if (*table) out.TableHead(j.Entry.Path, r, offset);
    };
    cb.OnItem = [&out, table](const Item& it) {
      if (out.Json()) out.JsonItem(it);
      else if (*table) out.TableItem(it);
    };
    cb.Listed = [this, &j, &out, data, table, &file](uint64_t offset, const ListResult& r) {
      if (out.Json()) {
        out.JsonTail(r, data->Changed() ? ChangedWhileRead(file) : "");
      } else if (*table) {
        out.TableTail(r);
      } else {
        std::string line = Printf("%s: %s at offset %" PRIu64, out.Shown(file).c_str(),
                                  r.Fmt->Tag.c_str(), offset);
        switch (r.Result) {
          case Outcome::NeedsListing: line += ", needs the listing text"; break;
          default: line += Printf(", %" PRIu64 " item%s", r.Items, r.Items == 1 ? "" : "s");
        }
        if (r.Result == Outcome::BadArchive) line += ", damaged";
        if (r.Result == Outcome::Endless) line += ", the walk did not end";
        out.Text() += line + "\n";
      }
      out.End();
      j.Tally.AddArchive(r);
      Judge(j, Label(j), r, offset);
    };
    return cb;
  }

  // Lists the first archive the scan finds in a program; false when there
  // is none.
  bool ListBehindLoader(Job& j, Render& out, const std::shared_ptr<const FileData>& data) {
    ScanRequest req;
    req.FileName = DetectName(j);
    req.Archive = data;
    req.Only = o_.Base.Only;
    req.Delimiter = o_.Base.Delimiter;
    req.ProbeStart = false;  // offset 0 was listed already
    req.FirstOnly = true;
    return !ScanArchives(module_, req, PrintEachFound(j, out, data, false)).Archives.empty();
  }

  void ScanOne(Job& j, Render& out, const std::shared_ptr<const FileData>& data) {
    const std::string& file = j.Entry.Path;
    ScanRequest req;
    req.FileName = DetectName(j);
    req.Archive = data;
    req.Only = o_.Base.Only;
    req.Delimiter = o_.Base.Delimiter;
    ScanCallbacks cb = PrintEachFound(j, out, data, o_.Brief);
    if (o_.Candidates)
      cb.Rejected = [&](const RejectedCandidate& c) {
        j.Messages.push_back(Printf("basefmt: %s: candidate %s at offset %" PRIu64
                                    " not reported: %s",
                                    file.c_str(), c.Fmt->Tag.c_str(), c.Offset,
                                    c.Why.c_str()));
      };
    const bool found = ScanOrStart(j, req, cb);
    if (data->Changed()) {
      Changed(j, file);
      if (!found && out.Json()) {
        out.Begin();
        WriteArchiveError(out.W(), file, ChangedWhileRead(file));
        out.End();
      }
      return;
    }
    if (found) return;
    NothingFound(j, file, *data);
    if (!ShowEmpty(j) || (!out.Json() && !o_.All)) return;
    out.Begin();
    if (out.Json()) {
      ListResult none;
      ListRequest at;
      out.StartNames(module_, at, none);
      WriteArchiveHead(out.W(), file, j.Member, none, 0);
      out.JsonTail(none);
    } else {
      out.Text() += out.Shown(file) + (data->size() ? ": unrecognised\n" : ": empty\n");
    }
    out.End();
  }

  const Module& module_;
  const CollectOptions& o_;
  Console console_;
  const bool showEmpty_;  // print the files in which nothing was recognised
  Summary total_;
  int status_ = 0;
  uint64_t entries_ = 0;  // files and unreadable entries looked at
  std::atomic<uint64_t> done_{0};
  std::mutex currentM_;
  std::string current_;
  const Clock::time_point started_ = Clock::now();
};

}  // namespace

std::shared_ptr<const FileData> OpenInput(const std::string& path, bool seenRegular) {
  if (path != "-") return FileData::FromPath(path, seenRegular);
  // Waiting for someone to type an archive would look like a hang.
  if (isatty(STDIN_FILENO) == 1) throw OpenError("-: standard input is a terminal; pipe a file in");
  return FileData::FromDescriptor(STDIN_FILENO, "-");
}

int RunCollection(const Module& module, const CollectOptions& options) {
  if (options.Into) {
    // Said once, before any file is read, not once per file.
    try {
      Libarchive();
    } catch (const LibraryMissing& e) {
      std::fprintf(stderr, "basefmt: --into: %s\n", EscapeForTerminal(e.what()).c_str());
      return 69;
    }
  }
  CatchStopSignals();
  return Runner(module, options).Run();
}

}  // namespace bfcli
