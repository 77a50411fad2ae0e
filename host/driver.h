// Drives the module for one file: detection in registration order (or one
// format), GetItem until the walk ends, Close with the same state slot.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/module.h"

namespace bfhost {

struct Item {
  bool HasName = false;  // false: the reader handed over nil
  std::string Name;      // the text's bytes up to its NUL
  u32 Size = 0;
  u32 Packed = 0;
  u32 DateTime = 0;
  u8 Attr = 0;
  u32 Pos = 0;  // the position after the GetItem that gave it (in the window)
  // The entry declares its name UTF-8 (ZIP's flag bit 11), whatever the
  // archive's other names are (DeclaresUtf8Name).
  bool Utf8 = false;
};

enum class Outcome {
  NotRecognised,  // no reader answered 1
  NeedsListing,   // only a listing-text reader answered, and no text was given
  NoMoreItems,
  BadArchive,
  Endless,  // the item-count guard stopped a walk that did not end
  Stopped,  // the caller's Enough ended the walk
};
const char* OutcomeName(Outcome o);  // "NoMoreItems", "BadArchive", "Endless" or nullptr

struct ListRequest {
  std::string FileName;  // handed to Detect
  std::shared_ptr<const FileData> Archive;
  std::shared_ptr<const FileData> Listing;  // for the listing-text readers
  const Format* Only = nullptr;             // try this format alone
  uint64_t Offset = 0;                      // in the file (see WindowAt)
  char Delimiter = '/';
};

struct ListResult {
  const Format* Fmt = nullptr;  // the format that listed (or needs a listing)
  Outcome Result = Outcome::NotRecognised;
  uint64_t Items = 0;
  // Positions (StartPos, EndPos, LastStart, Item::Pos) are counted in the
  // window the module saw, which starts at Base in the file and holds
  // WindowSize bytes.
  uint64_t Base = 0;
  u32 WindowSize = 0;
  u32 StartPos = 0;  // position where Detect left the file
  u32 EndPos = 0;    // position when the walk ended (readers may have read ahead)
  // Position before the GetItem that ended the walk: where its end mark or
  // damage begins, so the archive's bytes end here (or at its end mark).
  u32 LastStart = 0;
  // Listing-text readers that recognised the file although no text was
  // given; detection went on with the formats after them.
  std::vector<const Format*> SkippedForListing;
};

struct ListCallbacks {
  std::function<void(const ListResult&)> Detected;  // before the first item
  std::function<void(const Item&)> OnItem;
  // Asked after each item: true ends the walk there (Outcome::Stopped).
  std::function<bool()> Enough;
};

ListResult ListArchive(const Module& module, const ListRequest& request,
                       const ListCallbacks& callbacks = {});

// Detection only: which format answers first (Fmt; Close is called at once).
ListResult DetectArchive(const Module& module, const ListRequest& request);

}  // namespace bfhost
