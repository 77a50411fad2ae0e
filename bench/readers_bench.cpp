// Per reader: the cost of one GetItem over an in-memory file, the same walk
// through the host's driver, and a plain pass over the same header bytes;
// and what probing one file that is no archive costs with every recogniser.
//
//   build/bench/basefmt_bench [--benchmark_filter=Reader/ZIP]
//
// Rows are named Reader/<TAG>[:<variant>], Driver/..., Plain/...; the
// ns_per_item counter is the figure to compare (bench/ratios.py tabulates
// reader ÷ plain).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/synth.h"
#include "frame/services.h"
#include "host/driver.h"
#include "host/files.h"
#include "host/json.h"
#include "host/memory.h"
#include "host/module.h"

namespace {

using bfbench::BenchFormat;
using bfbench::Synth;

std::string TagOf(const BenchFormat& f) {
  const std::string t = f.tag;
  return t.substr(0, t.find(':'));
}

// Each archive is made once and shared by the rows that need it.
const Synth& Archive(const BenchFormat& f) {
  static std::map<std::string, std::unique_ptr<Synth>> made;
  auto& slot = made[f.tag];
  if (!slot) slot = std::make_unique<Synth>(f.make(f.items));
  return *slot;
}

struct Loaded {
  const bfhost::Format* fmt = nullptr;
  std::shared_ptr<const bfhost::FileData> archive, listing;
};

// The archive and its format, or the reason the row is skipped.
bool Load(benchmark::State& state, const BenchFormat& f, Loaded& out) {
  const Synth& s = Archive(f);
  if (s.archive.empty()) {
    state.SkipWithError(s.note.c_str());
    return false;
  }
  out.fmt = bfhost::Module::Linked().find(TagOf(f));
  if (!out.fmt) {
    state.SkipWithError("no such format");
    return false;
  }
  out.archive = bfhost::FileData::FromBytes(s.archive);
  if (s.listing) out.listing = bfhost::FileData::FromBytes(*s.listing);
  return true;
}

void PerItem(benchmark::State& state, u32 items, const Synth& s) {
  state.SetItemsProcessed(int64_t(state.iterations()) * items);
  state.counters["items"] = items;
  state.counters["ns_per_item"] = benchmark::Counter(
      double(items) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
  // Header bytes per item: for listing-text formats the text's bytes.
  const double bytes = s.listing ? double(s.listing->size()) : double(s.archive.size());
  state.counters["bytes_per_item"] = items ? bytes / items : 0;
}

// Service calls a walk makes, counted by wrapping the module's copy of the
// services for one untimed walk.
struct Calls {
  u64 reads = 0, all = 0;
};
Calls gCalls;
tStartupInfo gSaved;
void BF_CALL CountRead(u32 n, void* b, u32 h) {
  ++gCalls.reads, ++gCalls.all;
  gSaved.ReadBlock(n, b, h);
}
void BF_CALL CountLine(u8* s, u32 h) {
  ++gCalls.reads, ++gCalls.all;
  gSaved.ReadLine(s, h);
}
i32 BF_CALL CountStatus(u32 h) { return ++gCalls.all, gSaved.IoStatus(h); }
u32 BF_CALL CountSize(u32 h) { return ++gCalls.all, gSaved.GetFileSize(h); }
u32 BF_CALL CountPos(u32 h) { return ++gCalls.all, gSaved.GetFilePos(h); }
void BF_CALL CountSeek(u32 p, u32 h) { ++gCalls.all, gSaved.SeekTo(p, h); }
i32 BF_CALL CountEof(u32 h) { return ++gCalls.all, gSaved.AtEof(h); }
i32 BF_CALL CountFind(u32 s, const void* p, u32 h) {
  return ++gCalls.all, gSaved.FindBytes(s, p, h);
}
char BF_CALL CountDelimiter() { return ++gCalls.all, gSaved.GetPathDelimiter(); }

struct CountingServices {
  CountingServices() {
    gSaved = bf::gServices;
    gCalls = {};
    bf::gServices.ReadBlock = CountRead;
    bf::gServices.ReadLine = CountLine;
    bf::gServices.IoStatus = CountStatus;
    bf::gServices.GetFileSize = CountSize;
    bf::gServices.GetFilePos = CountPos;
    bf::gServices.SeekTo = CountSeek;
    bf::gServices.AtEof = CountEof;
    bf::gServices.FindBytes = CountFind;
    bf::gServices.GetPathDelimiter = CountDelimiter;
  }
  ~CountingServices() { bf::gServices = gSaved; }
};

// Detect, GetItem until the walk ends, Close: the reader and the host's
// services alone, each Name released as the host does.
void Reader(benchmark::State& state, const BenchFormat& f) {
  Loaded l;
  if (!Load(state, f, l)) return;
  const Synth& s = Archive(f);
  u32 items = 0;
  i32 last = 0;
  for (auto _ : state) {
    bfhost::Handle archive(l.archive);
    std::unique_ptr<bfhost::Handle> listing;
    if (l.listing) listing = std::make_unique<bfhost::Handle>(l.listing);
    const u32 itemHandle = listing ? listing->id() : archive.id();
    void* st = nullptr;
    if (l.fmt->Detect(&st, s.fileName.c_str(), 0, archive.id()) != 1) {
      l.fmt->Close(&st);
      state.SkipWithError("not recognised (reader not written yet?)");
      return;
    }
    items = 0;
    for (;;) {
      tArcItem rec;
      std::memset(&rec, 0, sizeof rec);
      last = l.fmt->GetItem(st, &rec, itemHandle);
      bfhost::ReleaseBlock(rec.Name);
      if (last != ItemOk) break;
      ++items;
    }
    l.fmt->Close(&st);
  }
  if (last != NoMoreItems || items != s.items) {
    const std::string why = "listed " + std::to_string(items) + " of " +
                            std::to_string(s.items) + " items, last result " +
                            std::to_string(last);
    state.SkipWithError(why.c_str());
    return;
  }
  PerItem(state, items, s);
  // One more walk with the calls counted.
  {
    CountingServices counting;
    bfhost::Handle archive(l.archive);
    std::unique_ptr<bfhost::Handle> listing;
    if (l.listing) listing = std::make_unique<bfhost::Handle>(l.listing);
    void* st = nullptr;
    l.fmt->Detect(&st, s.fileName.c_str(), 0, archive.id());
    gCalls = {};  // GetItem's calls alone
    for (;;) {
      tArcItem rec;
      std::memset(&rec, 0, sizeof rec);
      const i32 r = l.fmt->GetItem(st, &rec, listing ? listing->id() : archive.id());
      bfhost::ReleaseBlock(rec.Name);
      if (r != ItemOk) break;
    }
    l.fmt->Close(&st);
  }
  state.counters["reads_per_item"] = double(gCalls.reads) / items;
  state.counters["calls_per_item"] = double(gCalls.all) / items;
}

// The driver's request for the loaded archive, as the lister makes it.
bfhost::ListRequest Request(const Synth& s, const Loaded& l) {
  bfhost::ListRequest req;
  req.FileName = s.fileName;
  req.Archive = l.archive;
  req.Listing = l.listing;
  req.Only = l.fmt;
  return req;
}

// False, with the row skipped, when the walk did not list every item.
bool ListedAll(benchmark::State& state, const bfhost::ListResult& r, const Synth& s) {
  if (r.Result == bfhost::Outcome::NoMoreItems && r.Items == s.items) return true;
  state.SkipWithError("the walk did not list every item");
  return false;
}

// The same walk through the host's driver (items turned into host records).
void Driver(benchmark::State& state, const BenchFormat& f) {
  Loaded l;
  if (!Load(state, f, l)) return;
  const Synth& s = Archive(f);
  const bfhost::ListRequest req = Request(s, l);
  bfhost::ListCallbacks cb;
  u64 names = 0;
  cb.OnItem = [&](const bfhost::Item& it) { names += it.Name.size(); };
  bfhost::ListResult r;
  for (auto _ : state) {
    r = bfhost::ListArchive(bfhost::Module::Linked(), req, cb);
    benchmark::DoNotOptimize(names);
  }
  if (!ListedAll(state, r, s)) return;
  PerItem(state, s.items, s);
}

// The walk through the driver with every item written as `list --json`
// writes it (to a buffer that is emptied now and then, as the lister does).
void Json(benchmark::State& state, const BenchFormat& f) {
  Loaded l;
  if (!Load(state, f, l)) return;
  const Synth& s = Archive(f);
  const bfhost::ListRequest req = Request(s, l);
  rapidjson::StringBuffer buffer;
  bfhost::JsonWriter w(buffer);
  bfhost::ListCallbacks cb;
  cb.OnItem = [&](const bfhost::Item& it) {
    bfhost::WriteItem(w, it);
    if (buffer.GetSize() >= 1 << 16) buffer.Clear();  // the writer keeps its place
  };
  bfhost::ListResult r;
  for (auto _ : state) {
    w.Reset(buffer);
    buffer.Clear();
    w.StartArray();
    r = bfhost::ListArchive(bfhost::Module::Linked(), req, cb);
    w.EndArray();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  if (!ListedAll(state, r, s)) return;
  PerItem(state, s.items, s);
}

// The JSON item writer alone, in process: the items of one walk written as
// `list --json` writes them (names of the archive's charset, path,
// encrypted), the buffer emptied now and then. Held to 100 ns an item.
void Writer(benchmark::State& state, const BenchFormat& f) {
  Loaded l;
  if (!Load(state, f, l)) return;
  const Synth& s = Archive(f);
  const bfhost::ListRequest req = Request(s, l);
  std::vector<bfhost::Item> items;
  bfhost::ListCallbacks cb;
  cb.OnItem = [&](const bfhost::Item& it) { items.push_back(it); };
  const bfhost::ListResult r = bfhost::ListArchive(bfhost::Module::Linked(), req, cb);
  if (!ListedAll(state, r, s)) return;
  rapidjson::StringBuffer buffer;
  bfhost::JsonWriter w(buffer);
  for (auto _ : state) {
    bfhost::ArchiveNames names(bfhost::CharsetChoice{}, '/', r.Fmt);
    buffer.Clear();
    w.Reset(buffer);
    w.StartArray();
    for (const bfhost::Item& it : items) {
      bfhost::WriteItem(w, it, names);
      if (buffer.GetSize() >= 1 << 16) {
        benchmark::DoNotOptimize(buffer.GetString());
        buffer.Clear();  // the writer keeps its place in the array
      }
    }
    w.EndArray();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  PerItem(state, s.items, s);
}

// A C++ loop over the same bytes that reads only what an item needs.
void Plain(benchmark::State& state, const BenchFormat& f) {
  const Synth& s = Archive(f);
  if (s.archive.empty()) {
    state.SkipWithError(s.note.c_str());
    return;
  }
  u32 items = 0;
  for (auto _ : state) {
    u64 sink = 0;
    items = f.plain(s, sink);
    benchmark::DoNotOptimize(sink);
  }
  if (items != s.items) {
    state.SkipWithError("the plain pass counted another number of items");
    return;
  }
  PerItem(state, items, s);
}

// What any reader pays per item through this interface, whatever its
// format: one header read with its status, the position and a seek, and
// one name text allocated and released. Rows are per "item" of 30 bytes.
void Floor(benchmark::State& state) {
  bfhost::Module::Linked();  // the services are set up with the module
  constexpr u32 kItems = 100000, kHead = 30;
  const auto file = bfhost::FileData::FromBytes(std::vector<u8>(kItems * kHead, 0x41));
  for (auto _ : state) {
    bfhost::Handle h(file);
    for (u32 i = 0; i < kItems; ++i) {
      const u32 here = bf::GetFilePos(h.id());
      u8 head[kHead];
      bf::ReadBlock(kHead, head, h.id());
      if (bf::IoStatus(h.id()) != 0) break;
      char* name = static_cast<char*>(bf::MemAlloc(16));
      name[0] = char(head[0]);
      benchmark::DoNotOptimize(name);
      bfhost::ReleaseBlock(name);
      bf::SeekTo(here + kHead, h.id());
    }
  }
  Synth s;
  s.archive.resize(kItems * kHead);
  PerItem(state, kItems, s);
}

// 64 KiB of text that no recogniser takes.
std::shared_ptr<const bfhost::FileData> TextFile() {
  static const auto text = [] {
    std::string t;
    while (t.size() < 65536)
      t += "The quick brown fox jumps over the lazy dog; ";
    t.resize(65536);
    return bfhost::FileData::FromBytes(std::vector<u8>(t.begin(), t.end()));
  }();
  return text;
}

// The driver's detection over all the recognisers, as `basefmt list` does
// for a file that is no archive.
void ProbeAll(benchmark::State& state) {
  bfhost::ListRequest req;
  req.FileName = "README.TXT";
  req.Archive = TextFile();
  for (auto _ : state) {
    const bfhost::ListResult r = bfhost::DetectArchive(bfhost::Module::Linked(), req);
    if (r.Fmt) {
      state.SkipWithError(("the text was taken for " + r.Fmt->Tag).c_str());
      return;
    }
  }
  state.counters["recognisers"] = double(bfhost::Module::Linked().formats().size());
}

// One recogniser's Detect and Close on the text, to find the costly ones.
void ProbeOne(benchmark::State& state, const bfhost::Format* f) {
  bfhost::Handle h(TextFile());
  for (auto _ : state) {
    void* st = nullptr;
    benchmark::DoNotOptimize(f->Detect(&st, "README.TXT", 0, h.id()));
    f->Close(&st);
  }
}

// The formats registered in the table's order, so adding a row adds a
// benchmark.
void RegisterAll() {
  for (const BenchFormat& f : bfbench::Formats()) {
    benchmark::RegisterBenchmark(("Reader/" + std::string(f.tag)).c_str(), Reader, f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Driver/" + std::string(f.tag)).c_str(), Driver, f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Json/" + std::string(f.tag)).c_str(), Json, f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Plain/" + std::string(f.tag)).c_str(), Plain, f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Writer/" + std::string(f.tag)).c_str(), Writer, f)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Reader/floor", Floor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Probe/all", ProbeAll)->Unit(benchmark::kMicrosecond);
  for (const bfhost::Format& f : bfhost::Module::Linked().formats())
    benchmark::RegisterBenchmark(("Probe/" + f.Tag).c_str(), ProbeOne, &f)
        ->Unit(benchmark::kNanosecond);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
