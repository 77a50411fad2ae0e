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
  u32 Pos = 0;  // the archive position after the GetItem that gave it
};

enum class Outcome {
  NotRecognised,  // no reader answered 1
  NeedsListing,   // only a listing-text reader answered, and no text was given
  NoMoreItems,
  BadArchive,
  Endless,  // the item-count guard stopped a walk that did not end
};
const char* OutcomeName(Outcome o);  // "NoMoreItems", "BadArchive", "Endless" or nullptr

struct ListRequest {
  std::string FileName;  // handed to Detect
  std::shared_ptr<const FileData> Archive;
  std::shared_ptr<const FileData> Listing;  // for the listing-text readers
  const Format* Only = nullptr;             // try this format alone
  i32 Offset = 0;
  char Delimiter = '/';
};

struct ListResult {
  const Format* Fmt = nullptr;  // the format that listed (or needs a listing)
  Outcome Result = Outcome::NotRecognised;
  uint64_t Items = 0;
  u32 StartPos = 0;  // archive position where Detect left the file
  u32 EndPos = 0;    // archive position when the walk ended
  // Listing-text readers that recognised the file although no text was
  // given; detection went on with the formats after them.
  std::vector<const Format*> SkippedForListing;
};

struct ListCallbacks {
  std::function<void(const ListResult&)> Detected;  // before the first item
  std::function<void(const Item&)> OnItem;
};

ListResult ListArchive(const Module& module, const ListRequest& request,
                       const ListCallbacks& callbacks = {});

// Detection only: which format answers first (Fmt; Close is called at once).
ListResult DetectArchive(const Module& module, const ListRequest& request);

}  // namespace bfhost
