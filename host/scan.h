// Finding archives inside other files (self-extracting programs, archives
// glued behind a loader, disk and CD images): one pass over the file's bytes
// for the signatures of the readers that have one, and that reader's Detect
// at the offset where its archive would start.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"

namespace bfhost {

// Bytes that mark where an archive of one format may start.
struct ScanSignature {
  const char* Tag;
  std::string Bytes;  // '?' in Mask: any byte here
  std::string Mask;   // as long as Bytes: 'x' compared, '?' not
  u32 At;             // where Bytes sit, counted from the archive's start
  // Fewer than four bytes known: found in far too many files by chance. An
  // archive found by such a signature is reported only when its walk ended
  // at the archive's end (NoMoreItems) with at least one item.
  bool Weak;
};
const std::vector<ScanSignature>& ScanSignatures();

// The readers no signature can find, and why.
struct Unscannable {
  const char* Tag;
  const char* Why;
};
const std::vector<Unscannable>& UnscannableFormats();

struct ScanRequest {
  std::string FileName;  // handed to Detect
  std::shared_ptr<const FileData> Archive;
  const Format* Only = nullptr;  // search for this format's signatures alone
  char Delimiter = '/';
  // Offset 0 is first tried with every reader, as `list` does, so a file
  // that is itself an archive of a format without a signature is found.
  bool ProbeStart = true;
};

struct FoundArchive {
  i32 Offset = 0;
  ListResult Result;  // Fmt, Result, Items and EndPos of its walk
};

struct ScanCallbacks {
  // An archive found at `offset` (Result.Fmt set), before its items; then
  // its items; then Listed with the walk's result. For NeedsListing (a
  // listing-text reader) there are no items.
  std::function<void(i32 offset, const ListResult&)> Found;
  std::function<void(const Item&)> OnItem;
  std::function<void(i32 offset, const ListResult&)> Listed;
};

struct ScanReport {
  std::vector<FoundArchive> Archives;  // in the order of their offsets
  uint64_t BytesSearched = 0;  // bytes the signature search looked at (at most the file size)
  uint64_t Candidates = 0;     // offsets whose Detect was asked
};

// Scans one file. Archives are reported in the order of their offsets, each
// once: a candidate that starts inside an archive already found (from its
// offset up to where its walk ended, ListResult::EndPos) is passed over, and
// the search goes on behind that archive.
ScanReport ScanArchives(const Module& module, const ScanRequest& request,
                        const ScanCallbacks& callbacks = {});

}  // namespace bfhost
