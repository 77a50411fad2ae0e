// Runs a command (the basefmt binary, an archiver) and captures its output.
#pragma once
#include <string>
#include <vector>

namespace bftest {

struct RunResult {
  int code = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs argv[0] with the arguments, no shell; `env` entries ("TZ=UTC") are
// added to the environment; `cwd` is the working directory when not empty.
RunResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& cwd = "", const std::string& stdinText = "");

// The basefmt binary built with the tests.
RunResult RunCli(const std::vector<std::string>& args);

// True when the program is on PATH.
bool HaveProgram(const std::string& name);

}  // namespace bftest
