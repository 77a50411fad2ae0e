// What the host knows about each format beyond its reader: the signatures
// `scan` searches for (and how much they say), why a format has none, the
// stated size of archives whose data lies behind their table, whether the
// reader gives packed sizes and marks encrypted entries, whether the
// archive simply ends with the file, and the length of a fixed name field.
// One row per registered format; tests/host/format_facts_test.cpp holds
// the table to the module's 26 tags.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/types.h"

namespace bfhost {

enum class SignatureKind {
  Auto,     // weak when fewer than four of its bytes are known
  Strong,   // Detect tests as much as four known bytes would say
  Chained,  // as Auto; the walk goes header by header (see ScanSignature::Chained)
};

struct SignatureRow {
  std::string_view Bytes;  // '?' is any byte, unless Mask says otherwise
  u32 At = 0;              // where the bytes sit behind the archive's start
  SignatureKind Kind = SignatureKind::Auto;
  // More of the start the archive must have, tested before Detect is asked.
  bool (*Starts)(const u8* start, uint64_t left) = nullptr;
  const char* Mask = nullptr;  // 'x' known, '?' any, '<' below the byte (nullptr: from Bytes)
};

struct FormatFacts {
  const char* Tag;
  SignatureRow Signatures[2];  // empty Bytes: none
  const char* NoSignature;     // why no signature can find it (nullptr: it has one)
  u32 StatedSizeAt;            // where its header states the archive's size (0: nowhere)
  bool GivesPackedSizes;       // false: CAB packs folders as a whole, ZXZip counts sectors
  bool MarksEncrypted;         // attribute bit 0x02 means "encrypted" (ZIP, ARJ, RAR)
  // No end mark, count or directory: the archive ends where the file does.
  bool EndsWithTheFile;
  u32 NameField;  // a fixed name field, NUL included (ARC: 13); 0: none
};

extern const FormatFacts kFormatFacts[];
extern const size_t kFormatFactCount;

// The row of format `tag`, or nullptr.
const FormatFacts* FactsFor(std::string_view tag);

}  // namespace bfhost
