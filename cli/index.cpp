#include "cli/index.h"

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
#include "cli/report.h"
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

struct CatalogueCommands {
  CLI::App* Index = nullptr;
  CLI::App* Find = nullptr;
  CLI::App* Report = nullptr;

  // index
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

  // find
  FindQuery Query;
  std::string FindDb;
  bool Json = false, Jsonl = false, Csv = false, CsvRaw = false;

  // report
  std::string ReportDb, ReportOut;
  unsigned ReportItems = 200000;
};

namespace {

CharsetChoice Choice(const CatalogueCommands& c) { return CharsetOf(c.Charset); }

// What a file was listed with: a file listed with other settings is listed
// again. Self-extractors have been listed behind their loader since "sfx=1".
std::string Settings(const CharsetChoice& charset, bool scan, bool into = false,
                     bool rawImage = false) {
  return std::string("charset=") + charset.Name() + "/" + charset.Charset.Name +
         ";scan=" + (scan ? "1" : "0") + ";sfx=1" + (into ? ";into=1" : "") +
         (rawImage ? ";raw-image=1" : "");
}

// How `index` lists a file: as `list -r` (or `scan -r`) would.
ListOptions IndexListing(const CatalogueCommands& c) {
  ListOptions o;
  o.Scan = c.Scan;
  o.Into = c.Into;
  o.OpenImages = !c.RawImage;
  o.Limits = c.Limits;
  o.Charset = Choice(c);
  o.Recursive = true;
  o.ShowUnrecognisedFiles = false;
  return o;
}

// Roots as absolute paths without a trailing '/', so the catalogue names a
// file the same way whatever folder the run started in.
std::string AbsoluteRoot(const std::string& root) {
  std::string p = std::filesystem::absolute(root).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool Below(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

struct Stamp {
  int64_t Size = 0, MtimeNs = 0;
};

std::optional<Stamp> StatFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Lists one file through the pipeline, into a record.
int ListInto(const Module& module, FileRecord& f, const ListOptions& o) {
  WalkEntry e;
  e.Path = f.Path;
  RecordingSink sink;
  const FileListing got = ListEntry(module, e, o, sink);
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
  return got.Status;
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

int RunIndex(const CatalogueCommands& c, const Module& module) {
  CatchStopSignals();
  const CharsetChoice choice = Choice(c);
  const std::string settings = Settings(choice, c.Scan, c.Into, c.RawImage);
  const ListOptions listing_options = IndexListing(c);
  Catalogue cat(c.Db);
  const std::map<std::string, KnownFile> known = cat.Known();
  const unsigned jobs = c.Jobs ? c.Jobs : UsableCores();

  std::vector<std::string> roots;
  for (const std::string& r : c.Roots) roots.push_back(AbsoluteRoot(r));
  WalkOptions walk = c.Walk;
  Tally tally;
  Writer writer(cat, c.Quiet, tally, c.Batch);
  std::set<std::string> seen;
  int status = 0;

  // What the walk finds, handed on: false stops the walk.
  const auto walkAll = [&](const std::function<bool(FileRecord, bool)>& hand) {
    FileWalk w(roots, walk);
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
        status = 2;
        for (const auto& [path, k] : known)
          if (Below(path, e.Path)) seen.insert(path);
        seen.insert(e.Path);
        FileRecord f;
        f.Path = e.Path;
        f.ListedWith = settings;
        f.Error = e.Path + ": " + e.Message;
        if (!hand(std::move(f), true)) break;
        continue;
      }
      ++tally.Files;
      // Roots may overlap, so the walk can give a file twice.
      const bool replace = !seen.insert(e.Path).second || known.count(e.Path);
      FileRecord f;
      f.Path = e.Path;
      f.ListedWith = settings;
      if (const std::optional<Stamp> s = StatFile(e.Path)) {
        f.Size = s->Size;
        f.MtimeNs = s->MtimeNs;
        const auto k = known.find(e.Path);
        if (k != known.end() && !k->second.Error && k->second.Size == s->Size &&
            k->second.MtimeNs == s->MtimeNs && k->second.ListedWith == settings) {
          ++tally.Unchanged;
          continue;
        }
      } else {
        f.Error = e.Path + ": " + std::strerror(errno);
      }
      if (!hand(std::move(f), replace)) break;
    }
  };

  // This thread walks; `jobs` threads list; one writes. The first failure of
  // the writer (a full disk) stops the others and is reported. Where no
  // thread can be started (a thread or memory limit), this thread does all
  // three, a file at a time.
  InWalkOrder pipe;
  std::exception_ptr failed;
  std::vector<std::thread> threads;
  const auto join = [&] {
    for (std::thread& t : threads) t.join();
    threads.clear();
  };
  bool threaded = true;
  try {
    for (unsigned t = 0; t < std::max(1u, jobs); ++t)
      threads.emplace_back([&pipe, &module, &listing_options] {
        while (auto job = pipe.Take()) {
          auto& run = job->second;
          size_t kept = 0;
          for (size_t i = 0; i < run.size(); ++i)
            if (!Stopping() && ListOne(module, run[i].Record, listing_options)) {
              if (kept != i) run[kept] = std::move(run[i]);
              ++kept;
            }
          run.resize(kept);
          pipe.Listed(job->first, std::move(run));
        }
      });
  } catch (const std::system_error&) {
    threaded = !threads.empty();
  }
  if (threaded) {
    try {
      threads.emplace_back([&] {
        try {
          bool timedOut = false;
          for (;;) {
            std::optional<InWalkOrder::Run> run = pipe.Next(writer.Due(), timedOut);
            // A stopped run writes no more: what is committed stays, whole.
            if (Stopping()) {
              pipe.Stop();
              break;
            }
            if (run) {
              for (const InWalkOrder::Entry& e : *run) writer.Add(e.Record, e.Replace);
            } else if (timedOut) {
              writer.Commit();
            } else {
              break;
            }
          }
          writer.Commit();
        } catch (...) {
          failed = std::current_exception();
          pipe.Stop();
        }
      });
    } catch (const std::system_error&) {
      threaded = false;
    }
  }
  if (!threaded) {
    pipe.Stop();
    join();
    walkAll([&](FileRecord f, bool replace) {
      if (Stopping()) return false;
      if (ListOne(module, f, listing_options)) writer.Add(f, replace);
      if (const auto due = writer.Due(); due && std::chrono::steady_clock::now() >= *due) writer.Commit();
      return !Stopping();
    });
    writer.Commit();
  } else {
    try {
      walkAll([&](FileRecord f, bool replace) { return pipe.Hand(std::move(f), replace); });
    } catch (...) {
      pipe.Stop();
      join();
      throw;
    }
    pipe.EndOfWalk();
    join();
    if (failed) std::rethrow_exception(failed);
  }
  if (tally.Errors) status = 2;
  if (Stopping()) return Stopped(tally, c.Quiet, status);

  // Files below the roots that the walk no longer found leave the catalogue.
  std::vector<std::string> gone;
  for (const auto& entry : known) {
    const std::string& path = entry.first;
    if (!seen.count(path) &&
        std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return Below(path, r); }))
      gone.push_back(path);
  }
  if (!gone.empty()) {
    cat.Begin();
    for (const std::string& p : gone) cat.Remove(p);
    cat.Commit();
  }
  writer.Finish();
  tally.Removed = gone.size();
  PrintTally(tally, c.Quiet);
  return gLeftOut ? std::max(status, int(kOutOfResources)) : status;
}

