// basefmt: lists DOS-era archives through the base.fmt module.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/collect.h"
#include "cli/docs.h"
#include "cli/output.h"
#include "host/charset.h"
#include "host/descriptor.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/scan.h"
#include "host/text.h"

using namespace bfhost;
using namespace bfcli;

namespace {

// Exit status of `detect`: 0 all recognised, 1 a file not, 2 unreadable.
struct Status {
  int code = 0;
  void Raise(int c) { code = std::max(code, c); }
};

int RunDetect(const std::vector<std::string>& files, i32 offset) {
  const Module& module = Module::Linked();
  Status status;
  for (const std::string& file : files) {
    ListRequest req;
    req.FileName = file;
    req.Offset = offset;
    try {
      req.Archive = FileData::FromPath(file);
    } catch (const OpenError& e) {
      std::fprintf(stderr, "basefmt: %s\n", e.what());
      status.Raise(2);
      continue;
    }
    const ListResult r = DetectArchive(module, req);
    std::printf("%s: %s\n", EscapeForTerminal(file).c_str(), r.Fmt ? r.Fmt->Tag.c_str() : "-");
    if (!r.Fmt) status.Raise(1);
  }
  return status.code;
}

int RunFormats(bool json, bool verbose) {
  const Module& module = Module::Linked();
  if (json) {
    JsonStream js(stdout);
    JsonWriter& w = js.w();
    w.StartArray();
    for (const Format& f : module.formats()) {
      w.StartObject();
      for (const DescriptorField& fld : kDescriptorTextFields) {
        w.Key(fld.name);
        const char* text = f.Info->*fld.member;
        if (text) WriteString(w, text);
        else w.Null();
      }
      w.Key("ModeByte");
      w.Uint(f.Info->ModeByte);
      w.Key("Flags");
      w.Uint(f.Info->Flags);
      w.EndObject();
    }
    w.EndArray();
    js.Newline();
    return 0;
  }
  std::printf("%-4s %-48s %-14s %-14s %s\n", "Tag", "Description", "Packer", "Unpacker", "Flags");
  for (const Format& f : module.formats()) {
    std::printf("%-4s %-48s %-14s %-14s 0x%X\n", f.Info->Tag, f.Info->Description, f.Info->Packer,
                f.Info->Unpacker, f.Info->Flags);
    if (verbose) {
      for (const DescriptorField& fld : kDescriptorTextFields) {
        if (fld.member == &tFormatInfo::Tag || fld.member == &tFormatInfo::Description) continue;
        std::printf("     %-16s \"%s\"\n", fld.name, f.Info->*fld.member ? f.Info->*fld.member : "");
      }
      std::printf("     %-16s %u\n", "ModeByte", f.Info->ModeByte);
    }
  }
  return 0;
}

// Options of `list` and `scan`, as parsed.
struct CollectArgs {
  CollectOptions o;
  bool json = false, jsonl = false;
  std::string format, delimiter = "/", listing, charset;
  i32 offset = 0;
};

void AddCollectOptions(CLI::App* cmd, CollectArgs& a, bool list) {
  cmd->add_option("files", a.o.Files, list ? "archive files, or folders with -r" : "files to search, or folders with -r")
      ->required()
      ->type_name("FILE");
  cmd->add_flag("--json", a.json, "print one JSON document");
  cmd->add_flag("--jsonl", a.jsonl,
                "print one JSON object per archive and line, as soon as it is listed");
  cmd->add_option("--format", a.format,
                  list ? "try only the format with this tag" : "search only for this format")
      ->type_name("TAG");
  if (list)
    cmd->add_option("--offset", a.offset, "where the archive starts in the file")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N");
  cmd->add_option("--delimiter", a.delimiter, "path delimiter in item names (default /)")
      ->check([](const std::string& s) { return s.size() == 1 ? "" : "one character"; })
      ->type_name("C");
  if (list)
    cmd->add_option("--listing", a.listing,
                    "the archiver's listing text, for the formats that list from it (AIN, UC2)")
        ->type_name("FILE");
  cmd->add_option("--charset", a.charset,
                  "decode names with this code page in the table and the JSON name "
                  "(default: the table shows the bytes, JSON decodes CP437)")
      ->check([](const std::string& s) {
        return FindCharset(s) ? "" : "one of CP437, CP850, CP866, CP932, LATIN1, UTF-8";
      })
      ->type_name("NAME");
  cmd->add_flag("-r,--recursive", a.o.Walk.Recursive,
                "walk the folders among the files; files in which nothing is recognised are "
                "counted, not printed, and do not make the exit status 1");
  cmd->add_option("--include", a.o.Walk.Include,
                  "list only files whose name matches this glob (letter case ignored)")
      ->type_name("GLOB")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--exclude", a.o.Walk.Exclude,
                  "pass over files and folders whose name matches this glob")
      ->type_name("GLOB")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("--all", a.o.All, "with -r, also print the files in which nothing was recognised");
  cmd->add_option("-j,--jobs", a.o.Jobs,
                  "files listed at once (default: one per core); the output keeps the walk's order")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  cmd->add_flag("--summary-json", a.o.SummaryJson,
                "give the summary as the last JSON line (--jsonl) or as \"summary\" in the "
                "document (--json) instead of on standard error");
  cmd->add_flag("-q,--quiet", a.o.Quiet, "no progress line and no summary on standard error");
}

