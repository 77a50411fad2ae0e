// Runs a command (the basefmt binary, an archiver) and captures its output.
#pragma once
#include <string>
#include <vector>

// Set in an AddressSanitizer build, whose shadow memory no address-space
// or descriptor limit leaves room for.
#if defined(__SANITIZE_ADDRESS__)
#define BF_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BF_UNDER_ASAN 1
#endif
#endif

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

// A file's bytes, whole (empty when it cannot be read).
std::string ReadFileText(const std::string& path);

}  // namespace bftest
