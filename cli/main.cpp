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
#include "cli/index.h"
#include "cli/into.h"
#include "cli/manual.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/signals.h"
#include "host/charset.h"
#include "host/descriptor.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/pipeline.h"
#include "host/scan.h"
#include "host/text.h"

using namespace bfhost;
using namespace bfcli;

namespace {

// A message on standard error: standard output first, so `> log 2>&1` keeps
// the order, and every byte a user or a file name chose escaped.
void Complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "basefmt: %s\n", EscapeForTerminal(text).c_str());
}

// CLI11's words for what went wrong, said as this program says it.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  const std::string what = e.what();
  const auto commands = [&] {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({}))
      if (!sub->get_group().empty()) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
  };
  if (what.rfind("A subcommand is required", 0) == 0) {
    for (int i = 1; i < argc; ++i)
      if (argv[i][0] != '-') return "unknown command '" + std::string(argv[i]) + "' (commands: " + commands() + ")";
    return "name a command: " + commands() + " (basefmt --help tells more)";
  }
  const std::string extra = "The following argument was not expected: ";
  const std::string extras = "The following arguments were not expected: ";
  for (const std::string& lead : {extra, extras})
    if (what.rfind(lead, 0) == 0) {
      const std::string arg = what.substr(lead.size());
      return (arg[0] == '-' ? "unknown option " : "unexpected argument ") + arg;
    }
  const std::string required = " is required";
  if (what.size() > required.size() &&
      what.compare(what.size() - required.size(), required.size(), required) == 0)
    return "no " + what.substr(0, what.size() - required.size()) + " given";
  return what;
}

// Exit status of `detect`: 0 all recognised, 1 a file not, 2 unreadable.
struct Status {
  int code = 0;
  void Raise(int c) { code = std::max(code, c); }
};

