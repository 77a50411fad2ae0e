// The options several commands share, defined once: each command takes the
// same values and refuses the same ones with the same words.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "host/container.h"
#include "host/names.h"
#include "host/walk.h"

namespace bfcli {

// Exit status of a usage error (an unknown command or option, a bad value,
// options that exclude each other), as sysexits' EX_USAGE: apart from the
// 1 and 2 that tell about the files.
constexpr int kUsageError = 64;

// A whole number in [0, max], in words when it is not.
CLI::Validator WholeNumber(uint64_t max);

// -r, -L, --include, --exclude. `what` names what is walked ("list", "catalogue").
void AddWalkOptions(CLI::App* cmd, bfhost::WalkOptions& walk, const std::string& what);

// -j N: 0 (the default) one per core the process may run on.
void AddJobsOption(CLI::App* cmd, unsigned& jobs);

// --charset and --default-charset, as text; CharsetOf makes the choice.
struct CharsetArgs {
  std::string Charset = "auto", DefaultCharset = "CP437";
};
void AddCharsetOptions(CLI::App* cmd, CharsetArgs& a);
bfhost::CharsetChoice CharsetOf(const CharsetArgs& a);

// --raw-image: a disk or CD image read as its bytes, not by its file system.
void AddRawImageOption(CLI::App* cmd, bool& raw);

// --into and its limits.
void AddIntoOptions(CLI::App* cmd, bool& into, bfhost::IntoLimits& limits);

}  // namespace bfcli
