// Finding archives inside other files (self-extracting programs, archives
// glued behind a loader, disk and CD images): one pass over the file's bytes
// for the signatures of the readers that have one, and that reader's Detect
// at the offset where its archive would start. A candidate is reported only
// when its listing is plausible (see Implausible) and passes its format's
// own rules (host/scan_rules.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/search.h"

namespace bfhost {

const std::vector<ScanSignature>& ScanSignatures();

// The readers no signature can find, and why.
struct Unscannable {
  const char* Tag;
  const char* Why;
};
const std::vector<Unscannable>& UnscannableFormats();

// Why an item of a listing of format `tag` makes a candidate implausible, or
// nullptr. `window` is the size of the part of the file the reader saw;
// `weak` asks for a date and for packed data in proportion to the size too. The path delimiter is
// allowed in names.
const char* Implausible(const Item& item, u32 window, bool weak, char delimiter,
                        const char* tag);

struct ScanRequest {
  std::string FileName;  // handed to Detect
  std::shared_ptr<const FileData> Archive;
  const Format* Only = nullptr;  // search for this format's signatures alone
  char Delimiter = '/';
  // Offset 0 is first tried with every reader, as `list` does, so a file
  // that is itself an archive of a format without a signature is found.
  // Whatever it lists there is reported.
  bool ProbeStart = true;
  bool FirstOnly = false;  // stop at the first archive found
  // The byte search to use (default: Hyperscan where it is usable and the
  // file is large enough to repay it, else the portable loop).
  std::optional<SearchEngine> Engine;
  // The quick look at the first header of candidates that come by the
  // million (ARC's one-byte mark) before their walk; off only to show that
  // it turns away just what the walk would.
  bool QuickLook = true;
  // Threads that may search the file's bytes side by side (what is found
  // is judged on the calling thread, in offset order; the workers judge
  // ahead the candidates that are turned away); 1: the calling thread
  // searches alone. Used for files of two chunks or more.
  unsigned Workers = 1;
  // The bytes each of them searches at a time (0: 16 MiB), the most
  // matches held for the judging at once (0: 4 Mi, 64 MiB) and the most of
  // them judged ahead (0: 64 Ki); tests make them small to put chunk
  // borders where they want them and to fill chunks.
  uint64_t ChunkBytes = 0;
  size_t MatchesHeld = 0;
  size_t JudgedAhead = 0;
  // A worker judges ahead all it may, even once the calling thread waits
  // for its chunk (tests: that path taken whatever the timing).
  bool JudgeAheadAll = false;
};

struct FoundArchive {
  uint64_t Offset = 0;
  uint64_t End = 0;   // where its bytes end in the file: the next search starts here
  ListResult Result;  // Fmt, Result, Items and positions of its walk
};

struct RejectedCandidate {
  uint64_t Offset = 0;
  const Format* Fmt = nullptr;
  std::string Why;
};

struct ScanCallbacks {
  // An archive found at `offset` (Result.Fmt set), before its items; then
  // its items; then Listed with the walk's result. For NeedsListing (a
  // listing-text reader) there are no items.
  std::function<void(uint64_t offset, const ListResult&)> Found;
  std::function<void(const Item&)> OnItem;
  std::function<void(uint64_t offset, const ListResult&)> Listed;
  // A candidate that was not reported, with the reason (in offset order
  // among the archives found).
  std::function<void(const RejectedCandidate&)> Rejected;
};

struct ScanReport {
  std::vector<FoundArchive> Archives;  // in the order of their offsets
  // Bytes the signature search looked at (at most the file size). With
  // Workers the search also reads archives a candidate before them turns
  // out to cover, so it may be more than alone.
  uint64_t BytesSearched = 0;
  uint64_t Candidates = 0;     // offsets whose Detect was asked
  uint64_t Rejected = 0;       // candidates not reported
  uint64_t ItemsWalked = 0;    // items the candidates' walks gave, reported or not
  uint64_t JudgedAhead = 0;    // of the candidates, those turned away on a worker
};

// Scans one file. Archives are reported in the order of their offsets, each
// once: a candidate that starts inside an archive already found (from its
// offset up to the end of its last item, or its end mark) is passed over,
// and the search goes on behind that archive.
ScanReport ScanArchives(const Module& module, const ScanRequest& request,
                        const ScanCallbacks& callbacks = {});

}  // namespace bfhost