// --from-jsonl: the partitions of a cluster scan (or `list --jsonl` lines),
// one object per archive or file.
int RunFromJsonl(const CatalogueCommands& c) {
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

// Columns of text as a terminal shows it: one per code point.
size_t Columns(const std::string& s) {
  size_t n = 0;
  for (const char ch : s) n += (u8(ch) & 0xC0) != 0x80;
  return n;
}

bool IsIsoPrefix(const std::string& s) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  if (s.empty() || s.size() > 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char want = kShape[i];
    if (want == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != want && !(want == 'T' && s[i] == ' '))
      return false;
  }
  return s.size() == 4 || s.size() == 7 || s.size() == 10 || s.size() >= 13;
}

void WriteFindItem(JsonWriter& w, const FindRow& r) {
  w.StartObject();
  w.Key("file");
  WriteString(w, r.Path);
  if (!r.Member.empty()) WriteMember(w, MemberFromText(r.Member));
  w.Key("offset");
  w.Uint64(r.Offset);
  w.Key("format");
  WriteString(w, r.Format);
  w.Key("result");
  WriteString(w, r.Result);
  w.Key("name");
  if (r.HasName) WriteString(w, r.Name);
  else w.Null();
  w.Key("path");
  if (r.HasName) WriteString(w, r.ItemPath);
  else w.Null();
  w.Key("name_hex");
  WriteString(w, Hex(r.NameBytes));
  w.Key("size");
  w.Uint(r.Size);
  w.Key("packed");
  w.Uint(r.Packed);
  w.Key("dos_datetime");
  w.Uint(r.DosDateTime);
  w.Key("datetime");
  if (r.DateTime.empty()) w.Null();
  else w.String(r.DateTime.c_str());
  w.Key("attr");
  w.Uint(r.Attr);
  if (r.Encrypted) {
    w.Key("encrypted");
    w.Bool(true);
  }
  w.EndObject();
}

