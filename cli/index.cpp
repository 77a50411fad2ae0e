#include "cli/index.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "cli/csv.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "host/catalogue.h"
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
  unsigned Batch = 1000;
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

bool IsAscii(const std::string& s) {
  for (const char c : s)
    if (u8(c) >= 0x80) return false;
  return true;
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

// Lists the records that need it, `jobs` at a time.
int ListBatch(const Module& module, std::vector<FileRecord>& batch, unsigned jobs,
              const ListOptions& o) {
  std::atomic<size_t> next{0};
  std::atomic<int> status{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < batch.size();)
      if (batch[i].Error.empty()) {
        try {
          const int s = ListInto(module, batch[i], o);
          for (int was = status.load(); s > was && !status.compare_exchange_weak(was, s);) {
          }
        } catch (const std::exception& e) {
          batch[i].Archives.clear();
          batch[i].Error = e.what();
        }
      }
  };
  const unsigned n = std::min<unsigned>(jobs, unsigned(batch.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return status.load();
}

struct Tally {
  uint64_t Files = 0, Listed = 0, Unchanged = 0, Removed = 0, Archives = 0, Items = 0, Errors = 0;
};

// Writes batches, one transaction each, so a run stopped at any point leaves
// every file either as it was or as this run listed it. Commits were a fifth
// of a run at 256 files a batch and a tenth at 1000.
class Writer {
 public:
  static constexpr uint64_t kItemsPerTransaction = 250000;
  Writer(Catalogue& cat, bool quiet, Tally& tally) : cat_(cat), quiet_(quiet), tally_(tally) {}
  void Write(const std::vector<FileRecord>& batch) {
    if (batch.empty()) return;
    cat_.Begin();
    uint64_t items = 0;
    for (const FileRecord& f : batch) {
      // Large archives end a transaction early, so one stays a bounded size.
      if (items >= kItemsPerTransaction) {
        cat_.Commit();
        cat_.Begin();
        items = 0;
      }
      for (const ArchiveRecord& a : f.Archives) items += a.Items.size();
      cat_.Put(f);
      ++tally_.Listed;
      tally_.Archives += f.Archives.size();
      for (const ArchiveRecord& a : f.Archives) tally_.Items += a.Items.size();
      if (!f.Error.empty()) {
        ++tally_.Errors;
        if (!quiet_) std::fprintf(stderr, "basefmt: %s\n", EscapeForTerminal(f.Error).c_str());
      }
    }
    cat_.Commit();
  }

 private:
  Catalogue& cat_;
  bool quiet_;
  Tally& tally_;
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

int RunIndex(const CatalogueCommands& c, const Module& module) {
  const CharsetChoice choice = Choice(c);
  const std::string settings = Settings(choice, c.Scan, c.Into, c.RawImage);
  const ListOptions listing_options = IndexListing(c);
  int listed = 0;  // the status the files' listings came to, as list gives it
  Catalogue cat(c.Db);
  const std::map<std::string, KnownFile> known = cat.Known();
  const unsigned jobs = c.Jobs ? c.Jobs : UsableCores();
  const size_t batchSize = std::max(1u, c.Batch);

  std::vector<std::string> roots;
  for (const std::string& r : c.Roots) roots.push_back(AbsoluteRoot(r));
  WalkOptions walk = c.Walk;
  Tally tally;
  Writer writer(cat, c.Quiet, tally);
  std::set<std::string> seen;
  int status = 0;

  // Batch k is listed in the background while batch k-1 is written.
  std::vector<FileRecord> batch;
  std::future<std::vector<FileRecord>> listing;
  const auto handOn = [&] {
    if (listing.valid()) writer.Write(listing.get());
    listing = std::async(std::launch::async, [&module, jobs, &listing_ = listing_options,
                                              &status_ = listed, b = std::move(batch)]() mutable {
      status_ = std::max(status_, ListBatch(module, b, jobs, listing_));
      return std::move(b);
    });
    batch.clear();
  };

  FileWalk w(roots, walk);
  for (WalkEntry e; w.Next(e);) {
    if (e.What == WalkEntry::Kind::Skipped) continue;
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
      batch.push_back(std::move(f));
      if (batch.size() >= batchSize) handOn();
      continue;
    }
    ++tally.Files;
    seen.insert(e.Path);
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
    batch.push_back(std::move(f));
    if (batch.size() >= batchSize) handOn();
  }
  if (listing.valid()) writer.Write(listing.get());
  listed = std::max(listed, ListBatch(module, batch, jobs, listing_options));
  writer.Write(batch);
  // The status tells how the run went, not what the collection holds: a
  // damaged archive is recorded (and found by `find --damaged`) and does not
  // make a re-run that lists nothing new differ from the first run.
  (void)listed;
  if (tally.Errors) status = 2;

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
  tally.Removed = gone.size();
  PrintTally(tally, c.Quiet);
  return status;
}

// --from-jsonl: the partitions of a cluster scan (or `list --jsonl` lines),
// one object per archive or file.
Outcome OutcomeFromName(const rapidjson::Value& v) {
  if (!v.IsString()) return Outcome::NotRecognised;
  const std::string s = v.GetString();
  if (s == "NoMoreItems") return Outcome::NoMoreItems;
  if (s == "BadArchive") return Outcome::BadArchive;
  if (s == "Endless") return Outcome::Endless;
  return Outcome::NeedsListing;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  const auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(nib(hex[i]) << 4 | nib(hex[i + 1]));
  return out;
}

u32 U32Member(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  return m != o.MemberEnd() && m->value.IsUint() ? m->value.GetUint() : 0;
}

bool BoolMember(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  return m != o.MemberEnd() && m->value.IsBool() && m->value.GetBool();
}

std::string StringMember(const rapidjson::Value& o, const char* key) {
  const auto m = o.FindMember(key);
  return m != o.MemberEnd() && m->value.IsString()
             ? std::string(m->value.GetString(), m->value.GetStringLength())
             : std::string();
}

int RunFromJsonl(const CatalogueCommands& c) {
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
  Writer writer(cat, c.Quiet, tally);
  std::vector<FileRecord> batch;
  int status = 0;
  for (const std::string& part : parts) {
    std::ifstream in(part, std::ios::binary);
    size_t lineNo = 0;
    for (std::string line; std::getline(in, line);) {
      ++lineNo;
      if (line.empty()) continue;
      rapidjson::Document d;
      d.Parse(line.c_str(), line.size());
      // A folder not walked again (the cluster's lines carry "skipped": null elsewhere).
      if (d.IsObject() && d.HasMember("skipped") && !d["skipped"].IsNull()) continue;
      if (d.HasParseError() || !d.IsObject() || !d.HasMember("file") || !d["file"].IsString()) {
        if (d.IsObject() && d.HasMember("summary")) continue;
        std::fprintf(stderr, "basefmt: %s:%zu: not an archive object\n",
                     EscapeForTerminal(part).c_str(), lineNo);
        status = 2;
        continue;
      }
      const std::string file = d["file"].GetString();
      // `scan` writes one object per archive: a file's objects follow each other.
      if (batch.empty() || batch.back().Path != file) {
        if (batch.size() >= std::max(1u, c.Batch)) {
          writer.Write(batch);
          batch.clear();
        }
        FileRecord& f = batch.emplace_back();
        f.Path = file;
        f.ListedWith = settings;
        ++tally.Files;
        if (const std::optional<Stamp> s = StatFile(file)) {
          f.Size = s->Size;
          f.MtimeNs = s->MtimeNs;
        }
      }
      FileRecord& f = batch.back();
      if (d.HasMember("error") && d["error"].IsString()) {
        f.Error = d["error"].GetString();
        continue;
      }
      if (!d.HasMember("format") || !d["format"].IsString()) continue;
      ArchiveRecord& a = f.Archives.emplace_back();
      a.Format = d["format"].GetString();
      a.Offset = d.HasMember("offset") && d["offset"].IsUint64() ? d["offset"].GetUint64() : 0;
      // The way inside containers: one name per level (`member_hex` holds
      // their exact bytes where one is not UTF-8); a plain text is one level.
      if (d.HasMember("member")) {
        const rapidjson::Value& m = d["member"];
        const rapidjson::Value* hex =
            d.HasMember("member_hex") && d["member_hex"].IsArray() ? &d["member_hex"] : nullptr;
        MemberPath levels;
        if (m.IsArray()) {
          for (rapidjson::SizeType k = 0; k < m.Size(); ++k) {
            if (hex && k < hex->Size() && (*hex)[k].IsString()) levels.push_back(Unhex((*hex)[k].GetString()));
            else if (m[k].IsString()) levels.emplace_back(m[k].GetString(), m[k].GetStringLength());
          }
        } else if (m.IsString()) {
          levels.emplace_back(m.GetString(), m.GetStringLength());
        }
        a.Member = MemberText(levels);
      }
      a.Result = d.HasMember("result") ? OutcomeFromName(d["result"]) : Outcome::NeedsListing;
      a.Charset = StringMember(d, "charset");
      if (a.Charset.empty()) a.Charset = choice.Charset.Name;
      if (d.HasMember("items") && d["items"].IsArray()) {
        for (const auto& o : d["items"].GetArray()) {
          if (!o.IsObject()) continue;
          ItemRecord r;
          Item& it = r.It;
          it.HasName = o.HasMember("name") && o["name"].IsString();
          it.Name = Unhex(StringMember(o, "name_hex"));
          it.Size = U32Member(o, "size");
          it.Packed = U32Member(o, "packed");
          it.DateTime = U32Member(o, "dos_datetime");
          it.Attr = u8(U32Member(o, "attr"));
          r.Text = StringMember(o, "name");
          r.Path = o.HasMember("path") ? StringMember(o, "path") : NormalisedPath(r.Text, it.Attr, '/');
          r.Encrypted = BoolMember(o, "encrypted");
          a.Items.push_back(std::move(r));
        }
      }
      a.ItemCount = a.Items.size();
    }
  }
  writer.Write(batch);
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
  index->add_option("--batch", c->Batch, "files written per transaction (default 1000; fewer when they hold over 250,000 items)")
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
