// A listing that does not reach standard output in full ends with one
// message and exit status 74, whatever the command and however the output
// is lost: a full disk, a closed stdout, a reader gone while SIGPIPE is
// ignored (as under many supervisors).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// 300 copies of the sample ZIP: JSON Lines of about 200 KiB, more than a
// pipe holds, so the writer meets the closed pipe.
void Collection(const Scratch& t) {
  const std::string zip = std::string(BASEFMT_TEST_DATA) + "/hello.zip";
  fs::create_directories(t / "many");
  for (int i = 0; i < 300; ++i) fs::copy_file(zip, t / "many" / ("a" + std::to_string(i) + ".zip"));
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(CliOutput, LostOutputIsReportedOnceWithStatus74) {
  const std::string cli = Quoted(BASEFMT_CLI);
  const std::string zip = Quoted(std::string(BASEFMT_TEST_DATA) + "/hello.zip");
  struct Row {
    const char* why;
    std::string args;
  };
  const Row kCommands[] = {
      {"one document, written at the end", "list --json " + zip},
      {"the table", "list " + zip},
      {"CSV rows", "list --csv " + zip},
      {"JSON Lines from four threads, flushed line by line", "list -q -r --jsonl -j 4 many"},
      {"a document of a whole collection", "list -q -r --json -j 2 many"},
      {"scan's one line per archive", "scan -q -r many"},
      {"scan's JSON", "scan --json " + zip},
      {"formats as JSON", "formats --json"},
      {"formats as a table", "formats -v"},
      {"detect", "detect " + zip},
  };
  struct Sink {
    const char* why;
    const char* redirect;  // %s: the command
    const char* reason;
    bool bigOnly;  // the output must outgrow the pipe
  };
  const Sink kSinks[] = {
      {"a full disk", "%s >/dev/full", "No space left on device", false},
      {"stdout closed", "%s >&-", "Bad file descriptor", false},
      {"the reader gone, SIGPIPE ignored",
       "trap '' PIPE; { %s; echo $? >rc; } | head -c 10 >/dev/null; exit $(cat rc)",
       "Broken pipe", true},
  };
  Scratch t("output");
  Collection(t);
  for (const Row& c : kCommands) {
    for (const Sink& s : kSinks) {
      if (s.bigOnly && c.args.find("many") == std::string::npos) continue;
      SCOPED_TRACE(std::string(c.why) + ", " + s.why);
      std::string line = s.redirect;
      line.replace(line.find("%s"), 2, cli + " " + c.args);
      const RunResult r = t.Shell(line);
      EXPECT_EQ(r.code, 74) << r.err;
      EXPECT_EQ(r.err, std::string("basefmt: writing the output failed: ") + s.reason + "\n");
    }
  }
}

// The same commands with a working stdout still end 0: the check itself
// loses nothing.
TEST(CliOutput, OutputThatArrivesEndsAsBefore) {
  Scratch t("output");
  Collection(t);
  const RunResult r = t.Shell(Quoted(BASEFMT_CLI) + " list -q -r --jsonl -j 4 many | wc -l");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "300\n");
  EXPECT_EQ(r.err, "");
}

// With SIGPIPE at its default the lister dies by it, as a filter does.
TEST(CliOutput, DefaultSigpipeEndsTheLister) {
  // The lister inherits what this process does with SIGPIPE.
  const auto before = std::signal(SIGPIPE, SIG_DFL);
  Scratch t("output");
  Collection(t);
  const RunResult r = t.Run({"bash", "-c",
                             "trap - PIPE; " + Quoted(BASEFMT_CLI) +
                                 " list -q -r --jsonl -j 4 many | head -c 10 >/dev/null; "
                                 "echo ${PIPESTATUS[0]}"});
  std::signal(SIGPIPE, before);
  EXPECT_EQ(r.out, "141\n") << r.err;  // 128 + SIGPIPE
}

}  // namespace
}  // namespace bftest
