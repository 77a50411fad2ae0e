// Listing one file: every rule that decides what a file holds, in one place.
// `list`, `scan`, `index`, the Python package and the cluster hand each file
// (or walk entry) to ListEntry and hear of what it holds through a sink; a
// route adds only what it alone needs (its output form, its catalogue, its
// partitions), never its own detection.
//
// For one file, in order:
//  1. The walk's own verdicts (a folder not walked, an entry that could not
//     be read) are passed on as they are.
//  2. The file is opened (standard input for "-"); one that cannot be is
//     unreadable. Under Into, one too large for the readers may still be a
//     container.
//  3. Under Into, the file is opened as a container; it and each member are
//     then taken through step 4 as files of their own. Without it, a disk
//     or CD image is still opened by its file system: each file on it is
//     taken through step 4 within its own bytes (scan: then the free space).
//  4. Scan: the file is searched for archives (an image's bytes are not:
//     its members are searched by name). List: the readers are asked at the
//     offset; when none answers at 0 and the file starts with a program's
//     loader, the first archive behind the loader is listed (the
//     self-extractor rule), unless the offset was named.
//  5. Names are decoded with the archive's charset; the walk's result, a
//     file that changed while it was read, and what nothing was found in
//     are judged once, into the tally, the exit status and the messages.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/container.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/names.h"
#include "host/walk.h"

namespace bfhost {

struct ListOptions {
  ListRequest Base;          // Only, Offset, Delimiter and Listing for every file
  bool OffsetGiven = false;  // the offset was named: the answer is the reader's there
  bool Scan = false;         // look for archives anywhere in each file
  bool Sfx = true;           // the self-extractor rule (list only)
  bool Candidates = false;   // scan: say why each rejected candidate was not reported
  // scan: threads that may search one large file side by side (the file
  // itself, not the members of a container); the output is the same.
  unsigned ScanWorkers = 1;
  // --into: threads that may list a container's members side by side
  // (IntoCallbacks::Workers); the output is the same.
  unsigned MemberWorkers = 1;
  // With MemberWorkers: a member's listing is kept for its turn up to about
  // this many bytes; a larger one is listed again when its turn comes, told
  // as it goes, so the listings waiting stay within this each.
  uint64_t MemberKept = uint64_t(1) << 20;
  bool Into = false;         // also list the archives inside containers
  // A disk or CD image (by its file system: ISO 9660, FAT, MBR) is listed
  // by its files, each within its own bytes; false reads its raw bytes.
  bool OpenImages = true;
  IntoLimits Limits;
  CharsetChoice Charset;
  // The walk was recursive: a file in which nothing is recognised is
  // counted, not complained of, and a folder named needs no hint.
  bool Recursive = false;
  // Whether files in which nothing was recognised reach the sink
  // (Unrecognised): the files named or walked, and members of containers.
  bool ShowUnrecognisedFiles = true;
  bool ShowUnrecognisedMembers = false;
};

// Where a file's findings are: the file as the walk named it, and the way to
// the member of a container being listed (empty: the file itself).
struct Place {
  const std::string& File;
  const MemberPath& Member;
};

// An archive found, before its items.
struct ArchiveStart {
  Place Where;
  uint64_t Offset = 0;
  const ListResult& Detected;  // Fmt set; Result NeedsListing when a listing text is missing
  ArchiveNames& Names;         // valid until ArchiveEnd
  bool Searched = false;       // found by a search (scan, or behind a loader)
};

// What a route does with a file's findings. Every call comes from the
// thread that called ListEntry, in the file's order.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  virtual void ArchiveBegin(const ArchiveStart& a) = 0;
  virtual void ArchiveItem(const Item& item) = 0;
  // `error`: the file changed while it was read (the listing is not the file's).
  virtual void ArchiveEnd(const ListResult& r, const std::string& error) = 0;
  // A file or member in which nothing was recognised, where the options
  // show it.
  // `offset`: where the readers were asked.
  virtual void Unrecognised(const Place& where, const FileData& data, uint64_t offset) = 0;
  // A file, folder, container or member that could not be read or opened.
  virtual void Failure(const Place& where, const std::string& message) = 0;
  // A folder the walk did not enter, and why.
  virtual void Skipped(const std::string& path, const std::string& why) = 0;
  // A message for standard error ("basefmt: …", escaped where it is shown).
  virtual void Note(std::string text) = 0;
};

