// The Windows test host: loads base.fmt with LoadLibrary, as the host
// program does, and lists archives through it, printing the JSON that
// `basefmt list --json` prints. It hands over the services record laid out
// by byte offsets and reads each descriptor by byte offsets, so a packing
// mistake in the shared record declarations cannot hide on both sides.
//
//   winhost formats                    descriptors as `basefmt formats --json`
//   winhost list [opts] FILE...        as `basefmt list --json [opts] FILE...`
//   winhost batch LISTFILE             one `list` per line (tab-separated args),
//                                      one JSON document per output line
//   winhost reregister                 a second startup table: first stays
//   winhost failalloc|failfree [opts] FILE   MemAlloc nil / MemFree failing
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/json.h"
#include "host/memory.h"

using namespace bfhost;

namespace {

u8 gRecord[352];  // the services record as the host lays it out

template <typename F>
void Put(u32 offset, F fn) {
  const u32 v = u32(reinterpret_cast<uintptr_t>(fn));
  std::memcpy(gRecord + offset, &v, 4);
}

const tStartupInfo* LayByOffsets(const tStartupInfo& s) {
  std::memset(gRecord, 0, sizeof gRecord);
  const u16 size = 352;
  std::memcpy(gRecord, &size, 2);
  Put(2, s.GetPathDelimiter);
  Put(10, s.ReadBlock);
  Put(18, s.ReadLine);
  Put(38, s.IoStatus);
  Put(42, s.GetFileSize);
  Put(46, s.GetFilePos);
  Put(54, s.SeekTo);
  Put(58, s.AtEof);
  Put(62, s.FindBytes);
  Put(66, s.RegisterFormat);
  return reinterpret_cast<const tStartupInfo*>(gRecord);
}

ModuleApi Load() {
  HMODULE dll = LoadLibraryA("base.fmt");
  if (!dll) {
    std::fprintf(stderr, "winhost: cannot load base.fmt (error %lu)\n", GetLastError());
    std::exit(3);
  }
  const auto get = [&](const char* name) {
    FARPROC p = GetProcAddress(dll, name);
    if (!p) {
      std::fprintf(stderr, "winhost: base.fmt does not export %s\n", name);
      std::exit(3);
    }
    return p;
  };
  ModuleApi api;
  api.SetMemoryManager = reinterpret_cast<decltype(api.SetMemoryManager)>(get("tAPISetMemoryManager"));
  api.SetStartupInfo = reinterpret_cast<decltype(api.SetStartupInfo)>(get("tAPISetStartupInfo"));
  api.GetFMTVersion = reinterpret_cast<decltype(api.GetFMTVersion)>(get("tAPIGetFMTVersion"));
  api.GetSign = reinterpret_cast<decltype(api.GetSign)>(get("tAPIGetSign"));
  return api;
}

const char* const kFieldNames[28] = {
    "ModuleName",   "Tag",          "Description",    "Packer",         "Unpacker",
    "ExtractCmd",   "ExtractPathsCmd", "AddCmd",      "MoveCmd",        "DeleteCmd",
    "PasswordSwitch", "TestCmd",    "RecurseSwitch",  "PathsSwitch",    "NoPromptSwitch",
    "RecoverySwitch", "SfxSwitch",  "SolidSwitch",    "ListCmd",        "ExtraSwitch",
    "Level0Switch", "Level1Switch", "Level2Switch",   "Level3Switch",   "Level4Switch",
    "Level5Switch", "ListFileChar", "OptionChar"};

int Formats(const Module& m) {
  JsonStream js(stdout);
  JsonWriter& w = js.w();
  w.StartArray();
  for (const Format& f : m.formats()) {
    const u8* raw = reinterpret_cast<const u8*>(f.Info);
    w.StartObject();
    for (u32 i = 0; i < 28; ++i) {
      u32 p;
      std::memcpy(&p, raw + 4 * i, 4);
      w.Key(kFieldNames[i]);
      if (p) WriteString(w, reinterpret_cast<const char*>(uintptr_t(p)));
      else w.Null();
    }
    u32 flags;
    std::memcpy(&flags, raw + 113, 4);
    w.Key("ModeByte");
    w.Uint(raw[112]);
    w.Key("Flags");
    w.Uint(flags);
    w.EndObject();
  }
  w.EndArray();
  js.Newline();
  return 0;
}

// Parses `list` options; returns the files.
std::vector<std::string> ParseList(const Module& m, const std::vector<std::string>& args,
                                   ListRequest& base) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--json") continue;
    if (a == "--format" && more) {
      base.Only = m.find(args[++i]);
    } else if (a == "--offset" && more) {
      base.Offset = std::stoi(args[++i]);
    } else if (a == "--delimiter" && more) {
      base.Delimiter = args[++i][0];
    } else if (a == "--listing" && more) {
      base.Listing = FileData::FromPath(args[++i]);
    } else {
      files.push_back(a);
    }
  }
  return files;
}

