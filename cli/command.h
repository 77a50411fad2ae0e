// A command of `basefmt`: its options defined on the app, and its run once
// the command line has been parsed. One file per command under cli/.
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace bfcli {

class Command {
 public:
  virtual ~Command() = default;
  virtual bool Parsed() const = 0;
  // The exit status (docs/exit-status.md; cli/exit_status.h).
  virtual int Run() = 0;
};

// In the order `basefmt --help` shows them.
std::unique_ptr<Command> AddListCommand(CLI::App& app);
std::unique_ptr<Command> AddScanCommand(CLI::App& app);
std::unique_ptr<Command> AddDetectCommand(CLI::App& app);
std::unique_ptr<Command> AddFormatsCommand(CLI::App& app);
std::unique_ptr<Command> AddIndexCommand(CLI::App& app);
std::unique_ptr<Command> AddFindCommand(CLI::App& app);
std::unique_ptr<Command> AddReportCommand(CLI::App& app);

// The man page's section on the catalogue: index, find, report, CSV and
// the schema.
std::string ManCatalogue();

// A message on standard error: standard output first, so `> log 2>&1` keeps
// the order, and every byte a user or a file name chose escaped.
void Complain(const std::string& text);

}  // namespace bfcli
