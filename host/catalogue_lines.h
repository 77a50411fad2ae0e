// The lines `index --from-jsonl` reads: the objects of `list --jsonl`,
// `scan --jsonl` and the cluster's partitions, one archive (or one file's
// error) a line, turned into the catalogue's records.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "host/catalogue.h"

namespace bfhost {

struct CatalogueLine {
  enum class Kind {
    Nothing,     // an empty line, a summary, a folder skipped: nothing to record
    NotArchive,  // not JSON, not an object, or no "file"
    File,        // a line about File
  };
  Kind What = Kind::Nothing;
  std::string File;
  std::optional<std::string> Error;      // the file could not be read
  std::optional<ArchiveRecord> Archive;  // an archive found in the file
};

// One line, without its line end. `charset` is given to archives whose
// line names none. Never throws on any bytes (but std::bad_alloc).
CatalogueLine ReadCatalogueLine(std::string_view line, const std::string& charset);

}  // namespace bfhost
