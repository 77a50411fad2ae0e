// basefmt index: a collection catalogued in one SQLite file; run again, it
// lists only what changed. Each file is listed through the per-file
// pipeline (host/pipeline.h), as `list -r` lists it.
#include "cli/command.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "cli/csv.h"
#include "cli/index_queue.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/signals.h"
#include "host/catalogue.h"
#include "host/catalogue_lines.h"
#include "host/charset.h"
#include "host/container.h"
#include "host/cores.h"
#include "host/names.h"
#include "host/pipeline.h"
#include "host/scan.h"
#include "host/text.h"
#include "host/walk.h"

namespace bfcli {

using namespace bfhost;

namespace {

struct IndexArgs {
  std::vector<std::string> Roots;
  WalkOptions Walk;
  std::string Db;
  unsigned Jobs = 0;
  std::string FromJsonl;
  bool Scan = false;
  bool Into = false;
  bool RawImage = false;
  IntoLimits Limits;
  CharsetArgs Charset;
  unsigned Batch = 0;  // 0: transactions sized by time
  bool Quiet = false;
};


CharsetChoice Choice(const IndexArgs& c) { return CharsetOf(c.Charset); }

// What a file was listed with: a file listed with other settings is listed
// again. Self-extractors have been listed behind their loader since "sfx=1".
std::string Settings(const CharsetChoice& charset, bool scan, bool into = false,
                     bool rawImage = false) {
  return std::string("charset=") + charset.Name() + "/" + charset.Charset.Name +
         ";scan=" + (scan ? "1" : "0") + ";sfx=1" + (into ? ";into=1" : "") +
         (rawImage ? ";raw-image=1" : "");
}

// How `index` lists a file: as `list -r` (or `scan -r`) would.
ListOptions IndexListing(const IndexArgs& c) {
  ListOptions o;
  o.Scan = c.Scan;
  o.Into = c.Into;
  o.OpenImages = !c.RawImage;
  o.Limits = c.Limits;
  o.Charset = Choice(c);
  o.Recursive = true;
  o.ShowUnrecognisedFiles = false;
  // A container's members on up to -j threads beside the files, as list.
  o.MemberWorkers = c.Jobs ? c.Jobs : unsigned(UsableCores());
  LimitMemberThreads(o.MemberWorkers);
  return o;
}

// Roots as absolute paths without a trailing '/', so the catalogue names a
// file the same way whatever folder the run started in.
std::string AbsoluteRoot(const std::string& root) {
  // Works on the text alone: links are not resolved and nothing has to exist. Started in /data,
  // ./a/../b/ becomes /data/b/ and then /data/b, while a lone / keeps its slash.
  std::string p = std::filesystem::absolute(root).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The byte after the root has to be a slash, so /data/a covers /data/a/x but not /data/ab. The
// root / is handled apart because it ends in that slash itself.
bool Below(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// What decides whether a file has changed since it was catalogued.
struct Stamp {
  int64_t Size = 0, MtimeNs = 0;
};

std::optional<Stamp> StatFile(const std::string& path) {
  // stat follows links, so a link has the size and time of its target. On failure errno is left
  // for the caller's message.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Lists one file through the pipeline, into a record.
void ListInto(const Module& module, FileRecord& f, const ListOptions& o) {
  WalkEntry e;
  e.Path = f.Path;
  RecordingSink sink;
  ListEntry(module, e, o, sink);
  for (ListedArchive& l : sink.Archives) {
    if (!l.Fmt) continue;
    if (!l.Error.empty()) f.Error = l.Error;
    ArchiveRecord& a = f.Archives.emplace_back();
    a.Offset = l.Offset;
    a.Member = MemberText(l.Member);
    a.Format = l.Fmt->Tag;
    a.Result = l.Result;
    a.ItemCount = l.ItemCount;
    a.Charset = l.Charset;
    a.Items.reserve(l.Items.size());
    for (ListedItem& it : l.Items)
      a.Items.push_back({it.It, std::move(it.Text), std::move(it.Path), it.Encrypted});
  }
  // The file's own failure (unreadable, changed while read) is the file's
  // error; a member's is told, not stored as the file's.
  for (const RecordingSink::Failed& fail : sink.Failures)
    if (fail.Member.empty() && f.Error.empty()) f.Error = fail.Message;
}

std::atomic<bool> gLeftOut{false};  // a file left out for want of memory: the run's status

// Lists one record unless the walk already found it unreadable. False: it
// is left out of this run (no memory for it: it stays in the catalogue as
// it was), or the run stops (too few descriptors).
bool ListOne(const Module& module, FileRecord& f, const ListOptions& o) {
  if (!f.Error.empty()) return true;
  SetCurrentFile(f.Path);
  try {
    ListInto(module, f, o);
  } catch (const ResourceShortage& e) {
    StopRun(kOutOfResources, std::string("basefmt: ") + e.what() +
                                 "; stopped (fewer jobs with -j, or a higher ulimit, may help)");
    return false;
  } catch (const std::bad_alloc&) {
    gLeftOut = true;
    std::fprintf(stderr, "basefmt: out of memory while listing %s\n", EscapeForTerminal(f.Path).c_str());
    return false;
  } catch (const std::exception& e) {
    f.Archives.clear();
    f.Error = e.what();
  }
  return true;
}

// Files counts the files the walk gave, Listed the records written. A walk error makes a record
// but no file, so 10 new files and one unreadable folder give 10 and 11.
struct Tally {
  uint64_t Files = 0, Listed = 0, Unchanged = 0, Removed = 0, Archives = 0, Items = 0, Errors = 0;
};

// Writes records, many to a transaction, so a run stopped at any point leaves
// every file either as it was or as this run listed it. A transaction ends
// after about a second (or after `files` files when --batch sets that), or
// early once it holds kItemsPerTransaction items so one stays a bounded size.
// Commits of 1,000 files cost about 40 ms each on a large catalogue, so a
// fixed count made the run grow faster than the collection.
class Writer {
 public:
  static constexpr uint64_t kItemsPerTransaction = 250000;
  static constexpr std::chrono::milliseconds kTransactionTime{1000};
  Writer(Catalogue& cat, bool quiet, Tally& tally, unsigned files)
      : cat_(cat), quiet_(quiet), tally_(tally), files_(files) {
    cat_.StartLoad();
  }
  // When a time-sized transaction is due to end; nullopt: none is open, or
  // only a count ends it.
  std::optional<std::chrono::steady_clock::time_point> Due() const {
    if (!open_ || files_) return std::nullopt;
    return started_ + kTransactionTime;
  }
  void Add(const FileRecord& f, bool replace) {
    if (open_ && (items_ >= kItemsPerTransaction || (files_ && inTransaction_ >= files_))) Commit();
    if (!open_) {
      cat_.Begin();
      open_ = true;
      started_ = std::chrono::steady_clock::now();
    }
    const uint64_t items = ItemsOf(f);
    cat_.Put(f, replace);
    items_ += items;
    ++inTransaction_;
    ++tally_.Listed;
    tally_.Archives += f.Archives.size();
    tally_.Items += items;
    if (!f.Error.empty()) {
      ++tally_.Errors;
      if (!quiet_) std::fprintf(stderr, "basefmt: %s\n", EscapeForTerminal(f.Error).c_str());
    }
    if (!files_ && std::chrono::steady_clock::now() >= started_ + kTransactionTime) Commit();
  }
  void Commit() {
    if (!open_) return;
    cat_.Commit();
    open_ = false;
    items_ = inTransaction_ = 0;
  }
  // The last transaction, then the indexes a new catalogue left to the end.
  void Finish() {
    Commit();
    cat_.FinishLoad();
  }

 private:
  Catalogue& cat_;
  bool quiet_;
  Tally& tally_;
  unsigned files_;  // 0: transactions sized by time
  bool open_ = false;
  std::chrono::steady_clock::time_point started_;
  uint64_t items_ = 0, inTransaction_ = 0;
};

// Every file (or unreadable folder) the run met is listed, unchanged or
// unreadable, once: the parts add up to the whole.
void PrintTally(const Tally& t, bool quiet) {
  if (quiet) return;
  const uint64_t files = t.Listed + t.Unchanged, listed = t.Listed - t.Errors;
  std::fprintf(stderr,
               "basefmt: %" PRIu64 " file%s: %" PRIu64 " listed, %" PRIu64 " unchanged, %" PRIu64
               " removed; %" PRIu64 " archives and %" PRIu64 " items written%s\n",
               files, files == 1 ? "" : "s", listed, t.Unchanged, t.Removed, t.Archives, t.Items,
               t.Errors ? (", " + std::to_string(t.Errors) + " unreadable").c_str() : "");
}

// A run stopped by a signal or for want of descriptors: what was committed
// stays, nothing is removed (the walk did not get to the end), and the
// tally says how far it got.
int Stopped(const Tally& t, bool quiet, int status) {
  if (const int stopped = StopStatus()) {
    if (!StopMessage().empty()) std::fprintf(stderr, "%s\n", EscapeForTerminal(StopMessage()).c_str());
    status = std::max(status, stopped);
  }
  if (const int sig = StopSignal()) {
    std::fprintf(stderr, "basefmt: interrupted by %s; the batch being listed was not written\n",
                 sig == SIGINT ? "SIGINT" : "SIGTERM");
    status = 128 + sig;
  }
  PrintTally(t, quiet);
  return status;
}

// One `index` run: the walk, the listing and the writing, then the files
// that are gone.
class IndexRun {
 public:
  IndexRun(const IndexArgs& c, const Module& module)
      : c_(c),
        module_(module),
        settings_(Settings(Choice(c), c.Scan, c.Into, c.RawImage)),
        listing_(IndexListing(c)),
        cat_(c.Db),
        known_(cat_.Known()),
        jobs_(c.Jobs ? c.Jobs : UsableCores()),
        writer_(cat_, c.Quiet, tally_, c.Batch) {
    for (const std::string& r : c.Roots) roots_.push_back(AbsoluteRoot(r));
  }

  int Run() {
    if (!Threaded()) OneThread();
    if (tally_.Errors) status_ = 2;
    if (Stopping()) return Stopped(tally_, c_.Quiet, status_);
    RemoveGone();
    writer_.Finish();
    PrintTally(tally_, c_.Quiet);
    return gLeftOut ? std::max(status_, int(kOutOfResources)) : status_;
  }

 private:
  // What the walk finds, handed on: false stops the walk. Unchanged files
  // (same size, time and settings) are passed over.
  void Walk(const std::function<bool(FileRecord, bool)>& hand) {
    FileWalk w(roots_, c_.Walk);
    for (WalkEntry e; !Stopping() && w.Next(e);) {
      if (e.What == WalkEntry::Kind::Skipped) continue;
      if (e.What == WalkEntry::Kind::Error && e.Shortage) {
        StopRun(kOutOfResources, "basefmt: " + e.Path + ": " + e.Message +
                                     "; stopped (fewer jobs with -j, or a higher ulimit, may help)");
        break;
      }
      if (e.What == WalkEntry::Kind::Error) {
        // Catalogued with its error, as list --json gives it; below an
        // unreadable folder, files stay as they were catalogued.
        status_ = 2;
        for (const auto& [path, k] : known_)
          if (Below(path, e.Path)) seen_.insert(path);
        seen_.insert(e.Path);
        FileRecord f;
        f.Path = e.Path;
        f.ListedWith = settings_;
        f.Error = e.Path + ": " + e.Message;
        if (!hand(std::move(f), true)) break;
        continue;
      }
      ++tally_.Files;
      // Roots may overlap, so the walk can give a file twice.
      const bool replace = !seen_.insert(e.Path).second || known_.count(e.Path);
      FileRecord f;
      f.Path = e.Path;
      f.ListedWith = settings_;
      if (const std::optional<Stamp> s = StatFile(e.Path)) {
        f.Size = s->Size;
        f.MtimeNs = s->MtimeNs;
        const auto k = known_.find(e.Path);
        if (k != known_.end() && !k->second.Error && k->second.Size == s->Size &&
            k->second.MtimeNs == s->MtimeNs && k->second.ListedWith == settings_) {
          ++tally_.Unchanged;
          continue;
        }
      } else {
        f.Error = e.Path + ": " + std::strerror(errno);
      }
      if (!hand(std::move(f), replace)) break;
    }
  }

  // This thread walks; `jobs` threads list; one writes, in walk order. The
  // first failure of the writer (a full disk) stops the others and is
  // reported. False when not even one listing thread and the writer could
  // be started (a thread or memory limit): nothing was walked.
  bool Threaded() {
    InWalkOrder pipe;
    std::exception_ptr failed;
    std::vector<std::thread> threads;
    const auto join = [&] {
      for (std::thread& t : threads) t.join();
      threads.clear();
    };
    // A listing thread that cannot be started leaves its share to the
    // others; without its writer they would wait for ever.
    try {
      for (unsigned t = 0; t < std::max(1u, jobs_); ++t)
        threads.emplace_back([this, &pipe] { ListRuns(pipe); });
    } catch (const std::system_error&) {
    }
    if (threads.empty()) return false;
    try {
      threads.emplace_back([&] {
        try {
          WriteRuns(pipe);
        } catch (...) {
          failed = std::current_exception();
          pipe.Stop();
        }
      });
    } catch (const std::system_error&) {
      pipe.Stop();
      join();
      return false;
    }
    try {
      Walk([&](FileRecord f, bool replace) { return pipe.Hand(std::move(f), replace); });
    } catch (...) {
      pipe.Stop();
      join();
      throw;
    }
    pipe.EndOfWalk();
    join();
    if (failed) std::rethrow_exception(failed);
    return true;
  }

  void ListRuns(InWalkOrder& pipe) {
    while (auto job = pipe.Take()) {
      auto& run = job->second;
      size_t kept = 0;
      for (size_t i = 0; i < run.size(); ++i)
        if (!Stopping() && ListOne(module_, run[i].Record, listing_)) {
          if (kept != i) run[kept] = std::move(run[i]);
          ++kept;
        }
      run.resize(kept);
      pipe.Listed(job->first, std::move(run));
    }
  }

  void WriteRuns(InWalkOrder& pipe) {
    bool timedOut = false;
    for (;;) {
      std::optional<InWalkOrder::Run> run = pipe.Next(writer_.Due(), timedOut);
      // A stopped run writes no more: what is committed stays, whole.
      if (Stopping()) {
        pipe.Stop();
        break;
      }
      if (run) {
        for (const InWalkOrder::Entry& e : *run) writer_.Add(e.Record, e.Replace);
      } else if (timedOut) {
        writer_.Commit();
      } else {
        break;
      }
    }
    writer_.Commit();
  }

  // The walk, the listing and the writing on this thread, a file at a time.
  void OneThread() {
    Walk([&](FileRecord f, bool replace) {
      if (Stopping()) return false;
      if (ListOne(module_, f, listing_)) writer_.Add(f, replace);
      if (const auto due = writer_.Due(); due && std::chrono::steady_clock::now() >= *due)
        writer_.Commit();
      return !Stopping();
    });
    writer_.Commit();
  }

  // Files below the roots that the walk no longer found leave the catalogue.
  void RemoveGone() {
    std::vector<std::string> gone;
    for (const auto& entry : known_) {
      const std::string& path = entry.first;
      if (!seen_.count(path) && std::any_of(roots_.begin(), roots_.end(),
                                            [&](const std::string& r) { return Below(path, r); }))
        gone.push_back(path);
    }
    if (!gone.empty()) {
      cat_.Begin();
      for (const std::string& p : gone) cat_.Remove(p);
      cat_.Commit();
    }
    tally_.Removed = gone.size();
  }

  const IndexArgs& c_;
  const Module& module_;
  const std::string settings_;
  const ListOptions listing_;
  Catalogue cat_;
  const std::map<std::string, KnownFile> known_;
  const unsigned jobs_;
  Tally tally_;
  Writer writer_;
  std::vector<std::string> roots_;
  std::set<std::string> seen_;
  int status_ = 0;
};

int RunIndex(const IndexArgs& c, const Module& module) {
  CatchStopSignals();
  return IndexRun(c, module).Run();
}

// --from-jsonl: the partitions of a cluster scan (or `list --jsonl` lines),
// one object per archive or file.
int RunFromJsonl(const IndexArgs& c) {
  CatchStopSignals();
  // The partitions' objects carry their own charset; the settings are those
  // of the walk that wrote them, which a later `index -r` compares.
  const CharsetChoice choice = Choice(c);
  const std::string settings = Settings(choice, c.Scan);
  std::vector<std::string> parts;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(c.FromJsonl, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0 && name[0] != '.')
      parts.push_back(e.path().string());
  }
  if (ec) {
    std::fprintf(stderr, "basefmt: %s: %s\n", EscapeForTerminal(c.FromJsonl).c_str(),
                 ec.message().c_str());
    return 2;
  }
  // Nothing to load makes no catalogue.
  if (parts.empty()) {
    std::fprintf(stderr, "basefmt: %s: no *.jsonl files to load\n", EscapeForTerminal(c.FromJsonl).c_str());
    return 2;
  }
  std::sort(parts.begin(), parts.end());
  Catalogue cat(c.Db);
  Tally tally;
  Writer writer(cat, c.Quiet, tally, c.Batch);
  std::vector<FileRecord> batch;
  int status = 0;
  for (const std::string& part : parts) {
    std::ifstream in(part, std::ios::binary);
    size_t lineNo = 0;
    for (std::string line; !Stopping() && std::getline(in, line);) {
      ++lineNo;
      CatalogueLine l = ReadCatalogueLine(line, choice.Charset.Name);
      if (l.What == CatalogueLine::Kind::Nothing) continue;
      if (l.What == CatalogueLine::Kind::NotArchive) {
        std::fprintf(stderr, "basefmt: %s:%zu: not an archive object\n",
                     EscapeForTerminal(part).c_str(), lineNo);
        status = 2;
        continue;
      }
      // `scan` writes one object per archive: a file's objects follow each other.
      if (batch.empty() || batch.back().Path != l.File) {
        if (batch.size() >= 64) {
          for (const FileRecord& done : batch) writer.Add(done, true);
          batch.clear();
        }
        FileRecord& f = batch.emplace_back();
        f.Path = l.File;
        f.ListedWith = settings;
        ++tally.Files;
        if (const std::optional<Stamp> s = StatFile(l.File)) {
          f.Size = s->Size;
          f.MtimeNs = s->MtimeNs;
        }
      }
      FileRecord& f = batch.back();
      if (l.Error) f.Error = std::move(*l.Error);
      else if (l.Archive) f.Archives.push_back(std::move(*l.Archive));
    }
  }
  if (Stopping()) {
    writer.Commit();
    return Stopped(tally, c.Quiet, status);
  }
  for (const FileRecord& done : batch) writer.Add(done, true);
  writer.Finish();
  PrintTally(tally, c.Quiet);
  return status;
}

class Index : public Command {
 public:
  explicit Index(CLI::App& app) {
    cmd_ = app.add_subcommand(
        "index", "catalogue a collection in an SQLite file (again: only what changed)");
    cmd_->add_option("roots", a_.Roots, "files and folders to catalogue (folders with -r)")
        ->type_name("ROOT");
    cmd_->add_option("--db", a_.Db, "the catalogue file (made when missing)")
        ->required()
        ->type_name("FILE");
    AddWalkOptions(cmd_, a_.Walk, "catalogue");
    AddJobsOption(cmd_, a_.Jobs);
    cmd_->add_flag("--scan", a_.Scan, "find archives anywhere inside the files, as scan does");
    AddCharsetOptions(cmd_, a_.Charset);
    AddIntoOptions(cmd_, a_.Into, a_.Limits);
    AddRawImageOption(cmd_, a_.RawImage);
    cmd_->add_option("--from-jsonl", a_.FromJsonl,
                      "load the part-*.jsonl files a cluster scan wrote to this folder (or "
                      "list --jsonl output) instead of walking")
        ->type_name("DIR");
    cmd_->add_option("--batch", a_.Batch,
                      "files written per transaction (default: as many as about a second holds; "
                      "fewer when they hold over 250,000 items)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    cmd_->add_flag("-q,--quiet", a_.Quiet, "no summary on standard error");
  }
  bool Parsed() const override { return cmd_->parsed(); }
  int Run() override {
    const IndexArgs& c = a_;
    const Module& module = Module::Linked();
    if (!c.FromJsonl.empty()) {
      if (!c.Roots.empty()) {
        std::fprintf(stderr, "basefmt: --from-jsonl takes no roots\n");
        return kUsageError;
      }
      return RunFromJsonl(c);
    }
    if (c.Roots.empty()) {
      std::fprintf(stderr, "basefmt: index needs a root (or --from-jsonl DIR)\n");
      return kUsageError;
    }
    if (!c.Walk.Recursive) {
      // A folder is no file to catalogue: said as `list` says it, and
      // nothing of it is stored (what a walk stored stays).
      IndexArgs files = c;
      files.Roots.clear();
      for (const std::string& r : c.Roots) {
        struct stat st;
        if (r != "-" && stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          std::fprintf(stderr, "basefmt: %s: is a directory (-r walks it)\n", EscapeForTerminal(r).c_str());
        else
          files.Roots.push_back(r);
      }
      if (files.Roots.size() != c.Roots.size())
        return files.Roots.empty() ? 2 : std::max(2, RunIndex(files, module));
    }
    return RunIndex(c, module);
  }

 private:
  CLI::App* cmd_;
  IndexArgs a_;
};

}  // namespace

std::string ManCatalogue() {
  return "\\fBindex\\fR lists a collection into one SQLite file. Run again, it lists only the "
         "files whose size or modification time changed (or that were listed with other "
         "settings, or could not be read), and drops the files below the roots that are gone. "
         "Each batch of files is one transaction: an interrupted run leaves every file as it was "
         "or as the run listed it, and the next run goes on from there. \\fB\\-\\-from\\-jsonl\\fR "
         "loads the partitions of a cluster scan into the same catalogue.\n"
         ".PP\n\\fBfind\\fR matches a glob (letter case ignored) on the last part of each item's "
         "path, or on the whole path when the pattern holds a /; \\fB\\-\\-fts\\fR takes an FTS5 "
         "query. It exits 0 when something matched, 1 when nothing did.\n"
         ".PP\n\\fB\\-\\-csv\\fR (list, scan, find) writes RFC 4180 rows: " + CsvColumnList() +
         "; one row per item, and one with empty item cells for an archive without items. "
         "Control characters in a name become U+FFFD; name_hex keeps the bytes. A cell that "
         "begins with =, +, \\-, @ or a tab gets a ' before it, so a spreadsheet shows it as "
         "text instead of running it as a formula; \\fB\\-\\-csv\\-raw\\fR writes cells as they are.\n"
         ".PP\nThe catalogue is plain SQLite: tables \\fBfiles\\fR (path, size, mtime_ns, "
         "listed_with, error), \\fBarchives\\fR (file_id, offset, member, format, result, "
         "item_count, charset), \\fBitems\\fR (archive_id, seq, name, path, name_bytes, name_key, path_key, "
         "size, packed, dos_datetime, datetime, attr, encrypted) and the FTS5 table "
         "\\fBitems_fts\\fR over the names.\n"
         ".PP\n\\fBreport\\fR writes one HTML file that needs no network: totals, archives per "
         "format, items per year, a name search that lists the matching items, a table of every "
         "archive to sort, filter and open, and the damaged, unreadable and unrecognised files.\n";
}

std::unique_ptr<Command> AddIndexCommand(CLI::App& app) { return std::make_unique<Index>(app); }

}  // namespace bfcli
