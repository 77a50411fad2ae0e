/*
 * Ties groups of options to variables the caller owns. CLI11 keeps references to them and fills
 * them while it parses, so they must outlive the parse. Values are judged during the parse as
 * well: a validator returns an empty string to accept and the error text to refuse. Charsets stay
 * plain text at that stage, and CharsetOf turns them into a choice afterwards, relying on those
 * checks having passed.
 */
#include "cli/options.h"

#include "host/charset.h"

namespace bfcli {

CLI::Validator WholeNumber(uint64_t max) {
  return CLI::Validator(
      [max](std::string& s) -> std::string {
        uint64_t v = 0;
        // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so an accepted
        // string cannot overflow v. A longer one may wrap in the loop, but ok is already false by
        // then.
        bool ok = !s.empty() && s.size() <= 19;
        for (const char c : s) {
          if (c < '0' || c > '9') ok = false;
          else v = v * 10 + uint64_t(c - '0');
        }
        if (ok && v <= max) return "";
        return "'" + s + "' is not a whole number from 0 to " + std::to_string(max);
      },
      "N");
}

void AddWalkOptions(CLI::App* cmd, bfhost::WalkOptions& walk, const std::string& what) {
  cmd->add_flag("-r,--recursive", walk.Recursive,
                "walk the folders among the files; files in which nothing is recognised are "
                "counted, not printed, and do not make the exit status 1");
  cmd->add_flag("-L,--follow", walk.Follow,
                "with -r, follow symbolic links to folders (each folder is walked once, under "
                "the first path that reaches it)");
  // Each use takes one value, so the word after it is left for the files, and repeated uses add up
  // instead of replacing one another.
  cmd->add_option("--include", walk.Include,
                  what + " only files whose name matches this glob (letter case ignored)")
      ->type_name("GLOB")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--exclude", walk.Exclude,
                  "pass over files and folders whose name matches this glob")
      ->type_name("GLOB")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddJobsOption(CLI::App* cmd, unsigned& jobs) {
  cmd->add_option("-j,--jobs", jobs,
                  "files listed at once (default: one per core it may run on); scan of one "
                  "file: the threads that search it; --into: as many more for containers' "
                  "members; the output keeps the walk's order")
      ->check(WholeNumber(4096))
      ->type_name("N");
}

namespace {
std::string OneOf(bool withAuto) {
  std::string names = withAuto ? "auto" : "";
  for (const std::string& n : bfhost::CharsetNames()) names += (names.empty() ? "" : ", ") + n;
  return names;
}
}  // namespace

void AddCharsetOptions(CLI::App* cmd, CharsetArgs& a) {
  cmd->add_option("--charset", a.Charset,
                  "how the table and the JSON decode names: auto (the default) takes UTF-8 for "
                  "an archive whose non-ASCII names are all valid UTF-8 and the default "
                  "charset for the others; a code page decodes every archive with it")
      ->check([](const std::string& s) {
        return s == "auto" || bfhost::FindCharset(s)
                   ? std::string()
                   : "'" + s + "' is not one of " + OneOf(true);
      })
      ->type_name("NAME");
  cmd->add_option("--default-charset", a.DefaultCharset,
                  "the code page of --charset auto for archives whose names are not UTF-8 "
                  "(default CP437)")
      ->check([](const std::string& s) {
        // auto is refused here, since this is the page auto itself falls back on.
        return bfhost::FindCharset(s) ? std::string() : "'" + s + "' is not one of " + OneOf(false);
      })
      ->type_name("NAME");
}

// Call it after parsing: the lookup is dereferenced untested, so it needs the validators to have
// refused unknown names and both defaults in CharsetArgs to be known ones. Under auto the fallback
// page is looked up; once a page is named, DefaultCharset plays no part.
bfhost::CharsetChoice CharsetOf(const CharsetArgs& a) {
  bfhost::CharsetChoice c;
  c.Auto = a.Charset == "auto";
  c.Charset = *bfhost::FindCharset(c.Auto ? a.DefaultCharset : a.Charset);
  return c;
}

void AddRawImageOption(CLI::App* cmd, bool& raw) {
  cmd->add_flag("--raw-image", raw,
                "read a disk or CD image (ISO 9660, FAT, MBR) as the bytes it is, not file by "
                "file through its file system");
}

void AddIntoOptions(CLI::App* cmd, bool& into, bfhost::IntoLimits& limits) {
  cmd->add_flag("--into", into,
                "also list the archives inside CD images (ISO 9660), FAT disk images, tar, "
                "cpio, 7z, ZIP, RAR, CAB and LHArc archives and gz/bz2/xz/zstd files, by "
                "their names there");
  // AsSizeValue(false) counts in 1024s for MB and MiB alike, so 256MB and 256MiB both become
  // 268435456. It is a transform because the text has to become a plain number before it is
  // converted for the field.
  cmd->add_option("--max-member", limits.MaxMember,
                  "with --into, the most bytes a member (with the members holding it) may "
                  "take; larger ones are skipped, and the peak memory stays within it above "
                  "the lister's own (default 256MiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
  cmd->add_option("--max-total", limits.MaxTotal,
                  "with --into, the most bytes unpacked from one file (default 4GiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
  cmd->add_option("--depth", limits.Depth,
                  "with --into, how many layers inside each other are opened, each container "
                  "and each compression filter one (default 3)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
}

}  // namespace bfcli
