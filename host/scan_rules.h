// What the archives of a format look like beyond what its reader tests: the
// scan asks these before it reports a candidate, so bytes that a reader
// takes for an archive by chance (a weak signature in a program) are passed
// over, and a walk that ran on into the bytes behind an archive is cut
// where the archive ends. Every rule is one that archives made by the
// format's writers pass.
#pragma once
#include <cstdint>

#include "host/driver.h"

namespace bfhost {

// An item's header as the scan sees it in the file.
struct HeaderView {
  const u8* Archive;      // the archive's first byte
  uint64_t ArchiveLeft;   // bytes from there to the end of the file
  const u8* At;           // the item's header (where the reader began it)
  uint64_t Left;          // bytes from At to the end of the file
  const u8* Data;         // where its data begins (At when not known)
  const Item* It;         // the item the reader made of it
  uint64_t Index;         // 1 for the first item
  // Set with kEndsHere or kNotAHeader: where the archive's bytes end (At
  // unless the rule moves it; an end mark is counted in).
  const u8* End;
};

// Answers of ItemRule besides a reason.
extern const char* const kEndsHere;    // the archive ended at its end, before this item
extern const char* const kNotAHeader;  // other bytes lie where this item's header should be

// What a format's first header says without a walk (FirstItem).
enum class QuickItem {
  Ask,     // the reader's Detect would refuse it, or the rules turn it away: the walk says why
  NoItem,  // its end mark stands where the first header should
  Item,    // `it` is the item the reader would give (Pos: the header's length)
};

struct FormatRules {
  const char* Tag;
  // Only for candidates of a weak signature (the format's own bytes are
  // few, so these rules do the rest); the others apply to every candidate
  // found inside a file.
  bool WeakOnly;
  // Why the archive's first bytes start no archive of the format's writers
  // (nullptr: they may). Cheap: it needs no listing.
  const char* (*Start)(const u8* d, uint64_t left);
  // Why an item cannot be one the writers made (nullptr: it can), or
  // kEndsHere / kNotAHeader.
  const char* (*ItemRule)(HeaderView& h);
  // The length of the format's end mark at d (0: none there); nullptr for
  // formats that end with the file.
  uint64_t (*EndMark)(const u8* d, uint64_t left);
  // For formats whose candidates come by the million (ARC's one-byte mark):
  // the first item read from its header as the reader reads it, so the
  // candidate is judged without a walk (nullptr: walked).
  QuickItem (*FirstItem)(const u8* d, uint64_t left, char delimiter, Item& it) = nullptr;
};

// ARC's first header as the reader's Detect tests it (a method below 20, a
// DOS-like name, sizes below 2 GiB).
bool ArcDetects(const u8* d, uint64_t left);

// The rules of format `tag`, or nullptr.
const FormatRules* RulesFor(const char* tag);
// Those that apply to a candidate of a weak signature (`weak`) or of a
// strong one, or nullptr.
const FormatRules* RulesFor(const char* tag, bool weak);

// Whether the zeros at `at` are the slack of a disk's sector or cluster
// behind an archive of format `tag` whose walk ended there: the format ends
// with the file (no end mark, count or directory), the byte before `at` is
// not 0, and zeros run from `at` to the end of the file or past the next
// 512-byte boundary of the file.
bool SectorSlackAt(const char* tag, const u8* file, uint64_t size, uint64_t at);

}  // namespace bfhost
