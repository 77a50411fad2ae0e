/*
 * Finds the format that recognises an archive and then pulls its items one by one until the walk
 * ends. ListArchive and DetectArchive both cut a window out of the file, open a handle on it and
 * let Detect try the formats. ListArchive goes on to call GetItem with the state slot Detect left,
 * and closes that slot once when it is done. The path delimiter is state shared with the module,
 * so it is set for the length of each call and put back afterwards.
 */
#include "host/driver.h"

#include <cstring>

#include "host/memory.h"
#include "host/names.h"

namespace bfhost {

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::NoMoreItems: return "NoMoreItems";
    case Outcome::BadArchive: return "BadArchive";
    case Outcome::Endless: return "Endless";
    default: return nullptr;
  }
}

namespace {

// The old delimiter comes back on every way out, an exception from a callback included.
struct DelimiterScope {
  char saved;
  explicit DelimiterScope(char d) : saved(PathDelimiter()) { SetPathDelimiter(d); }
  ~DelimiterScope() { SetPathDelimiter(saved); }
};

// Finds the first format that answers 1, leaving its state in `state`;
// every Detect gets a fresh nil slot and every answer 0 is followed by Close.
const Format* Detect(const Module& module, const ListRequest& req, const Handle& archive,
                     i32 offset, void*& state, ListResult& result, bool forListing) {
  const auto tryOne = [&](const Format& f) {
    state = nullptr;
    const i32 yes = f.Detect(&state, req.FileName.c_str(), offset, archive.id());
    if (yes == 1) return true;
    f.Close(&state);
    return false;
  };
  // A format asked for by name is returned even when it reads listings; ListArchive makes that
  // check itself.
  if (req.Only) return tryOne(*req.Only) ? req.Only : nullptr;
  for (const Format& f : module.formats()) {
    if (!tryOne(f)) continue;
    if (forListing && f.ReadsListing() && !req.Listing) {
      // Its recognition may be a false positive (AIN's is a check sum):
      // note it and let the later formats have their say.
      f.Close(&state);
      result.SkippedForListing.push_back(&f);
      continue;
    }
    return &f;
  }
  return nullptr;
}

}  // namespace

ListResult ListArchive(const Module& module, const ListRequest& req, const ListCallbacks& cb) {
  DelimiterScope delimiter(req.Delimiter);
  ListResult result;
  const FileWindow window = WindowAt(req.Archive->size(), req.Offset);
  Handle archive(req.Archive, window);
  result.Base = window.Base;
  result.WindowSize = archive.size();
  void* state = nullptr;
  const Format* f = Detect(module, req, archive, window.Offset, state, result, true);
  if (!f) {
    // The state of these formats is already closed, so only the first one's name is reported.
    if (!result.SkippedForListing.empty()) {
      result.Fmt = result.SkippedForListing.front();
      result.Result = Outcome::NeedsListing;
    }
    if (cb.Detected) cb.Detected(result);
    return result;
  }
  result.Fmt = f;
  result.StartPos = HandlePosition(archive);
  if (f->ReadsListing() && !req.Listing) {  // asked for by --format
    f->Close(&state);
    result.Result = Outcome::NeedsListing;
    if (cb.Detected) cb.Detected(result);
    return result;
  }
  if (cb.Detected) cb.Detected(result);

  std::unique_ptr<Handle> listing;
  u32 itemHandle = archive.id();
  // Bounds a reader that answers ItemOk without advancing: a 100-byte archive may give 116 items,
  // and the 117th ends the walk as Endless. The sum is 64-bit so that a size near 4 GiB cannot
  // wrap.
  uint64_t limit = uint64_t(archive.size()) + 16;
  if (f->ReadsListing()) {
    listing = std::make_unique<Handle>(req.Listing);
    itemHandle = listing->id();
    limit += req.Listing->size();
  }
  Item item;  // one for the walk: its name keeps its room from item to item
  const bool mayFlagUtf8 = f->Tag == "ZIP";  // the one format whose entries say "UTF-8"
  for (;;) {
    tArcItem rec;
    // Without this a reader that leaves Name unset would hand back the pointer released in the
    // round before.
    std::memset(&rec, 0, sizeof rec);
    result.LastStart = HandlePosition(archive);
    const i32 r = f->GetItem(state, &rec, itemHandle);
    if (r != ItemOk) {
      ReleaseBlock(rec.Name);  // not listed: a name left behind is ours to free
      result.Result = r == NoMoreItems ? Outcome::NoMoreItems : Outcome::BadArchive;
      break;
    }
    if (++result.Items > limit) {
      ReleaseBlock(rec.Name);
      // The item over the limit was never handed on, so it is not counted.
      --result.Items;
      result.Result = Outcome::Endless;
      break;
    }
    item.HasName = rec.Name != nullptr;
    if (rec.Name) item.Name.assign(rec.Name, std::strlen(rec.Name));
    else item.Name.clear();
    item.Size = rec.UnpackedSize;
    item.Packed = rec.PackedSize;
    item.DateTime = rec.DateTime;
    item.Attr = rec.Attr;
    item.Pos = HandlePosition(archive);
    // LastStart is where this entry began; the handle has already moved on past it.
    item.Utf8 = mayFlagUtf8 && ZipEntryDeclaresUtf8(req.Archive->data() + window.Base,
                                                    archive.size(), result.LastStart,
                                                    req.Archive.get());
    ReleaseBlock(rec.Name);
    if (cb.OnItem) cb.OnItem(item);
    if (cb.Enough && cb.Enough()) {
      result.Result = Outcome::Stopped;
      break;
    }
  }
  result.EndPos = HandlePosition(archive);
  f->Close(&state);
  return result;
}

// Result stays NotRecognised here even on a match, so callers must look at Fmt.
ListResult DetectArchive(const Module& module, const ListRequest& req) {
  DelimiterScope delimiter(req.Delimiter);
  ListResult result;
  const FileWindow window = WindowAt(req.Archive->size(), req.Offset);
  Handle archive(req.Archive, window);
  result.Base = window.Base;
  result.WindowSize = archive.size();
  void* state = nullptr;
  const Format* f = Detect(module, req, archive, window.Offset, state, result, false);
  if (f) {
    result.Fmt = f;
    f->Close(&state);
  }
  return result;
}

}  // namespace bfhost
