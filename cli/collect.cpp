#include "cli/collect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cinttypes>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/console.h"
#include "cli/output.h"
#include "host/scan.h"
#include "host/text.h"

namespace bfcli {
namespace {

using namespace bfhost;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 1 << 16;  // output is handed on in pieces of about this size

// One file of the walk: its output, held back until every file before it
// has been written, then streamed.
struct Job {
  WalkEntry Entry;

  std::mutex M;
  std::condition_variable Cv;
  bool Direct = false;  // its turn has come: writes go straight to the console
  bool Done = false;
  struct Piece {
    std::string Text;
    bool Complete = false;
  };
  std::vector<Piece> Pieces;  // one per output element, while held back

  // Read by the main thread once Done.
  std::vector<std::string> Messages;
  Summary Tally;
  int Status = 0;

  void Begin(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) c.BeginElement();
    else Pieces.emplace_back();
  }
  void Write(Console& c, std::string_view s) {
    if (s.empty()) return;
    std::lock_guard<std::mutex> lock(M);
    if (Direct) c.Out(s);
    else Pieces.back().Text.append(s);
  }
  void End(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) c.EndElement();
    else Pieces.back().Complete = true;
  }
  void GoDirect(Console& c) {
    std::lock_guard<std::mutex> lock(M);
    if (Direct) return;
    for (const Piece& p : Pieces) {
      c.BeginElement();
      c.Out(p.Text);
      if (p.Complete) c.EndElement();
    }
    Pieces.clear();
    Direct = true;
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
};

// The walk, run ahead of the listing in its own thread so the progress line
// knows the total early; it holds at most kAhead entries.
class WalkAhead {
 public:
  WalkAhead(const std::vector<std::string>& roots, const WalkOptions& opt)
      : walk_(roots, opt), thread_([this] { Run(); }) {}
  ~WalkAhead() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  enum class Got { Entry, None, End };
  Got Pop(WalkEntry& e, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, wait, [&] { return !q_.empty() || finished_; });
    if (q_.empty()) return finished_ ? Got::End : Got::None;
    e = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return Got::Entry;
  }
  uint64_t Files() const { return files_.load(); }
  bool Finished() {
    std::lock_guard<std::mutex> lock(m_);
    return finished_;
  }

 private:
  static constexpr size_t kAhead = 1 << 16;
  void Run() {
    for (WalkEntry e; walk_.Next(e);) {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return q_.size() < kAhead || stop_; });
      if (stop_) break;
      if (e.What == WalkEntry::Kind::File) ++files_;
      q_.push_back(std::move(e));
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_);
    finished_ = true;
    cv_.notify_all();
  }
  FileWalk walk_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<WalkEntry> q_;
  bool finished_ = false, stop_ = false;
  std::atomic<uint64_t> files_{0};
  std::thread thread_;
};

