// basefmt detect: which format each file holds, as `list` would find it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "host/module.h"
#include "host/pipeline.h"
#include "host/text.h"

namespace bfcli {
namespace {

using namespace bfhost;

// Exit status of `detect`: 0 all recognised, 1 a file not, 2 unreadable.
struct Status {
  int code = 0;
  void Raise(int c) { code = std::max(code, c); }
};

// Which format each file holds, as `list` would find it: at the offset, or
// (none named) behind a program's loader, then said with its offset.
int RunDetect(const std::vector<std::string>& files, uint64_t offset, bool offsetGiven,
              bool rawImage) {
  const Module& module = Module::Linked();
  Status status;
  ListOptions o;
  o.Base.Offset = offset;
  o.OffsetGiven = offsetGiven;
  o.OpenImages = !rawImage;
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
    std::string what = r.Fmt ? r.Fmt->Tag : *r.Image ? std::string(r.Image) + " image" : "-";
    if (r.Fmt && r.Offset != offset) what += " at offset " + std::to_string(r.Offset);
    std::printf("%s: %s\n", EscapeForTerminal(file).c_str(), what.c_str());
    if (!r.Fmt && !*r.Image) status.Raise(1);
  }
  return status.code;
}

class Detect : public Command {
 public:
  explicit Detect(CLI::App& app) {
    cmd_ = app.add_subcommand("detect", "tell which format each file is");
    cmd_->add_option("files", files_, "files; - reads standard input")->required()->type_name("FILE");
    AddRawImageOption(cmd_, raw_);
    offsetOption_ = cmd_->add_option("--offset", offset_, "where the archive starts in the file")
                        ->check(WholeNumber(uint64_t(INT64_MAX)))
                        ->type_name("N");
  }
  bool Parsed() const override { return cmd_->parsed(); }
  int Run() override { return RunDetect(files_, offset_, offsetOption_->count() > 0, raw_); }

 private:
  CLI::App* cmd_;
  std::vector<std::string> files_;
  uint64_t offset_ = 0;
  bool raw_ = false;
  CLI::Option* offsetOption_;
};

}  // namespace

std::unique_ptr<Command> AddDetectCommand(CLI::App& app) { return std::make_unique<Detect>(app); }

}  // namespace bfcli
