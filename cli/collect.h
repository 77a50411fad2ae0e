// `basefmt list` and `basefmt scan` over many files: the walk, listing in
// parallel with output in the walk's order, the summary and the progress
// line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "host/container.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/names.h"
#include "host/pipeline.h"
#include "host/walk.h"
#include "cli/render.h"

namespace bfcli {

struct CollectOptions {
  bool Scan = false;  // look for archives anywhere in each file
  std::vector<std::string> Files;
  bfhost::WalkOptions Walk;
  bool All = false;       // also print the files in which nothing was recognised
  unsigned Jobs = 0;      // 0: one per core
  OutputMode Mode = OutputMode::Table;
  bool CsvRaw = false;  // CSV cells as they are, no ' before a formula's first character
  bool SummaryJson = false;
  bool Quiet = false;
  // --charset and --default-charset: how the table and the JSON decode
  // names (the table escapes what is not printable).
  bfhost::CharsetChoice Charset;
  bfhost::ListRequest Base;  // Only, Offset, Delimiter and Listing for every file
  bool OffsetGiven = false;  // --offset named: no self-extractor rule
  bool Brief = false;       // scan: one line per archive instead of its table
  bool Candidates = false;  // scan: say why each rejected candidate was not reported
  // list: a file no reader recognises at offset 0 that starts with a loader
  // (MZ, or a COM program's jump) is scanned, and the first archive behind
  // the loader listed, as for self-extracting programs. Off with --no-sfx.
  bool Sfx = true;
  bool Into = false;  // also list the archives inside containers
  bool RawImage = false;  // an image's raw bytes, not its files
  bfhost::IntoLimits Limits;
};

// The per-file pipeline's options these stand for.
bfhost::ListOptions PipelineOptions(const CollectOptions& o);

// Exit status: 0 every file listed to its end; 1 a file not recognised (not
// counted under -r); 2 a damaged archive, an endless walk or an unreadable
// file or folder (2 wins).
int RunCollection(const bfhost::Module& module, const CollectOptions& options);

}  // namespace bfcli