// The DLL's readers at the offset asked, as one JSON document: the
// native lister's objects for the same files with --no-sfx.
// What happened to one file of a listing.
struct FileReport {
  std::string File;
  ListResult Result;  // Fmt null and Error set when the file could not be read
  std::string Error;
};

// Lists the files as one JSON document {"charset":"auto","archives":[…]}
// on `out`, streaming each item as it comes; `report` hears of every file.
void ListJsonDocument(const Module& module, const std::vector<std::string>& files,
                      const ListRequest& base, std::FILE* out,
                      const std::function<void(const FileReport&)>& report,
                      const CharsetChoice& charset = {});

void ListJsonDocument(const Module& module, const std::vector<std::string>& files,
                      const ListRequest& base, std::FILE* out,
                      const std::function<void(const FileReport&)>& report,
                      const CharsetChoice& charset) {
  JsonStream js(out);
  JsonWriter& w = js.w();
  w.StartObject();
  w.Key("charset");
  w.String(charset.Name());
  w.Key("archives");
  w.StartArray();
  for (const std::string& file : files) {
    FileReport rep;
    rep.File = file;
    ListRequest req = base;
    req.FileName = file;
    try {
      req.Archive = FileData::FromPath(file);
    } catch (const OpenError& e) {
      rep.Error = e.what();
      WriteArchiveError(w, file, rep.Error);
      if (report) report(rep);
      continue;
    }
    std::optional<ArchiveNames> names;
    ListCallbacks cb;
    cb.Detected = [&](const ListResult& r) {
      WriteArchiveHead(w, file, r, req.Offset);
      names.emplace(charset, req.Delimiter, r.Fmt, [&, fmt = r.Fmt] {
        ListRequest again = req;
        again.Only = fmt;
        return EveryNameUtf8(module, again);
      });
    };
    cb.OnItem = [&](const Item& it) {
      WriteItem(w, it, *names);
      js.FlushIfLarge();
    };
    rep.Result = ListArchive(module, req, cb);
    if (req.Archive->Changed()) rep.Error = ChangedWhileRead(file);
    WriteArchiveTail(w, rep.Result, *names, rep.Error);
    if (report) report(rep);
  }
  w.EndArray();
  w.EndObject();
  js.Newline();
}


int List(const Module& m, const std::vector<std::string>& args) {
  ListRequest base;
  const auto files = ParseList(m, args, base);
  int code = 0;
  ListJsonDocument(m, files, base, stdout, [&](const FileReport& rep) {
    if (LiveBlocks() != 0) {
      std::fprintf(stderr, "winhost: %s: %lld blocks left allocated\n", rep.File.c_str(),
                   (long long)LiveBlocks());
      code = 4;
    }
  });
  std::fflush(stdout);
  return code;
}

int Batch(const Module& m, const std::string& listFile) {
  std::ifstream in(listFile);
  int code = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      args.push_back(line.substr(start, tab - start));
    args.push_back(line.substr(start));
    code = std::max(code, List(m, args));
  }
  return code;
}

i32 BF_CALL MustNotBeCalled(i32, CloseFn, GetItemFn, DetectFn, tFormatInfo*) {
  std::fprintf(stderr, "winhost: the second table's RegisterFormat was called\n");
  std::exit(5);
}

int Reregister(const Module& m) {
  u8 other[352] = {};
  const auto fn = MustNotBeCalled;
  std::memcpy(other + 66, &fn, 4);
  const auto again = m.RegisterAgain(*reinterpret_cast<const tStartupInfo*>(other),
                                     [](size_t i) { return i == 25 ? 1 : 0; });
  std::printf("{\"first\":%d,\"again\":%u,\"result\":%d}\n", m.startupResult(),
              unsigned(again.infos.size()), again.result);
  return 0;
}

void* BF_CALL NilAlloc(u32) { return nullptr; }
i32 BF_CALL OkFree(void* p) {
  std::free(p);
  return 0;
}
void* BF_CALL OkAlloc(u32 n) { return std::malloc(n); }
i32 BF_CALL FailFree(void*) { return 1; }

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as the native lister
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "usage: winhost formats|list|batch|reregister|failalloc|failfree ...\n");
    return 2;
  }
  const ModuleApi api = Load();
  const Module module(api, LayByOffsets);
  const std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd == "formats") return Formats(module);
  if (cmd == "list") return List(module, args);
  if (cmd == "batch" && !args.empty()) return Batch(module, args[0]);
  if (cmd == "reregister") return Reregister(module);
  if (cmd == "failalloc" || cmd == "failfree") {
    static const tMemoryManager nilAlloc = {NilAlloc, OkFree, nullptr};
    static const tMemoryManager failFree = {OkAlloc, FailFree, nullptr};
    api.SetMemoryManager(cmd == "failalloc" ? &nilAlloc : &failFree);
    ListRequest base;
    const auto files = ParseList(module, args, base);
    ListJsonDocument(module, files, base, stdout, {});
    return 0;  // not reached when the module ends the process
  }
  std::fprintf(stderr, "winhost: unknown command %s\n", cmd.c_str());
  return 2;
}
