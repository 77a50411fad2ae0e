// The exit statuses: the one table in cli/exit_status.cpp, the man page
// made from it, and docs/exit-status.md, which must list the same statuses
// in the same order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

std::vector<std::string> DocCodes() {
  std::ifstream in(std::string(BF_SOURCE_DIR) + "/docs/exit-status.md");
  std::vector<std::string> codes;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0) continue;
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    if (cell.empty() || cell[0] < '0' || cell[0] > '9') continue;  // the heading
    codes.push_back(cell);
  }
  return codes;
}

TEST(ExitStatus, TheDocsTableIsTheCommandsTable) {
  std::vector<std::string> table;
  for (size_t i = 0; i < bfcli::kExitStatusCount; ++i) table.push_back(bfcli::kExitStatuses[i].Codes);
  EXPECT_EQ(DocCodes(), table);
}

TEST(ExitStatus, TheManPageGivesEveryStatus) {
  const RunResult man = RunCli({"generate", "man"});
  ASSERT_EQ(man.code, 0);
  const size_t section = man.out.find(".SH EXIT STATUS");
  ASSERT_NE(section, std::string::npos) << man.out.substr(0, 400);
  for (const int code : {bfcli::kAllListed, bfcli::kNotRecognised, bfcli::kDamagedOrUnreadable,
                         bfcli::kUsageError, bfcli::kLibraryMissing, bfcli::kOutOfResources,
                         bfcli::kOutputFailed, bfcli::kInterruptedBySigint,
                         bfcli::kInterruptedBySigterm})
    EXPECT_NE(man.out.find("\\fB" + std::to_string(code) + "\\fR", section), std::string::npos)
        << code;
}

}  // namespace
}  // namespace bftest
