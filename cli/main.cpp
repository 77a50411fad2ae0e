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
#include "cli/command.h"
#include "cli/docs.h"
#include "cli/exit_status.h"
#include "cli/into.h"
#include "cli/manual.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/signals.h"
#include "host/catalogue.h"
#include "host/charset.h"
#include "host/descriptor.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/pipeline.h"
#include "host/scan.h"
#include "host/text.h"

using namespace bfhost;
using namespace bfcli;

// Standard output is flushed first, so that rows already printed come before the message when both
// streams go to the same terminal. The text is escaped because it may quote arguments just as they
// were typed.
void bfcli::Complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "basefmt: %s\n", EscapeForTerminal(text).c_str());
}

namespace {

// CLI11's words for what went wrong, said as this program says it.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  // The tests below match CLI11's English wording. A message that fits none of them is returned
  // unchanged at the end, so different wording costs only the friendlier phrase.
  const std::string what = e.what();
  const auto commands = [&] {
    std::string names;
    // The empty filter asks for all subcommands, not just the parsed ones. Those with an empty
    // group, such as generate, are left out of the list.
    for (const CLI::App* sub : app.get_subcommands({}))
      if (!sub->get_group().empty()) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
  };
  // This must be tested before the " is required" ending further down: the same message ends that
  // way too and would come out as "no A subcommand given".
  if (what.rfind("A subcommand is required", 0) == 0) {
    // The first argument without a leading dash is taken for the mistyped command, so `basefmt
    // lsit x` complains about 'lsit'. If there is none, no command was named at all.
    for (int i = 1; i < argc; ++i)
      if (argv[i][0] != '-') return "unknown command '" + std::string(argv[i]) + "' (commands: " + commands() + ")";
    return "name a command: " + commands() + " (basefmt --help tells more)";
  }
  const std::string extra = "The following argument was not expected: ";
  const std::string extras = "The following arguments were not expected: ";
  for (const std::string& lead : {extra, extras})
    if (what.rfind(lead, 0) == 0) {
      const std::string arg = what.substr(lead.size());
      // CLI11 joins several leftovers into one string; the first character of that string picks
      // the wording for them all.
      return (arg[0] == '-' ? "unknown option " : "unexpected argument ") + arg;
    }
  const std::string required = " is required";
  // Cuts the ending off and keeps the name in front: "files is required" becomes "no files given".
  // The size test makes sure that a name is left.
  if (what.size() > required.size() &&
      what.compare(what.size() - required.size(), required.size(), required) == 0)
    return "no " + what.substr(0, what.size() - required.size()) + " given";
  return what;
}

std::string SignatureSection() {
  std::string scanned, left;
  for (const ScanSignature& s : ScanSignatures())
    if (scanned.find(s.Tag) == std::string::npos) scanned += std::string(scanned.empty() ? "" : ", ") + s.Tag;
  // Each format becomes a tagged paragraph with its reason. The list closes the section, so the
  // sentence returned below has to end by introducing it.
  for (const Unscannable& u : UnscannableFormats())
    left += ".TP\n\\fB" + std::string(u.Tag) + "\\fR\n" + Roff(u.Why) + "\n";
  return "\\fBscan\\fR searches each file once for the signatures of " + scanned +
         ", and asks that reader whether its archive starts where the signature implies. "
         "An archive inside one already found is not reported again. "
         "These readers cannot be found that way (offset 0 still tries them):\n" + left;
}

// Gathers what the option definitions in the app do not say: the values an option accepts, which
// options name files, and the prose sections. The keys must be spelled as the options are.
DocExtras Extras(const Module& m) {
  DocExtras x;
  x.Version = std::string("basefmt ") + m.version();
  std::vector<std::string> tags;
  for (const Format& f : m.formats()) tags.push_back(f.Tag);
  x.Values["--format"] = tags;
  x.Values["--charset"] = CharsetNames();
  // "auto" is offered for --charset only; --default-charset gets the bare list of names.
  x.Values["--charset"].insert(x.Values["--charset"].begin(), "auto");
  x.Values["--default-charset"] = CharsetNames();
  x.FileOptions = {"--listing", "--output", "-o", "--db", "--from-jsonl"};
  x.Sections.push_back({"The table", ManTableColumns()});
  x.Sections.push_back({"JSON fields", ManJsonFields()});
  x.Sections.push_back({"Embedded archives", SignatureSection()});
  x.Sections.push_back({"Inside images and archives", IntoSection()});
  x.Sections.push_back({"Catalogue", ManCatalogue()});
  x.Sections.push_back(
      {"Exit status", ManExitStatus()});
  // The introduction ends in a colon and a newline, and the module's formats follow it directly as
  // tagged paragraphs.
  std::string formats = ManFormatsFlags();
  for (const Format& f : m.formats())
    formats += ".TP\n\\fB" + f.Tag + "\\fR\n" + Roff(f.Info->Description) + "\n";
  x.Sections.push_back({"Formats", formats});
  x.Sections.push_back({"Examples", ManExamples()});
  return x;
}

}  // namespace

// Registers every command, parses, then runs the one that was named and returns its status.
// Registration has to be complete before the parse, and also before generate walks the app to
// write its text.
int Run(int argc, char** argv) {
  CLI::App app{"lists DOS-era archives of 26 formats through the base.fmt module", "basefmt"};
  app.require_subcommand(1);
  app.set_version_flag("--version", [] {
    const Module& m = Module::Linked();
    return std::string("basefmt ") + m.version() + " (" + m.sign() + ")";
  });

  // Owns the commands until Run returns. They hold the variables that the parser writes into, so
  // they must outlive the parse.
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(AddListCommand(app));
  commands.push_back(AddScanCommand(app));
  commands.push_back(AddDetectCommand(app));
  commands.push_back(AddFormatsCommand(app));
  commands.push_back(AddIndexCommand(app));
  commands.push_back(AddFindCommand(app));
  commands.push_back(AddReportCommand(app));

  // Hidden: the man page and completions for the install, made from the
  // definitions above.
  std::string what, output;
  CLI::App* generate = app.add_subcommand("generate", "write the man page or a completion");
  // An empty group hides the command from --help, and UsageProblem skips it for the same reason.
  generate->group("");
  generate->add_option("what", what, "man, bash or zsh")
      ->required()
      ->check(CLI::IsMember({"man", "bash", "zsh"}));
  generate->add_option("-o,--output", output, "file to write (default: standard output)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
    // their text. Real mistakes go on to UsageProblem.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    Complain(UsageProblem(app, e, argc, argv));
    return kUsageError;
  }
  for (const auto& c : commands)
    if (c->Parsed()) {
      try {
        return c->Run();
      } catch (const CatalogueError& e) {  // index, find, report: a catalogue not to be had
        Complain(e.what());
        return kDamagedOrUnreadable;
      }
    }
  if (generate->parsed()) {
    const DocExtras x = Extras(Module::Linked());
    const std::string text = what == "man"    ? ManPage(app, x)
                             : what == "bash" ? BashCompletion(app, x)
                                              : ZshCompletion(app, x);
    if (output.empty()) {
      WriteOut(text.data(), text.size());
      return 0;
    }
    return WriteOutputFile(output, text);
  }
  return kUsageError;  // not reached: a command is required
}

// Both preparations run before an option is parsed or a file opened. FinishOutput takes Run's
// status last, once all output has been produced, and what it returns is the exit status.
int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  PrepareForOutOfMemory();
  return FinishOutput(Run(argc, argv));
}
