// The man page and the shell completions, generated from the option
// definitions that parse the command line (`basefmt generate man|bash|zsh`).
#pragma once
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace bfcli {

struct DocExtras {
  std::string Version;  // "basefmt 0.6.1 (…)"
  // Values an option takes, offered by the completions ("--format": tags).
  std::map<std::string, std::vector<std::string>> Values;
  std::vector<std::string> FileOptions;  // options whose value is a file name
  // Sections after the commands: title and roff body text.
  std::vector<std::pair<std::string, std::string>> Sections;
};

std::string ManPage(const CLI::App& app, const DocExtras& extras);
std::string BashCompletion(const CLI::App& app, const DocExtras& extras);
std::string ZshCompletion(const CLI::App& app, const DocExtras& extras);

// Text made safe for roff: backslashes, leading dots and quotes, hyphens.
std::string Roff(const std::string& text);

}  // namespace bfcli
