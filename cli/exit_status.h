// The exit statuses of every command, in one table: the man page is made
// from it, and docs/exit-status.md is held to it by a test.
#pragma once
#include <cstddef>
#include <string>

namespace bfcli {

constexpr int kAllListed = 0;
constexpr int kNotRecognised = 1;
constexpr int kDamagedOrUnreadable = 2;
constexpr int kUsageError = 64;        // sysexits' EX_USAGE
constexpr int kLibraryMissing = 69;    // sysexits' EX_UNAVAILABLE
constexpr int kOutOfResources = 71;    // sysexits' EX_OSERR
constexpr int kOutputFailed = 74;      // sysexits' EX_IOERR
constexpr int kInterruptedBySigint = 130, kInterruptedBySigterm = 143;

struct ExitStatus {
  const char* Codes;    // "0", or "130, 143"
  const char* Meaning;  // for the man page (roff)
};
extern const ExitStatus kExitStatuses[];
extern const size_t kExitStatusCount;

// The man page's section.
std::string ManExitStatus();

}  // namespace bfcli
