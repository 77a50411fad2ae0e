// `basefmt index`, `basefmt find` and `basefmt report`: a collection's
// catalogue in one SQLite file, queries on it, and a page showing it.
#pragma once
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "host/module.h"

namespace bfcli {

struct CatalogueCommands;

// Adds the commands to the app; their options live in the returned object.
std::shared_ptr<CatalogueCommands> AddCatalogueCommands(CLI::App& app);

// The man page's section on the catalogue: its use, CSV and the schema.
std::string ManCatalogue();

// Runs the command that was parsed, if it is one of them: its exit status.
std::optional<int> RunCatalogueCommand(const CatalogueCommands& c, const bfhost::Module& module);

}  // namespace bfcli
