// basefmt: lists DOS-era archives through the base.fmt module.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/json.h"
#include "host/text.h"

using namespace bfhost;

namespace {

struct ListOptions {
  std::vector<std::string> files;
  bool json = false;
  std::string format;
  i32 offset = 0;
  std::string delimiter = "/";
  std::string listing;
};

// Exit status: 0 all listed to their end, 1 a file not recognised, 2 a
// damaged archive, an endless walk or an unreadable file (2 wins).
struct Status {
  int code = 0;
  void Raise(int c) { code = std::max(code, c); }
};

void PrintTable(std::FILE* out, const std::string& file, const ListResult& r, i32 offset,
                const std::vector<Item>& items) {
  std::fprintf(out, "%s: %s at offset %d\n", EscapeForTerminal(file).c_str(), r.Fmt->Tag.c_str(),
               offset);
  std::fprintf(out, " Date       Time     Attr         Size     Packed  Name\n");
  std::fprintf(out, " ---------- -------- ------ ---------- ----------  ----\n");
  uint64_t size = 0, packed = 0;
  for (const Item& it : items) {
    const DosDate d = SplitDosDateTime(it.DateTime);
    std::fprintf(out, " %04d-%02d-%02d %02d:%02d:%02d %s %10u %10u  %s\n", d.Year, d.Month, d.Day,
                 d.Hour, d.Minute, d.Second, AttrLetters(it.Attr).c_str(), it.Size, it.Packed,
                 it.HasName ? EscapeForTerminal(it.Name).c_str() : "(no name)");
    size += it.Size;
    packed += it.Packed;
  }
  std::fprintf(out, " %" PRIu64 " item%s, %" PRIu64 " bytes, %" PRIu64 " packed\n",
               uint64_t(items.size()), items.size() == 1 ? "" : "s", size, packed);
}

const char* ListingCommandHint(const Format& f) {
  return f.Info->ListCmd && *f.Info->ListCmd ? f.Info->ListCmd : "list";
}

int RunList(const ListOptions& o) {
  const Module& module = Module::Linked();
  Status status;
  ListRequest base;
  base.Offset = o.offset;
  base.Delimiter = o.delimiter.empty() ? '/' : o.delimiter[0];
  if (!o.format.empty()) {
    base.Only = module.find(o.format);
    if (!base.Only) {
      std::fprintf(stderr, "basefmt: unknown format '%s' (see basefmt formats)\n",
                   o.format.c_str());
      return 2;
    }
  }
  if (!o.listing.empty()) {
    try {
      base.Listing = FileData::FromPath(o.listing);
    } catch (const OpenError& e) {
      std::fprintf(stderr, "basefmt: %s\n", e.what());
      return 2;
    }
  }

  // Messages and the exit status for one file, in table and JSON mode alike.
  const auto judge = [&](const std::string& file, const ListResult& r) {
    for (const Format* skipped : r.SkippedForListing) {
      std::fprintf(stderr,
                   "basefmt: %s: recognised as %s, whose items come from the text that `%s %s` "
                   "prints; pass it with --listing%s\n",
                   file.c_str(), skipped->Tag.c_str(), skipped->Info->Unpacker,
                   ListingCommandHint(*skipped),
                   r.Result == Outcome::NeedsListing ? "" : " (a later format claimed the file)");
    }
    switch (r.Result) {
      case Outcome::NotRecognised:
        std::fprintf(stderr, "basefmt: %s: not a recognised archive\n", file.c_str());
        status.Raise(1);
        return false;
      case Outcome::NeedsListing:
        if (r.SkippedForListing.empty())
          std::fprintf(stderr, "basefmt: %s: %s needs the text `%s %s` prints (--listing)\n",
                       file.c_str(), r.Fmt->Tag.c_str(), r.Fmt->Info->Unpacker,
                       ListingCommandHint(*r.Fmt));
        status.Raise(1);
        return false;
      case Outcome::BadArchive:
        std::fprintf(stderr, "basefmt: %s: the archive is damaged (listed %" PRIu64 " items)\n",
                     file.c_str(), r.Items);
        status.Raise(2);
        return true;
      case Outcome::Endless:
        std::fprintf(stderr, "basefmt: %s: the walk did not end; stopped after %" PRIu64 " items\n",
                     file.c_str(), r.Items);
        status.Raise(2);
        return true;
      case Outcome::NoMoreItems: return true;
    }
    return true;
  };

  if (o.json) {
    ListJsonDocument(module, o.files, base, stdout, [&](const FileReport& rep) {
      if (!rep.Error.empty()) {
        std::fprintf(stderr, "basefmt: %s\n", rep.Error.c_str());
        status.Raise(2);
        return;
      }
      judge(rep.File, rep.Result);
    });
    return status.code;
  }

  bool firstTable = true;
  for (const std::string& file : o.files) {
    ListRequest req = base;
    req.FileName = file;
    try {
      req.Archive = FileData::FromPath(file);
    } catch (const OpenError& e) {
      std::fprintf(stderr, "basefmt: %s\n", e.what());
      status.Raise(2);
      continue;
    }
    std::vector<Item> items;
    ListCallbacks cb;
    cb.OnItem = [&](const Item& it) { items.push_back(it); };
    const ListResult r = ListArchive(module, req, cb);
    if (!judge(file, r)) continue;
    if (!firstTable) std::fputc('\n', stdout);
    firstTable = false;
    PrintTable(stdout, file, r, o.offset, items);
  }
  return status.code;
}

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

struct Field {
  const char* name;
  const char* tFormatInfo::*member;
};
constexpr Field kTextFields[] = {
    {"ModuleName", &tFormatInfo::ModuleName},
    {"Tag", &tFormatInfo::Tag},
    {"Description", &tFormatInfo::Description},
    {"Packer", &tFormatInfo::Packer},
    {"Unpacker", &tFormatInfo::Unpacker},
    {"ExtractCmd", &tFormatInfo::ExtractCmd},
    {"ExtractPathsCmd", &tFormatInfo::ExtractPathsCmd},
    {"AddCmd", &tFormatInfo::AddCmd},
    {"MoveCmd", &tFormatInfo::MoveCmd},
    {"DeleteCmd", &tFormatInfo::DeleteCmd},
    {"PasswordSwitch", &tFormatInfo::PasswordSwitch},
    {"TestCmd", &tFormatInfo::TestCmd},
    {"RecurseSwitch", &tFormatInfo::RecurseSwitch},
    {"PathsSwitch", &tFormatInfo::PathsSwitch},
    {"NoPromptSwitch", &tFormatInfo::NoPromptSwitch},
    {"RecoverySwitch", &tFormatInfo::RecoverySwitch},
    {"SfxSwitch", &tFormatInfo::SfxSwitch},
    {"SolidSwitch", &tFormatInfo::SolidSwitch},
    {"ListCmd", &tFormatInfo::ListCmd},
    {"ExtraSwitch", &tFormatInfo::ExtraSwitch},
    {"Level0Switch", &tFormatInfo::Level0Switch},
    {"Level1Switch", &tFormatInfo::Level1Switch},
    {"Level2Switch", &tFormatInfo::Level2Switch},
    {"Level3Switch", &tFormatInfo::Level3Switch},
    {"Level4Switch", &tFormatInfo::Level4Switch},
    {"Level5Switch", &tFormatInfo::Level5Switch},
    {"ListFileChar", &tFormatInfo::ListFileChar},
    {"OptionChar", &tFormatInfo::OptionChar},
};

int RunFormats(bool json, bool verbose) {
  const Module& module = Module::Linked();
  if (json) {
    JsonStream js(stdout);
    JsonWriter& w = js.w();
    w.StartArray();
    for (const Format& f : module.formats()) {
      w.StartObject();
      for (const Field& fld : kTextFields) {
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
      for (const Field& fld : kTextFields) {
        if (fld.member == &tFormatInfo::Tag || fld.member == &tFormatInfo::Description) continue;
        std::printf("     %-16s \"%s\"\n", fld.name, f.Info->*fld.member ? f.Info->*fld.member : "");
      }
      std::printf("     %-16s %u\n", "ModeByte", f.Info->ModeByte);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"basefmt: lists DOS-era archives of 26 formats through the base.fmt module"};
  app.require_subcommand(1);
  app.set_version_flag("--version", [] {
    const Module& m = Module::Linked();
    return std::string("basefmt ") + m.version() + " (" + m.sign() + ")";
  });

  ListOptions lo;
  CLI::App* list = app.add_subcommand("list", "list the items of archives");
  list->add_option("files", lo.files, "archive files")->required();
  list->add_flag("--json", lo.json, "print one JSON document");
  list->add_option("--format", lo.format, "try only the format with this tag");
  list->add_option("--offset", lo.offset, "where the archive starts in the file")
      ->check(CLI::NonNegativeNumber);
  list->add_option("--delimiter", lo.delimiter, "path delimiter in item names (default /)")
      ->check([](const std::string& s) { return s.size() == 1 ? "" : "one character"; });
  list->add_option("--listing", lo.listing,
                   "the archiver's listing text, for the formats that list from it (AIN, UC2)");

  std::vector<std::string> detectFiles;
  i32 detectOffset = 0;
  CLI::App* detect = app.add_subcommand("detect", "tell which format each file is");
  detect->add_option("files", detectFiles, "files")->required();
  detect->add_option("--offset", detectOffset, "where the archive starts in the file")
      ->check(CLI::NonNegativeNumber);

  bool formatsJson = false, formatsVerbose = false;
  CLI::App* formats = app.add_subcommand("formats", "show the registered formats");
  formats->add_flag("--json", formatsJson, "every descriptor field by name");
  formats->add_flag("--verbose,-v", formatsVerbose, "also the command texts");

  CLI11_PARSE(app, argc, argv);
  if (list->parsed()) return RunList(lo);
  if (detect->parsed()) return RunDetect(detectFiles, detectOffset);
  if (formats->parsed()) return RunFormats(formatsJson, formatsVerbose);
  return 2;
}
