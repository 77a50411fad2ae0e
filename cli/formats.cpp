// basefmt formats: the registered formats and their descriptor rows.
#include <cstdio>

#include "cli/command.h"
#include "host/descriptor.h"
#include "host/json.h"
#include "host/module.h"

namespace bfcli {
namespace {

using namespace bfhost;

// Prints the linked module's formats as JSON or as a table. The JSON form holds every listed field
// already, so verbose changes only the table.
int RunFormats(bool json, bool verbose) {
  const Module& module = Module::Linked();
  if (json) {
    JsonStream js(stdout);
    JsonWriter& w = js.w();
    w.StartArray();
    for (const Format& f : module.formats()) {
      w.StartObject();
      // The table pairs a field's name with a pointer to member, so a row added there shows up
      // both here and under --verbose.
      for (const DescriptorField& fld : kDescriptorTextFields) {
        w.Key(fld.name);
        const char* text = f.Info->*fld.member;
        // A missing text is null here; the verbose listing prints it as "".
        if (text) WriteString(w, text);
        else w.Null();
      }
      // These two are numbers, which the table of text fields cannot hold, so they are written by
      // hand.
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
        // Both already stand in the format's own row above. Packer and Unpacker are repeated, as
        // their columns carry no field name or quotes.
        if (fld.member == &tFormatInfo::Tag || fld.member == &tFormatInfo::Description) continue;
        std::printf("     %-16s \"%s\"\n", fld.name, f.Info->*fld.member ? f.Info->*fld.member : "");
      }
      std::printf("     %-16s %u\n", "ModeByte", f.Info->ModeByte);
    }
  }
  return 0;
}

// The flags are bound by reference to the members below, which Run reads after parsing.
class Formats : public Command {
 public:
  explicit Formats(CLI::App& app) {
    cmd_ = app.add_subcommand("formats", "show the registered formats");
    cmd_->add_flag("--json", json_, "every descriptor field by name");
    cmd_->add_flag("--verbose,-v", verbose_, "also the command texts");
  }
  bool Parsed() const override { return cmd_->parsed(); }
  int Run() override { return RunFormats(json_, verbose_); }

 private:
  CLI::App* cmd_;
  bool json_ = false, verbose_ = false;
};

}  // namespace

std::unique_ptr<Command> AddFormatsCommand(CLI::App& app) { return std::make_unique<Formats>(app); }

}  // namespace bfcli
