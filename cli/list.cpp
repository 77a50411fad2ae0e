// basefmt list and basefmt scan: their options, checked and handed to the
// ordered job pool (cli/collect.cpp), which lists each file through the
// per-file pipeline (host/pipeline.h).
#include <string>
#include <utility>

#include "cli/collect.h"
#include "cli/command.h"
#include "cli/options.h"
#include "host/files.h"
#include "host/module.h"

namespace bfcli {
namespace {

using namespace bfhost;

// Options of `list` and `scan`, as parsed.
struct CollectArgs {
  // The part RunCollection receives. CLI11 fills some of its fields directly; the other members
  // here hold raw option values until Finish checks them and writes the outcome into this one.
  CollectOptions o;
  bool json = false, jsonl = false, csv = false;
  std::string format, delimiter = "/", listing;
  CharsetArgs charset;
  uint64_t offset = 0;
  bool noSfx = false;
  // Stays null for scan, which has no --offset. Finish tests the pointer before asking how often
  // the option was given.
  CLI::Option* offsetOption = nullptr;
};

// Binds options to the fields of `a` by reference: CLI11 writes to them while parsing, so `a` must
// stay at the same address until then. `list` chooses between the two commands' wording and the
// options only one of them has.
void AddCollectOptions(CLI::App* cmd, CollectArgs& a, bool list) {
  cmd->add_option("files", a.o.Files,
                  list ? "archive files, or folders with -r; - reads standard input"
                       : "files to search, or folders with -r; - reads standard input")
      ->required()
      ->type_name("FILE");
  cmd->add_flag("--json", a.json, "print one JSON document");
  cmd->add_flag("--jsonl", a.jsonl,
                "print one JSON object per archive and line, as soon as it is listed");
  cmd->add_flag("--csv", a.csv,
                "print CSV (RFC 4180): a header row, then one row per item (one for an archive "
                "without items)");
  cmd->add_flag("--csv-raw", a.o.CsvRaw,
                "with --csv, write cells as they are: no ' before a cell starting with = + - @ "
                "or a tab, which spreadsheets would run as a formula");
  cmd->add_option("--format", a.format,
                  list ? "try only the format with this tag" : "search only for this format")
      ->type_name("TAG");
  // Keeping the option object lets Finish tell an explicit --offset 0 from no --offset at all; the
  // value is 0 in both cases.
  if (list)
    a.offsetOption = cmd->add_option("--offset", a.offset,
                                     "where the archive starts in the file (named, it is the "
                                     "question: no archive is looked for behind a loader)")
                         ->check(WholeNumber(uint64_t(INT64_MAX)))
                         ->type_name("N");
  cmd->add_option("--delimiter", a.delimiter, "path delimiter in item names (default /)")
      ->check([](const std::string& s) {
        // CLI11 takes an empty result as a pass and other text as the error. size() counts bytes,
        // and Finish keeps a single char, so a delimiter that needs two bytes in UTF-8 is turned
        // down here.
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
  AddRawImageOption(cmd, a.o.RawImage);
}

// What is wrong with a command line, and the exit status it gives.
struct Problem {
  // 0 means the command line is fine and Text is empty; Run tests this field alone.
  int Code = 0;
  std::string Text;
};
// A mistake in the options, as opposed to a listing file that cannot be read, which Finish reports
// with status 2.
Problem Usage(std::string text) { return {kUsageError, std::move(text)}; }

// Checks and completes the parsed options.
Problem Finish(CollectArgs& a, const Module& module, bool scan) {
  // The first problem found is returned and the rest is left undone, so the options in `a.o` are
  // complete only when the returned Code is 0.
  a.o.Scan = scan;
  a.o.Sfx = !a.noSfx;
  // The flags add up as 0 or 1 each. With --json and --csv the sum is 2, and the loop joins the
  // names of those set into "--json and --csv exclude each other; give one".
  if (a.json + a.jsonl + a.csv > 1) {
    std::string given;
    for (const auto& [on, name] : {std::pair{a.json, "--json"}, {a.jsonl, "--jsonl"}, {a.csv, "--csv"}})
      if (on) given += std::string(given.empty() ? "" : " and ") + name;
    return Usage(given + " exclude each other; give one");
  }
  // At most one flag is set after the check above, so the order of these tests does not decide
  // anything. The next check reads Mode and has to come after it.
  a.o.Mode = a.json    ? OutputMode::Json
             : a.jsonl ? OutputMode::Jsonl
             : a.csv   ? OutputMode::Csv
                       : OutputMode::Table;
  if (a.o.SummaryJson && (a.o.Mode == OutputMode::Table || a.o.Mode == OutputMode::Csv))
    return Usage("--summary-json needs --json or --jsonl");
  if (a.csv && a.o.Brief) return Usage("--csv gives every item; --brief does not go with it");
  if (a.o.CsvRaw && !a.csv) return Usage("--csv-raw goes with --csv");
  a.o.Charset = CharsetOf(a.charset);
  a.o.Base.Offset = a.offset;
  // True for `--offset 0` as well, since it counts uses of the option and not its value.
  a.o.OffsetGiven = a.offsetOption && a.offsetOption->count() > 0;
  a.o.Base.Delimiter = a.delimiter.empty() ? '/' : a.delimiter[0];
  // An empty tag means that no format was asked for. The lookup needs the module, which is one
  // reason this is checked here and not by the parser.
  if (!a.format.empty()) {
    a.o.Base.Only = module.find(a.format);
    if (!a.o.Base.Only) return Usage("--format: unknown format '" + a.format + "' (basefmt formats lists the tags)");
  }
  if (!a.listing.empty()) {
    try {
      // The listing text is loaded before any archive is looked at, so an unreadable file ends the
      // command before the collection is started.
      a.o.Base.Listing = FileData::FromPath(a.listing);
    } catch (const OpenError& e) {
      return {2, e.what()};  // a file that cannot be read, as for the archives
    }
  }
  return {};
}

// One class serves both commands; scan_ picks the subcommand's name and help at construction, and
// the scan setting Finish passes on at run time.
class ListOrScan : public Command {
 public:
  // The parser keeps references into a_, so the object must not move between here and the parse.
  // The factories below put it on the heap, and moving their unique_ptr leaves it in place.
  ListOrScan(CLI::App& app, bool scan) : scan_(scan) {
    cmd_ = scan ? app.add_subcommand("scan",
                                     "find archives anywhere in files (behind a loader, inside disk "
                                     "images) and list them")
                : app.add_subcommand("list", "list the items of archives");
    AddCollectOptions(cmd_, a_, !scan);
  }
  bool Parsed() const override { return cmd_->parsed(); }
  // To be called after a successful parse. Finish changes a_ in place, and RunCollection gets its
  // options only if no problem was found.
  int Run() override {
    const Module& module = Module::Linked();
    const Problem problem = Finish(a_, module, scan_);
    if (problem.Code) {
      Complain(problem.Text);
      return problem.Code;
    }
    return RunCollection(module, a_.o);
  }

 private:
  bool scan_;
  CLI::App* cmd_;
  CollectArgs a_;
};

}  // namespace

std::unique_ptr<Command> AddListCommand(CLI::App& app) { return std::make_unique<ListOrScan>(app, false); }
std::unique_ptr<Command> AddScanCommand(CLI::App& app) { return std::make_unique<ListOrScan>(app, true); }

}  // namespace bfcli