int RunFind(const CatalogueCommands& c) {
  FindQuery q = c.Query;
  for (std::string* d : {&q.Before, &q.After}) {
    if (d->empty()) continue;
    if (!IsIsoPrefix(*d)) {
      std::fprintf(stderr, "basefmt: '%s' is no date (YYYY, YYYY-MM, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)\n",
                   EscapeForTerminal(*d).c_str());
      return kUsageError;
    }
    if (d->size() > 10) (*d)[10] = 'T';
  }
  if (access(c.FindDb.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "basefmt: %s: no such catalogue\n", EscapeForTerminal(c.FindDb).c_str());
    return 2;
  }
  Catalogue cat(c.FindDb, true);
  uint64_t matches = 0;
  std::set<std::pair<std::string, uint64_t>> archives;
  if (c.Json || c.Jsonl) {
    JsonStream js(stdout);
    if (c.Json) {
      js.w().StartObject();
      js.w().Key("items");
      js.w().StartArray();
    }
    cat.Find(q, [&](const FindRow& r) {
      ++matches;
      archives.insert({r.Path, r.Offset});
      WriteFindItem(js.w(), r);
      if (c.Jsonl) {
        js.Newline();
        js.Reset();
      } else {
        js.FlushIfLarge();
      }
    });
    if (c.Json) {
      js.w().EndArray();
      js.w().EndObject();
      js.Newline();
    }
  } else if (c.Csv) {
    std::string out = CsvHeader();
    cat.Find(q, [&](const FindRow& r) {
      ++matches;
      archives.insert({r.Path, r.Offset});
      const std::string member = MemberJoined(r.Member);
      const CsvArchive a{r.Path, member, r.Format, r.Offset, r.Result};
      const CsvItem it{r.HasName, r.Name,   r.ItemPath, r.NameBytes, r.Size,
                       r.Packed,  r.DosDateTime, r.Attr, r.Encrypted};
      AppendCsvRow(out, a, &it, c.CsvRaw);
      if (out.size() >= 1 << 16) {
        WriteOut(out.data(), out.size());
        out.clear();
      }
    });
    WriteOut(out.data(), out.size());
  } else {
    // The archive column is as wide as its widest entry.
    struct Line {
      std::string Archive, Rest;
    };
    std::vector<Line> lines;
    size_t width = 7;
    cat.Find(q, [&](const FindRow& r) {
      ++matches;
      archives.insert({r.Path, r.Offset});
      Line l;
      // The archive as `list` heads it, the item by its decoded path.
      l.Archive = r.Member.empty() ? EscapeForTerminal(r.Path) : ShownPath(r.Path, MemberFromText(r.Member));
      width = std::max(width, Columns(l.Archive));
      char head[64];
      std::snprintf(head, sizeof head, "%10" PRIu64 "  %-6s %-19s %10u  ", r.Offset, r.Format.c_str(),
                    r.DateTime.empty() ? "-" : std::string(r.DateTime).replace(10, 1, " ").c_str(),
                    r.Size);
      l.Rest = head + (r.HasName ? EscapeForTerminal(r.ItemPath) : std::string("(no name)"));
      lines.push_back(std::move(l));
    });
    std::string out;
    if (!lines.empty()) {
      char head[96];
      std::snprintf(head, sizeof head, "  %10s  %-6s %-19s %10s  Path\n", "Offset", "Format", "Date",
                    "Size");
      out += "Archive" + std::string(width - 7, ' ') + head;
    }
    for (const Line& l : lines) {
      out += l.Archive;
      out.append(width - Columns(l.Archive), ' ');
      out += "  " + l.Rest + "\n";
      if (out.size() >= 1 << 16) {
        WriteOut(out.data(), out.size());
        out.clear();
      }
    }
    WriteOut(out.data(), out.size());
    if (!c.Quiet)
      std::fprintf(stderr, "basefmt: %" PRIu64 " item%s in %zu archive%s\n", matches,
                   matches == 1 ? "" : "s", archives.size(), archives.size() == 1 ? "" : "s");
  }
  FlushOut();
  return matches ? 0 : 1;
}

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