// Which format each file holds, as `list` would find it: at the offset, or
// (none named) behind a program's loader, then said with its offset.
int RunDetect(const std::vector<std::string>& files, uint64_t offset, bool offsetGiven) {
  const Module& module = Module::Linked();
  Status status;
  ListOptions o;
  o.Base.Offset = offset;
  o.OffsetGiven = offsetGiven;
  for (const std::string& file : files) {
    std::shared_ptr<const FileData> data;
    try {
      data = OpenInput(file);
    } catch (const OpenError& e) {
      Complain(e.what());
      status.Raise(2);
      continue;
    }
    const Detected r = DetectFile(module, data, file, o);
    std::string what = r.Fmt ? r.Fmt->Tag : "-";
    if (r.Fmt && r.Offset != offset) what += " at offset " + std::to_string(r.Offset);
    std::printf("%s: %s\n", EscapeForTerminal(file).c_str(), what.c_str());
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
  bool json = false, jsonl = false, csv = false;
  std::string format, delimiter = "/", listing;
  CharsetArgs charset;
  uint64_t offset = 0;
  bool noSfx = false;
  CLI::Option* offsetOption = nullptr;
};

void AddCollectOptions(CLI::App* cmd, CollectArgs& a, bool list) {
  cmd->add_option("files", a.o.Files,
                  list ? "archive files, or folders with -r; - reads standard input"
                       : "files to search, or folders with -r; - reads standard input")
      ->required()
      ->type_name("FILE");
  cmd->add_flag("--json", a.json, "print one JSON document");
  cmd->add_flag("--jsonl", a.jsonl,
                "print one JSON object per archive and line, as soon as it is listed");
  cmd->add_flag("--csv", a.csv, "print CSV (RFC 4180): a header row, then one row per item");
  cmd->add_option("--format", a.format,
                  list ? "try only the format with this tag" : "search only for this format")
      ->type_name("TAG");
  if (list)
    a.offsetOption = cmd->add_option("--offset", a.offset,
                                     "where the archive starts in the file (named, it is the "
                                     "question: no archive is looked for behind a loader)")
                         ->check(WholeNumber(uint64_t(INT64_MAX)))
                         ->type_name("N");
  cmd->add_option("--delimiter", a.delimiter, "path delimiter in item names (default /)")
      ->check([](const std::string& s) {
        return s.size() == 1 ? "" : "'" + s + "' is not one character";
      })
      ->type_name("C");
  if (list)
    cmd->add_flag("--no-sfx", a.noSfx,
                  "do not look for the archive behind the loader of a program (MZ or COM) that "
                  "no reader recognises at offset 0");
  if (!list) {
    cmd->add_flag("--summary,--brief", a.o.Brief,
                  "one line per archive found (offset, format, items) instead of its table");
    cmd->add_flag("--candidates", a.o.Candidates,
                  "say on standard error why each candidate that was not reported was rejected");
  }
  if (list)
    cmd->add_option("--listing", a.listing,
                    "the archiver's listing text, for the formats that list from it (AIN, UC2)")
        ->type_name("FILE");
  AddCharsetOptions(cmd, a.charset);
  AddWalkOptions(cmd, a.o.Walk, "list");
  cmd->add_flag("--all", a.o.All, "with -r, also print the files in which nothing was recognised");
  AddJobsOption(cmd, a.o.Jobs);
  cmd->add_flag("--summary-json", a.o.SummaryJson,
                "give the summary as the last JSON line (--jsonl) or as \"summary\" in the "
                "document (--json) instead of on standard error");
  cmd->add_flag("-q,--quiet", a.o.Quiet, "no progress line and no summary on standard error");
  AddIntoOptions(cmd, a.o.Into, a.o.Limits);
}

// What is wrong with a command line, and the exit status it gives.
struct Problem {
  int Code = 0;
  std::string Text;
};
Problem Usage(std::string text) { return {kUsageError, std::move(text)}; }

// Checks and completes the parsed options.
Problem Finish(CollectArgs& a, const Module& module, bool scan) {
  a.o.Scan = scan;
  a.o.Sfx = !a.noSfx;
  if (a.json + a.jsonl + a.csv > 1) {
    std::string given;
    for (const auto& [on, name] : {std::pair{a.json, "--json"}, {a.jsonl, "--jsonl"}, {a.csv, "--csv"}})
      if (on) given += std::string(given.empty() ? "" : " and ") + name;
    return Usage(given + " exclude each other; give one");
  }
  a.o.Mode = a.json    ? OutputMode::Json
             : a.jsonl ? OutputMode::Jsonl
             : a.csv   ? OutputMode::Csv
                       : OutputMode::Table;
  if (a.o.SummaryJson && (a.o.Mode == OutputMode::Table || a.o.Mode == OutputMode::Csv))
    return Usage("--summary-json needs --json or --jsonl");
  if (a.csv && a.o.Brief) return Usage("--csv gives every item; --brief does not go with it");
  a.o.Charset = CharsetOf(a.charset);
  a.o.Base.Offset = a.offset;
  a.o.OffsetGiven = a.offsetOption && a.offsetOption->count() > 0;
  a.o.Base.Delimiter = a.delimiter.empty() ? '/' : a.delimiter[0];
  if (!a.format.empty()) {
    a.o.Base.Only = module.find(a.format);
    if (!a.o.Base.Only) return Usage("--format: unknown format '" + a.format + "' (basefmt formats lists the tags)");
  }
  if (!a.listing.empty()) {
    try {
      a.o.Base.Listing = FileData::FromPath(a.listing);
    } catch (const OpenError& e) {
      return {2, e.what()};  // a file that cannot be read, as for the archives
    }
  }
  return {};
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
  x.Values["--charset"].insert(x.Values["--charset"].begin(), "auto");
  x.Values["--default-charset"] = CharsetNames();
  x.FileOptions = {"--listing", "--output", "-o", "--db", "--from-jsonl"};
  x.Sections.push_back({"The table", ManTableColumns()});
  x.Sections.push_back({"JSON fields", ManJsonFields()});
  x.Sections.push_back({"Embedded archives", SignatureSection()});
  x.Sections.push_back({"Inside images and archives", IntoSection()});
  x.Sections.push_back({"Catalogue", ManCatalogue()});
  x.Sections.push_back(
      {"Exit status",
       ".TP\n\\fB0\\fR\nEvery file was listed to its end.\n"
       ".TP\n\\fB1\\fR\nA file was not recognised (not counted under \\fB\\-r\\fR), or an "
       "archive needs its listing text.\n"
       ".TP\n\\fB2\\fR\nAn archive is damaged, a walk did not end, or a file or folder could "
       "not be read; 2 wins over 1.\n"
       ".TP\n\\fB64\\fR\nA usage error: an unknown command or option, a bad value, or options "
       "that exclude each other (\\fB\\-\\-json\\fR with \\fB\\-\\-jsonl\\fR); nothing was "
       "listed.\n"
       ".TP\n\\fB71\\fR\nOut of memory or of file descriptors: \"basefmt: out of memory while "
       "listing FILE\" (the file's output taken back, the run goes on where it can), or the "
       "shortage and \"stopped\" (the files not yet taken are not listed; none is recorded "
       "unreadable for it).\n"
       ".TP\n\\fB130\\fR, \\fB143\\fR\nSIGINT or SIGTERM: the file being written is finished, "
       "\\fB\\-\\-json\\fR closes its document with \"interrupted\": true, the summary so far goes "
       "to standard error; \\fBindex\\fR keeps the batches it committed.\n"
       ".TP\n\\fB74\\fR\nWriting the output failed (a full disk, a closed standard output, a "
       "reader gone while SIGPIPE is ignored): one message, \"basefmt: writing the output "
       "failed\" and the reason; the files not yet taken are not listed. 74 wins over the "
       "others.\n"});
  std::string formats = ManFormatsFlags();
  for (const Format& f : m.formats())
    formats += ".TP\n\\fB" + f.Tag + "\\fR\n" + Roff(f.Info->Description) + "\n";
  x.Sections.push_back({"Formats", formats});
  x.Sections.push_back({"Examples", ManExamples()});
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
  uint64_t detectOffset = 0;
  CLI::App* detect = app.add_subcommand("detect", "tell which format each file is");
  detect->add_option("files", detectFiles, "files; - reads standard input")->required()->type_name("FILE");
  CLI::Option* detectOffsetOption =
      detect->add_option("--offset", detectOffset, "where the archive starts in the file")
      ->check(WholeNumber(uint64_t(INT64_MAX)))
      ->type_name("N");

  bool formatsJson = false, formatsVerbose = false;
  CLI::App* formats = app.add_subcommand("formats", "show the registered formats");
  formats->add_flag("--json", formatsJson, "every descriptor field by name");
  formats->add_flag("--verbose,-v", formatsVerbose, "also the command texts");

  const auto catalogue = AddCatalogueCommands(app);

  // Hidden: the man page and completions for the install, made from the
  // definitions above.
  std::string what, output;
  CLI::App* generate = app.add_subcommand("generate", "write the man page or a completion");
  generate->group("");
  generate->add_option("what", what, "man, bash or zsh")
      ->required()
      ->check(CLI::IsMember({"man", "bash", "zsh"}));
  generate->add_option("-o,--output", output, "file to write (default: standard output)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    Complain(UsageProblem(app, e, argc, argv));
    return kUsageError;
  }
  const auto collect = [&](CollectArgs& a, bool isScan) {
    const Module& module = Module::Linked();
    const Problem problem = Finish(a, module, isScan);
    if (problem.Code) {
      Complain(problem.Text);
      return problem.Code;
    }
    return RunCollection(module, a.o);
  };
  if (list->parsed()) return collect(la, false);
  if (scan->parsed()) return collect(sa, true);
  if (detect->parsed())
    return RunDetect(detectFiles, detectOffset, detectOffsetOption->count() > 0);
  if (formats->parsed()) return RunFormats(formatsJson, formatsVerbose);
  if (const auto code = RunCatalogueCommand(*catalogue, Module::Linked())) return *code;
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
  return kUsageError;  // not reached: a command is required
}

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  PrepareForOutOfMemory();
  return FinishOutput(Run(argc, argv));
}
