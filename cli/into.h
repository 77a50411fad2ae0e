// The options of `list` and `scan` for going into containers.
#pragma once
#include <CLI/CLI.hpp>

#include "cli/collect.h"

namespace bfcli {

void AddIntoOptions(CLI::App* cmd, CollectOptions& o);

// The man page's section on --into (roff).
std::string IntoSection();

}  // namespace bfcli
