// The per-file pipeline's rules as the commands show them: a named offset
// is the question (no look behind a loader), detect finds what list finds,
// and a zero DOS date is blank in the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Checks the command from outside on two small made files. The first hides the sample ZIP behind a
// loader, and each row asks for it with other options and compares exit status and output. The
// second holds one dated and one undated entry, listed once as a table and once as JSON Lines.
std::vector<u8> SelfExtractor() {
  const std::string zip = ReadFileText(BASEFMT_TEST_DATA "/hello.zip");
  std::vector<u8> out = {'M', 'Z'};
  // With the two bytes of "MZ" this puts the ZIP at offset 3002. Neighbouring filler bytes differ
  // by 37 modulo 256, so "PK" cannot turn up among them.
  for (int i = 0; i < 3000; ++i) out.push_back(u8(i * 37 + 11));
  out.insert(out.end(), zip.begin(), zip.end());
  return out;
}

struct Case {
  const char* why;
  std::vector<std::string> args;  // the file is added last
  int code;
  // Compared with the start of the output, not searched for inside it.
  std::string out;  // a part of standard output ("" : nothing there)
};

TEST(CliPipeline, ANamedOffsetIsTheQuestionAndDetectFindsWhatListFinds) {
  TempTree t;
  const std::string exe = t.Write("setup.exe", SelfExtractor());
  const Case cases[] = {
      {"list looks behind the loader", {"list"}, 0, "setup.exe: ZIP at offset 3002\n"},
      {"list --offset 0 asks at 0 alone", {"list", "--offset", "0"}, 1, ""},
      {"list --offset 3002 lists the archive there", {"list", "--offset", "3002"}, 0,
       "setup.exe: ZIP at offset 3002\n"},
      {"--no-sfx keeps to offset 0", {"list", "--no-sfx"}, 1, ""},
      {"detect looks behind the loader and says where", {"detect"}, 0,
       "setup.exe: ZIP at offset 3002\n"},
      {"detect --offset 0 asks at 0 alone", {"detect", "--offset", "0"}, 1, "setup.exe: -\n"},
      {"detect --offset 3002", {"detect", "--offset", "3002"}, 0, "setup.exe: ZIP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    args.push_back("setup.exe");
    args.insert(args.begin(), BASEFMT_CLI);
    // Runs inside the tree with the bare file name, so lines begin with "setup.exe:" and not with
    // a temporary path.
    const RunResult r = RunCommand(args, {"TZ=UTC"}, t.Root.string());
    EXPECT_EQ(r.code, c.code) << r.err;
    // Needs its own branch: an empty prefix would match any output.
    if (c.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
  }
}

TEST(CliPipeline, AZeroDosDateIsBlankInTheTableAndNullInTheJson) {
  TempTree t;
  // The third field is the DOS date; the second entry leaves it out and gets the default seen in
  // the table below.
  const std::string qrk = t.Write("d.qrk", QrkArchive({{"NODATE.TXT", std::vector<u8>(4, 'x'), 0},
                                                       {"DATED.TXT", std::vector<u8>(4, 'y')}}));
  const RunResult table = RunCli({"list", qrk});
  ASSERT_EQ(table.code, 0) << table.err;
  // 21 blanks: the 19 columns of a date and time and one space on each side, so the attributes
  // stay aligned.
  EXPECT_NE(table.out.find("\n                     .....a          4          4  NODATE.TXT\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("\n 1994-04-15 12:00:00 .....a          4          4  DATED.TXT\n"),
            std::string::npos)
      << table.out;
  const RunResult json = RunCli({"list", "--jsonl", qrk});
  // The raw zero is kept beside the null, so the stored value is not lost.
  EXPECT_NE(json.out.find("\"dos_datetime\":0,\"datetime\":null"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace bftest