// Jobs waiting for a worker, in walk order.
class JobQueue {
 public:
  void Push(Job* j) {
    {
      std::lock_guard<std::mutex> lock(m_);
      q_.push_back(j);
    }
    cv_.notify_one();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  Job* Pop() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return nullptr;
    Job* j = q_.front();
    q_.pop_front();
    return j;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job*> q_;
  bool closed_ = false;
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

  bool Json() const { return o_.Mode != OutputMode::Table; }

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
    job_.Write(console_, text_);
    text_.clear();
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
  void TableHead(const std::string& file, const ListResult& r, i32 offset) {
    text_ += Printf("%s: %s at offset %d\n", EscapeForTerminal(file).c_str(),
                    r.Fmt->Tag.c_str(), offset);
    text_ += " Date       Time     Attr         Size     Packed  Name\n";
    text_ += " ---------- -------- ------ ---------- ----------  ----\n";
    size_ = packed_ = 0;
  }
  void TableItem(const Item& it) {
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
  void TableTail(uint64_t items) {
    text_ += Printf(" %" PRIu64 " item%s, %" PRIu64 " bytes, %" PRIu64 " packed\n", items,
                    items == 1 ? "" : "s", size_, packed_);
  }
  void JsonItem(const Item& it) {
    WriteItem(writer_, it, *names_);
    FlushIfLarge();
  }
  void JsonTail(const ListResult& r) { WriteArchiveTail(writer_, r, *names_); }

 private:
  Job& job_;
  Console& console_;
  const CollectOptions& o_;
  std::optional<ArchiveNames> names_;
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
  std::string text_;
  uint64_t size_ = 0, packed_ = 0;
};

// Between two output elements: commas in the document, a blank line between
// tables; scan's one-line entries and JSON lines need nothing.
std::string Separator(const CollectOptions& o) {
  if (o.Mode == OutputMode::Json) return ",";
  return o.Mode == OutputMode::Table && !o.Scan ? "\n" : "";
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

    unsigned jobs = o_.Jobs ? o_.Jobs : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([this] { Work(); });

    const size_t window = std::max<size_t>(8, size_t(jobs) * 4);
    std::deque<std::unique_ptr<Job>> inFlight;
    {
      WalkAhead walk(o_.Files, o_.Walk);
      for (;;) {
        // Once the output is lost, the files not yet taken are not listed.
        while (inFlight.size() < window && !OutputFailed()) {
          WalkEntry e;
          const auto got = walk.Pop(e, std::chrono::milliseconds(inFlight.empty() ? 200 : 0));
          if (got != WalkAhead::Got::Entry) break;
          inFlight.push_back(std::make_unique<Job>());
          inFlight.back()->Entry = std::move(e);
          queue_.Push(inFlight.back().get());
        }
        if (inFlight.empty()) {
          if (walk.Finished() || OutputFailed()) break;
          Tick(walk);
          continue;
        }
        Job& head = *inFlight.front();
        head.GoDirect(console_);
        if (!head.WaitDone(std::chrono::milliseconds(200))) {
          Tick(walk);
          continue;
        }
        if (head.Entry.What != WalkEntry::Kind::Loop) ++entries_;
        for (const std::string& m : head.Messages) console_.Err(m);
        total_.Merge(head.Tally);
        status_ = std::max(status_, head.Status);
        inFlight.pop_front();
        Tick(walk);
      }
    }
    queue_.Close();
    for (std::thread& t : workers) t.join();
    console_.EndProgress();

    Close();
    return status_;
  }

 private:
  void Tick(WalkAhead& walk) {
    console_.Progress([&] {
      const double secs = std::chrono::duration<double>(Clock::now() - started_).count();
      const uint64_t done = done_.load();
      std::string current;
      {
        std::lock_guard<std::mutex> lock(currentM_);
        current = current_;
      }
      std::string head = Printf("%" PRIu64 "/%" PRIu64 "%s files, %.0f/s  ", done, walk.Files(),
                                walk.Finished() ? "" : "+", secs > 0 ? done / secs : 0.0);
      const size_t cols = TerminalColumns();
      const size_t room = cols > head.size() + 1 ? cols - head.size() - 1 : 0;
      return head + FitFromLeft(EscapeForTerminal(current), room);
    });
  }

  void Close() {
    const bool summaryLine = o_.SummaryJson;
    if (o_.Mode == OutputMode::Json) {
      std::string tail = "]";
      if (summaryLine) tail += ",\"summary\":" + SummaryJson();
      console_.Out(tail + "}\n");
    } else if (o_.Mode == OutputMode::Jsonl && summaryLine) {
      console_.Out(SummaryJson() + "\n");
    }
    console_.Flush();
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
    std::vector<std::string> bad;
    if (s.Unrecognised)
      bad.push_back(o_.Scan ? plural(s.Unrecognised, "file without an archive",
                                     "files without an archive")
                            : Printf("%" PRIu64 " unrecognised", s.Unrecognised));
    if (s.NeedsListing) bad.push_back(Printf("%" PRIu64 " needing a listing", s.NeedsListing));
    if (s.Damaged) bad.push_back(Printf("%" PRIu64 " damaged", s.Damaged));
    if (s.Errors) bad.push_back(plural(s.Errors, "error", "errors"));
    for (size_t i = 0; i < bad.size(); ++i) t += (i ? ", " : "; ") + bad[i];
    return t;
  }

  void Work() {
    while (Job* j = queue_.Pop()) {
      {
        std::lock_guard<std::mutex> lock(currentM_);
        current_ = j->Entry.Path;
      }
      try {
        Process(*j);
      } catch (const std::exception& e) {
        j->Messages.push_back("basefmt: " + j->Entry.Path + ": " + e.what());
        j->Raise(2);
        ++j->Tally.Errors;
      }
      if (j->Entry.What == WalkEntry::Kind::File) ++done_;
      j->Finish();
    }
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
    if (e.What == WalkEntry::Kind::Loop) {
      j.Messages.push_back("basefmt: " + e.Path + ": " + e.Message + "; not walked again");
      return;
    }
    if (e.What == WalkEntry::Kind::Error) {
      Unreadable(j, out, e.Path + ": " + e.Message);
      return;
    }
    ++j.Tally.Files;
    std::shared_ptr<const FileData> data;
    try {
      data = FileData::FromPath(e.Path);
    } catch (const OpenError& err) {
      std::string text = err.what();
      struct stat st;
      if (!o_.Walk.Recursive && stat(e.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        text += " (-r walks it)";
      Unreadable(j, out, text);
      return;
    }
    if (o_.Scan) ScanOne(j, out, data);
    else ListOne(j, out, data);
  }

  void Judge(Job& j, const std::string& file, const ListResult& r, i32 offset) {
    for (const Format* skipped : r.SkippedForListing) {
      j.Messages.push_back(Printf(
          "basefmt: %s: recognised as %s, whose items come from the text that `%s %s` prints; "
          "pass it with --listing%s",
          file.c_str(), skipped->Tag.c_str(), skipped->Info->Unpacker,
          ListingCommandHint(*skipped),
          r.Result == Outcome::NeedsListing ? "" : " (a later format claimed the file)"));
    }
    // Scan names the archive, since a file may hold several.
    const std::string the =
        o_.Scan && r.Fmt ? Printf("the %s archive at offset %d", r.Fmt->Tag.c_str(), offset)
                         : "the archive";
    const std::string in = o_.Scan && r.Fmt ? Printf(" at offset %d", offset) : "";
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
        j.Messages.push_back(Printf("basefmt: %s: %s is damaged (listed %" PRIu64 " items)",
                                    file.c_str(), the.c_str(), r.Items));
        j.Raise(2);
        return;
      case Outcome::Endless:
        j.Messages.push_back(Printf("basefmt: %s: the walk%s did not end; stopped after %" PRIu64
                                    " items",
                                    file.c_str(), o_.Scan ? (" of " + the).c_str() : "",
                                    r.Items));
        j.Raise(2);
        return;
      case Outcome::NoMoreItems: return;
    }
  }

  void NothingFound(Job& j, const std::string& file) {
    ++j.Tally.Unrecognised;
    const char* what = o_.Scan ? "no archive found" : "not a recognised archive";
    if (!o_.Walk.Recursive) {
      j.Messages.push_back("basefmt: " + file + ": " + what);
      j.Raise(1);
    }
  }

  void ListOne(Job& j, Render& out, const std::shared_ptr<const FileData>& data) {
    const std::string& file = j.Entry.Path;
    ListRequest req = o_.Base;
    req.FileName = file;
    req.Archive = data;
    bool shown = false, table = false;
    ListCallbacks cb;
    cb.Detected = [&](const ListResult& r) {
      out.StartNames(module_, req, r);
      const bool listing = r.Fmt && r.Result != Outcome::NeedsListing;
      if (!r.Fmt && !showEmpty_) return;
      if (!out.Json() && !listing && !o_.All) return;
      shown = true;
      out.Begin();
      if (out.Json()) {
        WriteArchiveHead(out.W(), file, r, req.Offset);
      } else if (listing) {
        table = true;
        out.TableHead(file, r, req.Offset);
      } else if (r.Fmt) {
        out.Text() += EscapeForTerminal(file) + ": " + r.Fmt->Tag + ", needs the listing text\n";
      } else {
        out.Text() += EscapeForTerminal(file) + ": not a recognised archive\n";
      }
    };
    cb.OnItem = [&](const Item& it) {
      if (out.Json()) out.JsonItem(it);
      else out.TableItem(it);
    };
    const ListResult r = ListArchive(module_, req, cb);
    if (shown) {
      if (out.Json()) out.JsonTail(r);
      else if (table) out.TableTail(r.Items);
      out.End();
    }
    if (r.Fmt) j.Tally.AddArchive(r);
    else NothingFound(j, file);
    Judge(j, file, r, req.Offset);
  }

  void ScanOne(Job& j, Render& out, const std::shared_ptr<const FileData>& data) {
    const std::string& file = j.Entry.Path;
    ScanRequest req;
    req.FileName = file;
    req.Archive = data;
    req.Only = o_.Base.Only;
    req.Delimiter = o_.Base.Delimiter;
    ScanCallbacks cb;
    cb.Found = [&](i32 offset, const ListResult& r) {
      ListRequest at;
      at.FileName = file;
      at.Archive = data;
      at.Offset = offset;
      at.Delimiter = req.Delimiter;
      out.StartNames(module_, at, r);
      out.Begin();
      if (out.Json()) WriteArchiveHead(out.W(), file, r, offset);
    };
    cb.OnItem = [&](const Item& it) {
      if (out.Json()) out.JsonItem(it);
    };
    cb.Listed = [&](i32 offset, const ListResult& r) {
      if (out.Json()) {
        out.JsonTail(r);
      } else {
        std::string line = Printf("%s: %s at offset %d", EscapeForTerminal(file).c_str(),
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
      Judge(j, file, r, offset);
    };
    const ScanReport rep = ScanArchives(module_, req, cb);
    if (!rep.Archives.empty()) return;
    NothingFound(j, file);
    if (!showEmpty_ || (!out.Json() && !o_.All)) return;
    out.Begin();
    if (out.Json()) {
      ListResult none;
      ListRequest at;
      out.StartNames(module_, at, none);
      WriteArchiveHead(out.W(), file, none, 0);
      out.JsonTail(none);
    } else {
      out.Text() += EscapeForTerminal(file) + ": no archive found\n";
    }
    out.End();
  }

  const Module& module_;
  const CollectOptions& o_;
  Console console_;
  const bool showEmpty_;  // print the files in which nothing was recognised
  JobQueue queue_;
  Summary total_;
  int status_ = 0;
  uint64_t entries_ = 0;  // files and unreadable entries looked at
  std::atomic<uint64_t> done_{0};
  std::mutex currentM_;
  std::string current_;
  const Clock::time_point started_ = Clock::now();
};

}  // namespace

int RunCollection(const Module& module, const CollectOptions& options) {
  return Runner(module, options).Run();
}

}  // namespace bfcli