// Checks and completes the parsed options; a message when they do not fit.
std::string Finish(CollectArgs& a, const Module& module, bool scan) {
  a.o.Scan = scan;
  if (a.json && a.jsonl) return "--json and --jsonl exclude each other";
  a.o.Mode = a.json ? OutputMode::Json : a.jsonl ? OutputMode::Jsonl : OutputMode::Table;
  if (a.o.SummaryJson && a.o.Mode == OutputMode::Table) return "--summary-json needs --json or --jsonl";
  if (!a.charset.empty()) a.o.Charset = FindCharset(a.charset);
  a.o.Base.Offset = a.offset;
  a.o.Base.Delimiter = a.delimiter.empty() ? '/' : a.delimiter[0];
  if (!a.format.empty()) {
    a.o.Base.Only = module.find(a.format);
    if (!a.o.Base.Only) return "unknown format '" + a.format + "' (see basefmt formats)";
  }
  if (!a.listing.empty()) {
    try {
      a.o.Base.Listing = FileData::FromPath(a.listing);
    } catch (const OpenError& e) {
      return e.what();
    }
  }
  return "";
}

std::string SignatureSection() {
  std::string scanned, left;
  for (const ScanSignature& s : ScanSignatures())
    if (scanned.find(s.Tag) == std::string::npos) scanned += std::string(scanned.empty() ? "" : ", ") + s.Tag;
  for (const Unscannable& u : UnscannableFormats())
    left += ".TP\n\\fB" + std::string(u.Tag) + "\\fR\n" + Roff(u.Why) + "\n";
  return "\\fBscan\\fR searches each file once for the signatures of " + scanned +
         ", and asks that reader whether its archive starts where the signature implies. "
         "An archive inside one already found is not reported again. "
         "These readers cannot be found that way (offset 0 still tries them):\n" + left;
}

DocExtras Extras(const Module& m) {
  DocExtras x;
  x.Version = std::string("basefmt ") + m.version();
  std::vector<std::string> tags;
  for (const Format& f : m.formats()) tags.push_back(f.Tag);
  x.Values["--format"] = tags;
  x.Values["--charset"] = CharsetNames();
  x.FileOptions = {"--listing", "--output", "-o"};
  x.Sections.push_back({"Embedded archives", SignatureSection()});
  x.Sections.push_back(
      {"Exit status",
       "0 when every file was listed to its end; 1 when a file was not recognised (not under "
       "\\fB\\-r\\fR); 2 when an archive is damaged, a walk did not end, or a file or folder "
       "could not be read (2 wins over 1); 64 when the command line is wrong; 74 when writing "
       "the output failed (a full disk, a closed standard output, a reader gone while SIGPIPE "
       "is ignored), after the one message \"basefmt: writing the output failed\" and the "
       "reason."});
  std::string formats;
  for (const Format& f : m.formats())
    formats += ".TP\n\\fB" + f.Tag + "\\fR\n" + Roff(f.Info->Description) + "\n";
  x.Sections.push_back({"Formats", formats});
  return x;
}

}  // namespace

int Run(int argc, char** argv) {
  CLI::App app{"lists DOS-era archives of 26 formats through the base.fmt module", "basefmt"};
  app.require_subcommand(1);
  app.set_version_flag("--version", [] {
    const Module& m = Module::Linked();
    return std::string("basefmt ") + m.version() + " (" + m.sign() + ")";
  });

  CollectArgs la, sa;
  CLI::App* list = app.add_subcommand("list", "list the items of archives");
  AddCollectOptions(list, la, true);
  CLI::App* scan = app.add_subcommand(
      "scan", "find archives anywhere in files (behind a loader, inside disk images) and list them");
  AddCollectOptions(scan, sa, false);

  std::vector<std::string> detectFiles;
  i32 detectOffset = 0;
  CLI::App* detect = app.add_subcommand("detect", "tell which format each file is");
  detect->add_option("files", detectFiles, "files")->required()->type_name("FILE");
  detect->add_option("--offset", detectOffset, "where the archive starts in the file")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");

  bool formatsJson = false, formatsVerbose = false;
  CLI::App* formats = app.add_subcommand("formats", "show the registered formats");
  formats->add_flag("--json", formatsJson, "every descriptor field by name");
  formats->add_flag("--verbose,-v", formatsVerbose, "also the command texts");

  // Hidden: the man page and completions for the install, made from the
  // definitions above.
  std::string what, output;
  CLI::App* generate = app.add_subcommand("generate", "write the man page or a completion");
  generate->group("");
  generate->add_option("what", what, "man, bash or zsh")
      ->required()
      ->check(CLI::IsMember({"man", "bash", "zsh"}));
  generate->add_option("-o,--output", output, "file to write (default: standard output)");

  CLI11_PARSE(app, argc, argv);
  const auto collect = [&](CollectArgs& a, bool isScan) {
    const Module& module = Module::Linked();
    const std::string problem = Finish(a, module, isScan);
    if (!problem.empty()) {
      std::fprintf(stderr, "basefmt: %s\n", problem.c_str());
      return 2;
    }
    return RunCollection(module, a.o);
  };
  if (list->parsed()) return collect(la, false);
  if (scan->parsed()) return collect(sa, true);
  if (detect->parsed()) return RunDetect(detectFiles, detectOffset);
  if (formats->parsed()) return RunFormats(formatsJson, formatsVerbose);
  if (generate->parsed()) {
    const DocExtras x = Extras(Module::Linked());
    const std::string text = what == "man"    ? ManPage(app, x)
                             : what == "bash" ? BashCompletion(app, x)
                                              : ZshCompletion(app, x);
    if (output.empty()) {
      WriteOut(text.data(), text.size());
      return 0;
    }
    std::ofstream out(output, std::ios::binary);
    out << text;
    return out ? 0 : 2;
  }
  return 2;
}

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  return FinishOutput(Run(argc, argv));
}