// What one file came to.
struct FileListing {
  Summary Tally;  // counts for the closing summary
  // 0 every archive listed to its end; 1 not recognised (not under
  // Recursive) or a listing text needed; 2 damaged, a walk that did not end,
  // unreadable or changed while read.
  int Status = 0;
  void Raise(int s) { Status = s > Status ? s : Status; }
};

// Lists one walk entry through `sink`. `data`, when given, holds the file's
// bytes already read (Python's cached reads, tests); else the entry's path
// is opened.
FileListing ListEntry(const Module& module, const WalkEntry& entry, const ListOptions& options,
                      ListingSink& sink, std::shared_ptr<const FileData> data = nullptr);

// Which format the file holds, and where: the readers at the offset, then
// (no offset named, a program's loader at the start) the first archive
// behind the loader, as ListEntry would list it. Fmt null: none.
struct Detected {
  const Format* Fmt = nullptr;
  uint64_t Offset = 0;
  const char* Image = "";  // no format: the image's file system ("FAT12", "ISO 9660", ...)
};
Detected DetectFile(const Module& module, const std::shared_ptr<const FileData>& data,
                    const std::string& name, const ListOptions& options);

// The bytes of a file to list: standard input for "-", else the file
// (seenRegular as for FileData::FromPath).
std::shared_ptr<const FileData> OpenInput(const std::string& path, bool seenRegular = false);

// A DOS program's first bytes: the EXE header, or the jump a COM program
// (and many self-extractors' loaders) starts with.
bool StartsWithLoader(const FileData& f);

// ---- A sink that keeps what it hears, for routes that build records
// (the catalogue, Python).

struct ListedItem {
  Item It;
  std::string Text;  // `name`: decoded with the archive's charset (valid UTF-8)
  std::string Path;  // `path`: normalised
  bool Encrypted = false;
};

struct ListedArchive {
  MemberPath Member;
  uint64_t Offset = 0;
  const Format* Fmt = nullptr;  // nullptr: a file or member in which nothing was recognised
  Outcome Result = Outcome::NotRecognised;
  uint64_t ItemCount = 0;
  std::string Charset;
  std::string Error;  // changed while it was read
  std::vector<ListedItem> Items;
};

// Archives (and unrecognised files where shown) in the file's order, and
// the failures. Messages and folders not walked are the routes' own.
class RecordingSink : public ListingSink {
 public:
  void ArchiveBegin(const ArchiveStart& a) override;
  void ArchiveItem(const Item& item) override;
  void ArchiveEnd(const ListResult& r, const std::string& error) override;
  void Unrecognised(const Place& where, const FileData& data, uint64_t offset) override;
  void Failure(const Place& where, const std::string& message) override;
  void Skipped(const std::string&, const std::string&) override {}
  void Note(std::string) override {}

  std::vector<ListedArchive> Archives;
  struct Failed {
    MemberPath Member;
    std::string Message;
  };
  std::vector<Failed> Failures;

 private:
  ArchiveNames* names_ = nullptr;
};

// ---- The JSON objects of `list --json`: one per archive, unrecognised file
// (where shown), failure or folder not walked. A route frames them (commas
// in a document, a line each) through the hooks.
class JsonListingSink : public ListingSink {
 public:
  // `buffer` is the one `w` writes into: once it holds `handOnAt` bytes
  // within an archive, BufferFull hands it on.
  JsonListingSink(JsonWriter& w, const rapidjson::StringBuffer& buffer, size_t handOnAt = SIZE_MAX)
      : w_(w), buffer_(buffer), handOnAt_(handOnAt) {}
  void ArchiveBegin(const ArchiveStart& a) override;
  void ArchiveItem(const Item& item) override;
  void ArchiveEnd(const ListResult& r, const std::string& error) override;
  void Unrecognised(const Place& where, const FileData& data, uint64_t offset) override;
  void Failure(const Place& where, const std::string& message) override;
  void Skipped(const std::string& path, const std::string& why) override;
  void Note(std::string) override {}

 protected:
  virtual void ObjectBegins() {}
  virtual void ObjectEnds() {}
  virtual void BufferFull() {}  // hands a large listing on in pieces
  JsonWriter& w_;

 private:
  const rapidjson::StringBuffer& buffer_;
  const size_t handOnAt_;
  ArchiveNames* names_ = nullptr;
};

}  // namespace bfhost