std::shared_ptr<CatalogueCommands> AddCatalogueCommands(CLI::App& app) {
  auto c = std::make_shared<CatalogueCommands>();
  CLI::App* index = c->Index = app.add_subcommand(
      "index", "catalogue a collection in an SQLite file (again: only what changed)");
  index->add_option("roots", c->Roots, "files and folders to catalogue (folders with -r)")
      ->type_name("ROOT");
  index->add_option("--db", c->Db, "the catalogue file (made when missing)")
      ->required()
      ->type_name("FILE");
  AddWalkOptions(index, c->Walk, "catalogue");
  AddJobsOption(index, c->Jobs);
  index->add_flag("--scan", c->Scan, "find archives anywhere inside the files, as scan does");
  AddCharsetOptions(index, c->Charset);
  AddIntoOptions(index, c->Into, c->Limits);
  AddRawImageOption(index, c->RawImage);
  index->add_option("--from-jsonl", c->FromJsonl,
                    "load the part-*.jsonl files a cluster scan wrote to this folder (or "
                    "list --jsonl output) instead of walking")
      ->type_name("DIR");
  index->add_option("--batch", c->Batch,
                    "files written per transaction (default: as many as about a second holds; "
                    "fewer when they hold over 250,000 items)")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  index->add_flag("-q,--quiet", c->Quiet, "no summary on standard error");

  CLI::App* find = c->Find = app.add_subcommand("find", "which archives of a catalogue hold matching items");
  find->add_option("pattern", c->Query.Pattern,
                   "glob on item names (letter case ignored): on the last part of the name, or "
                   "on the whole name when it holds a /")
      ->required()
      ->type_name("PATTERN");
  find->add_option("--db", c->FindDb, "the catalogue file")->required()->type_name("FILE");
  find->add_flag("--fts", c->Query.Fts, "PATTERN is a full-text query (SQLite FTS5) on the names");
  find->add_flag("--json", c->Json, "print one JSON document");
  find->add_flag("--jsonl", c->Jsonl, "print one JSON object per item and line");
  find->add_flag("--csv", c->Csv, "print CSV (RFC 4180) with a header row");
  find->add_flag("--csv-raw", c->CsvRaw,
                 "with --csv, write cells as they are: no ' before a cell starting with = + - @ "
                 "or a tab, which spreadsheets would run as a formula");
  find->add_option("--format", c->Query.Format, "only archives of this format")->type_name("TAG");
  find->add_flag("--damaged", c->Query.Damaged, "only archives whose walk broke or did not end");
  find->add_option("--before", c->Query.Before, "only items dated before DATE (YYYY[-MM[-DD]])")
      ->type_name("DATE");
  find->add_option("--after", c->Query.After, "only items dated on or after DATE")->type_name("DATE");
  find->add_flag("-q,--quiet", c->Quiet, "no count on standard error");

  CLI::App* report = c->Report = app.add_subcommand(
      "report", "write one HTML page that shows a catalogue at a glance");
  report->add_option("--db", c->ReportDb, "the catalogue file")->required()->type_name("FILE");
  report->add_option("-o,--output", c->ReportOut,
                     "the HTML file to write (- for standard output); a file there is replaced "
                     "whole, a device or FIFO written to")
      ->required()
      ->type_name("FILE");
  report->add_option("--max-items", c->ReportItems,
                     "items the page carries at most (default 200000); it says when it shows a part")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");

  return c;
}

std::optional<int> RunCatalogueCommand(const CatalogueCommands& c, const Module& module) {
  try {
    if (c.Index->parsed()) {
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
        CatalogueCommands files = c;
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
    if (c.Find->parsed()) {
      if (c.Json + c.Jsonl + c.Csv > 1) {
        std::fprintf(stderr, "basefmt: --json, --jsonl and --csv exclude each other; give one\n");
        return kUsageError;
      }
      if (c.CsvRaw && !c.Csv) {
        std::fprintf(stderr, "basefmt: --csv-raw goes with --csv\n");
        return kUsageError;
      }
      return RunFind(c);
    }
    if (c.Report->parsed()) {
      if (access(c.ReportDb.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "basefmt: %s: no such catalogue\n", EscapeForTerminal(c.ReportDb).c_str());
        return 2;
      }
      ReportOptions o;
      o.Db = c.ReportDb;
      o.Output = c.ReportOut;
      o.MaxItems = c.ReportItems;
      return WriteReport(o);
    }
  } catch (const CatalogueError& e) {
    std::fprintf(stderr, "basefmt: %s\n", EscapeForTerminal(e.what()).c_str());
    return 2;
  }
  return std::nullopt;
}

}  // namespace bfcli
