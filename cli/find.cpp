// basefmt find: which archives of a catalogue hold matching items, shown
// as `list` shows names and the way to members.
#include "cli/command.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "cli/csv.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/signals.h"
#include "host/catalogue.h"
#include "host/catalogue_lines.h"
#include "host/charset.h"
#include "host/container.h"
#include "host/cores.h"
#include "host/names.h"
#include "host/pipeline.h"
#include "host/scan.h"
#include "host/text.h"
#include "host/walk.h"

namespace bfcli {

using namespace bfhost;

namespace {

// The command line as parsed. Query still holds the dates as typed; RunFind checks and normalises
// them in a copy.
struct FindArgs {
  FindQuery Query;
  std::string FindDb;
  bool Json = false, Jsonl = false, Csv = false, CsvRaw = false;
  bool Quiet = false;
};

// Columns of text as a terminal shows it: one per code point.
size_t Columns(const std::string& s) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is the bytes C3 A9
  // and counts as one.
  size_t n = 0;
  for (const char ch : s) n += (u8(ch) & 0xC0) != 0x80;
  return n;
}

// Whether s is a leading part of a date and time, compared position by position with kShape. Only
// the shape is tested, not whether the month or hour exists.
bool IsIsoPrefix(const std::string& s) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  if (s.empty() || s.size() > 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char want = kShape[i];
    // A space may stand where the shape has its T; RunFind turns it into a T afterwards.
    if (want == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != want && !(want == 'T' && s[i] == ' '))
      return false;
  }
  // Up to the day, the text must end on a whole field: 4 is a year, 7 a month, 10 a day. "2024-"
  // has 5 characters and is refused, as is a day with a T and no full hour (11 or 12).
  return s.size() == 4 || s.size() == 7 || s.size() == 10 || s.size() >= 13;
}

// Writes one match as a complete JSON object, for the array of --json and the lines of --jsonl
// alike. An item without a name keeps its name and path keys, with null, while member and
// encrypted appear only when they apply.
void WriteFindItem(JsonWriter& w, const FindRow& r) {
  w.StartObject();
  w.Key("file");
  WriteString(w, r.Path);
  if (!r.Member.empty()) WriteMember(w, MemberFromText(r.Member));
  w.Key("offset");
  w.Uint64(r.Offset);
  w.Key("format");
  WriteString(w, r.Format);
  w.Key("result");
  WriteString(w, r.Result);
  w.Key("name");
  if (r.HasName) WriteString(w, r.Name);
  else w.Null();
  w.Key("path");
  if (r.HasName) WriteString(w, r.ItemPath);
  else w.Null();
  w.Key("name_hex");
  // Written even when the name is null, so the stored bytes can be had whatever the decoding gave.
  WriteString(w, Hex(r.NameBytes));
  w.Key("size");
  w.Uint(r.Size);
  w.Key("packed");
  w.Uint(r.Packed);
  w.Key("dos_datetime");
  w.Uint(r.DosDateTime);
  w.Key("datetime");
  if (r.DateTime.empty()) w.Null();
  else w.String(r.DateTime.c_str());
  w.Key("attr");
  w.Uint(r.Attr);
  if (r.Encrypted) {
    w.Key("encrypted");
    w.Bool(true);
  }
  w.EndObject();
}

