// Usage errors: one exit status of their own (64, sysexits' EX_USAGE), apart
// from the 1 and 2 that tell about the files, and a message in words.
#include <gtest/gtest.h>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Runs the command-line program on a table of bad argument lists and holds each row to one
// contract: status 64, a one-phrase reason on the error stream behind the program's name, and
// nothing on standard output. A second test gives the help and version options and expects status
// 0 with text on standard output. Both go through RunCli, which takes the arguments and hands back
// the exit code and both streams.
TEST(CliUsage, ErrorsExit64WithAMessageInWords) {
  TempTree t;
  // The file exists and holds a member, so a row that names it fails because of its arguments and
  // not over a missing file.
  const std::string f = t.Write("a.qrk", QrkArchive({{"A.TXT", Bytes("a")}}));
  const struct {
    const char* why;
    std::vector<std::string> args;
    // Matched as a substring, so a row needs just the telling part of the message.
    std::string says;
  } kRows[] = {
      {"no command", {}, "name a command: list, scan, detect, formats"},
      {"an unknown command", {"lsit", f}, "unknown command 'lsit'"},
      {"an unknown option", {"list", "--bogus", f}, "unknown option --bogus"},
      {"an argument a command does not take", {"formats", "extra"}, "unexpected argument extra"},
      {"no files", {"list"}, "no files given"},
      {"a negative job count: no 300-digit range", {"list", "-j", "-1", f},
       "--jobs: '-1' is not a whole number from 0 to 4096"},
      {"a job count that is not a number", {"scan", "-j", "many", f}, "'many' is not a whole number"},
      {"a negative offset", {"list", "--offset", "-5", f},
       "--offset: '-5' is not a whole number from 0 to 9223372036854775807"},
      {"detect's offset too", {"detect", "--offset", "x", f}, "'x' is not a whole number"},
      {"an offset past 63 bits (offsets are 64-bit)",
       {"list", "--offset", "9223372036854775808", f}, "not a whole number"},
      {"options that exclude each other", {"list", "--json", "--jsonl", f},
       "--json and --jsonl exclude each other"},
      {"--summary-json without JSON", {"list", "--summary-json", f}, "--summary-json needs"},
      {"an unknown format tag", {"list", "--format", "NOPE", f}, "unknown format 'NOPE'"},
      {"an unknown charset", {"list", "--charset", "EBCDIC", f}, "'EBCDIC' is not one of auto"},
      {"a delimiter of two characters", {"list", "--delimiter", "ab", f},
       "'ab' is not one character"},
      {"a hostile option name is escaped", {"list", "--x\x1b]0;pwned\x07", f},
       "unknown option --x\\x1b]0;pwned\\x07"},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.why);
    const RunResult got = RunCli(r.args);
    EXPECT_EQ(got.code, 64) << got.err;
    // rfind with start position 0 can match at the very beginning or not at all, which makes this
    // a prefix test.
    EXPECT_EQ(got.err.rfind("basefmt: ", 0), 0u) << got.err;
    EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
    EXPECT_LT(got.err.size(), 200u) << "a short message, not a range of 300 digits";
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. Newline is the
    // one control character let through, so a raw ESC or BEL echoed from the escaped-option row
    // would fail here.
    for (const char c : got.err) EXPECT_TRUE(u8(c) >= 0x20 || c == '\n') << got.err;
    EXPECT_EQ(got.out, "");
  }
}

TEST(CliUsage, HelpAndVersionStillExitZero) {
  // Each list has at least one entry, which args[0] in the failure message relies on.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"list", "--help"}, {"--version"}}) {
    const RunResult got = RunCli(args);
    EXPECT_EQ(got.code, 0) << args[0];
    EXPECT_NE(got.out, "");
  }
}

}  // namespace
}  // namespace bftest