// Checks the dates and the catalogue, then lets Find call back once per row and writes the rows in
// the chosen form. Returns 0 with a match, 1 without, 2 when the catalogue does not exist and
// kUsageError for a bad date.
int RunFind(const FindArgs& c) {
  FindQuery q = c.Query;
  for (std::string* d : {&q.Before, &q.After}) {
    if (d->empty()) continue;
    if (!IsIsoPrefix(*d)) {
      std::fprintf(stderr, "basefmt: '%s' is no date (YYYY, YYYY-MM, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)\n",
                   EscapeForTerminal(*d).c_str());
      return kUsageError;
    }
    // Only a text longer than a day has a character at index 10: "2024-05-01 10" becomes
    // "2024-05-01T10", so the query sees one spelling.
    if (d->size() > 10) (*d)[10] = 'T';
  }
  // Tested before the catalogue is opened, so a mistyped --db gets this message and status 2.
  if (access(c.FindDb.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "basefmt: %s: no such catalogue\n", EscapeForTerminal(c.FindDb).c_str());
    return 2;
  }
  Catalogue cat(c.FindDb, true);
  uint64_t matches = 0;
  std::set<std::pair<std::string, uint64_t>> archives;
  if (c.Json || c.Jsonl) {
    JsonStream js(stdout);
    // The document is opened before the query runs, so a search without matches still prints an
    // object with an empty items array.
    if (c.Json) {
      js.w().StartObject();
      js.w().Key("items");
      js.w().StartArray();
    }
    cat.Find(q, [&](const FindRow& r) {
      ++matches;
      archives.insert({r.Path, r.Offset});
      WriteFindItem(js.w(), r);
      // With --jsonl each row is a document of its own, so the writer is reset after the newline.
      // With --json the rows share one array and the writer's state must be kept.
      if (c.Jsonl) {
        js.Newline();
        js.Reset();
      } else {
        js.FlushIfLarge();
      }
    });
    if (c.Json) {
      js.w().EndArray();
      js.w().EndObject();
      js.Newline();
    }
  } else if (c.Csv) {
    std::string out = CsvHeader();
    cat.Find(q, [&](const FindRow& r) {
      ++matches;
      archives.insert({r.Path, r.Offset});
      const std::string member = MemberJoined(r.Member);
      const CsvArchive a{r.Path, member, r.Format, r.Offset, r.Result};
      const CsvItem it{r.HasName, r.Name,   r.ItemPath, r.NameBytes, r.Size,
                       r.Packed,  r.DosDateTime, r.Attr, r.Encrypted};
      AppendCsvRow(out, a, &it, c.CsvRaw);
      // Rows are passed on once 65,536 bytes have gathered, so a large result is not held whole in
      // memory.
      if (out.size() >= 1 << 16) {
        WriteOut(out.data(), out.size());
        out.clear();
      }
    });
    // Writes what is left below that limit; without a match this is the header row alone.
    WriteOut(out.data(), out.size());
  } else {
    // The archive column is as wide as its widest entry.
    struct Line {
      std::string Archive, Rest;
    };
    // The width is known only after the last row, so the table keeps all its lines until the query
    // is done, unlike JSON and CSV.
    std::vector<Line> lines;
    // The length of the heading "Archive". Starting here keeps width - 7 below from going under
    // zero.
    size_t width = 7;
    cat.Find(q, [&](const FindRow& r) {
      ++matches;
      archives.insert({r.Path, r.Offset});
      Line l;
      // The archive as `list` heads it, the item by its decoded path.
      l.Archive = r.Member.empty() ? EscapeForTerminal(r.Path) : ShownPath(r.Path, MemberFromText(r.Member));
      width = std::max(width, Columns(l.Archive));
      char head[64];
      // Even a 20-digit offset fits: 20+2+6+1+19+1+10+2 is 61 characters, given a format of at
      // most 6 and a date of at most 19. A date that is not empty needs at least 10 characters, or
      // replace throws. The temporary string lives until snprintf returns.
      std::snprintf(head, sizeof head, "%10" PRIu64 "  %-6s %-19s %10u  ", r.Offset, r.Format.c_str(),
                    r.DateTime.empty() ? "-" : std::string(r.DateTime).replace(10, 1, " ").c_str(),
                    r.Size);
      l.Rest = head + (r.HasName ? EscapeForTerminal(r.ItemPath) : std::string("(no name)"));
      lines.push_back(std::move(l));
    });
    std::string out;
    // Without a match not even the heading is printed.
    if (!lines.empty()) {
      char head[96];
      std::snprintf(head, sizeof head, "  %10s  %-6s %-19s %10s  Path\n", "Offset", "Format", "Date",
                    "Size");
      out += "Archive" + std::string(width - 7, ' ') + head;
    }
    for (const Line& l : lines) {
      out += l.Archive;
      // Padded by columns, not bytes: at width 9, "Zürich" is 7 bytes but 6 columns and gets 3
      // spaces. width is the maximum over these same texts, so the difference cannot go negative.
      out.append(width - Columns(l.Archive), ' ');
      out += "  " + l.Rest + "\n";
      if (out.size() >= 1 << 16) {
        WriteOut(out.data(), out.size());
        out.clear();
      }
    }
    WriteOut(out.data(), out.size());
    // The count goes to standard error, which leaves the table on standard output fit for a pipe.
    if (!c.Quiet)
      std::fprintf(stderr, "basefmt: %" PRIu64 " item%s in %zu archive%s\n", matches,
                   matches == 1 ? "" : "s", archives.size(), archives.size() == 1 ? "" : "s");
  }
  FlushOut();
  return matches ? 0 : 1;
}

// CLI11 writes the parsed values straight into a_ through references taken in the constructor, so
// the object must stay at its address until parsing is done.
class Find : public Command {
 public:
  explicit Find(CLI::App& app) {
    cmd_ = app.add_subcommand("find", "which archives of a catalogue hold matching items");
    cmd_->add_option("pattern", a_.Query.Pattern,
                     "glob on item names (letter case ignored): on the last part of the name, or "
                     "on the whole name when it holds a /")
        ->required()
        ->type_name("PATTERN");
    cmd_->add_option("--db", a_.FindDb, "the catalogue file")->required()->type_name("FILE");
    cmd_->add_flag("--fts", a_.Query.Fts, "PATTERN is a full-text query (SQLite FTS5) on the names");
    cmd_->add_flag("--json", a_.Json, "print one JSON document");
    cmd_->add_flag("--jsonl", a_.Jsonl, "print one JSON object per item and line");
    cmd_->add_flag("--csv", a_.Csv, "print CSV (RFC 4180) with a header row");
    cmd_->add_flag("--csv-raw", a_.CsvRaw,
                   "with --csv, write cells as they are: no ' before a cell starting with = + - @ "
                   "or a tab, which spreadsheets would run as a formula");
    cmd_->add_option("--format", a_.Query.Format, "only archives of this format")->type_name("TAG");
    cmd_->add_flag("--damaged", a_.Query.Damaged, "only archives whose walk broke or did not end");
    cmd_->add_option("--before", a_.Query.Before, "only items dated before DATE (YYYY[-MM[-DD]])")
        ->type_name("DATE");
    cmd_->add_option("--after", a_.Query.After, "only items dated on or after DATE")->type_name("DATE");
    cmd_->add_flag("-q,--quiet", a_.Quiet, "no count on standard error");
  }
  bool Parsed() const override { return cmd_->parsed(); }
  int Run() override {
    const FindArgs& c = a_;
    // The flags add up as 0 or 1, so a sum of 2 or 3 means a conflict. --csv-raw only modifies
    // --csv and is tested separately.
    if (c.Json + c.Jsonl + c.Csv > 1) {
      std::fprintf(stderr, "basefmt: --json, --jsonl and --csv exclude each other; give one\n");
      return kUsageError;
    }
    if (c.CsvRaw && !c.Csv) {
      std::fprintf(stderr, "basefmt: --csv-raw goes with --csv\n");
      return kUsageError;
    }
    return RunFind(c);
  }

 private:
  CLI::App* cmd_;
  FindArgs a_;
};

}  // namespace

// The object is built on the heap, so handing on the pointer leaves the bound options where they
// are.
std::unique_ptr<Command> AddFindCommand(CLI::App& app) { return std::make_unique<Find>(app); }

}  // namespace bfcli
