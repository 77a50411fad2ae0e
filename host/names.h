// What an item's name becomes for people and scripts: the text decoded with
// the archive's charset (one for every archive, or chosen per archive by
// `--charset auto`), the normalised `path` beside it, and the encrypted mark
// of the formats whose attribute bit 0x02 means "encrypted".
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "host/driver.h"
#include "host/text.h"

namespace bfhost {

// How an item's `name` is decoded from its bytes, and what the output says
// (host/charset.h has the code pages).
struct NameCharset {
  const char* Name = "CP437";
  std::string (*Decode)(std::string_view bytes) = Cp437ToUtf8;
};

inline constexpr NameCharset kUtf8Names{"UTF-8", SanitizeUtf8};
// What an archive's `charset` says when some of its names declared UTF-8
// (Item::Utf8) and others were decoded with a code page; its Decode is not
// used.
inline constexpr NameCharset kMixedNames{"mixed", SanitizeUtf8};

// `--charset`: one charset for every archive, or (Auto) per archive UTF-8
// when every non-ASCII name in it is valid UTF-8, else Charset, the default
// code page.
struct CharsetChoice {
  bool Auto = true;
  NameCharset Charset;
  const char* Name() const { return Auto ? "auto" : Charset.Name; }
};

// One archive's names as the choice says. Under Auto the charset is settled
// by the first non-ASCII name (ASCII reads the same in every charset): one
// that is not valid UTF-8 settles the default code page; one that is asks
// `everyNameUtf8` (a second walk of the archive) about the others. Until a
// non-ASCII name comes, Used() is the default code page.
// A name whose entry declares UTF-8 (Item::Utf8) is decoded as UTF-8 under
// every choice and takes no part in settling the others' charset; once such
// a name was decoded, Used() is UTF-8 when no non-ASCII name went through a
// code page, and kMixedNames ("mixed") when one did.
class ArchiveNames {
 public:
  ArchiveNames(const CharsetChoice& choice, char delimiter, const Format* format,
               std::function<bool()> everyNameUtf8 = {});

  // The name decoded: valid UTF-8, or (keepInvalidUtf8, for a table that
  // escapes them) the bytes themselves when the charset is UTF-8.
  std::string Text(const Item& item, bool keepInvalidUtf8 = false);
  // The decoded name, normalised (NormalisedPath).
  std::string Path(const Item& item, bool keepInvalidUtf8 = false);
  bool Encrypted(const Item& item) const { return encryptedBit_ && (item.Attr & 0x02); }
  bool MarksEncrypted() const { return encryptedBit_; }
  char Delimiter() const { return delimiter_; }
  const NameCharset& Used() const;

 private:
  void Decide(std::string_view bytes);

  NameCharset used_;
  bool declaredUtf8_ = false;  // a non-ASCII name decoded as its entry declared
  bool codePage_ = false;      // a non-ASCII name decoded with a code page
  bool decided_;
  char delimiter_;
  bool encryptedBit_;
  std::function<bool()> everyNameUtf8_;
};

// The name with '\' and the host delimiter as '/', one leading space (ARC)
// and then leading '/' dropped, and a '/' after a directory's name (attribute
// 0x10), so one query finds a file whatever the format's own rules.
std::string NormalisedPath(std::string_view text, u8 attr, char delimiter);

// ZIP, ARJ and RAR readers set the attribute bit 0x02 for an encrypted entry
// (in the other formats it is the hidden bit, or cleared).
bool MarksEncrypted(const Format* format);

// The second walk of --charset auto: whether every name the archive lists
// (as `request` lists it) and that does not declare its own charset is ASCII
// or valid UTF-8.
bool EveryNameUtf8(const Module& module, const ListRequest& request);

// Whether the item a GetItem call just gave declares its name UTF-8: for
// ZIP, flag bit 11 of its local header. `window` holds the `size` bytes the
// module saw; `from` is where that GetItem began (ListResult::LastStart). The
// header is there, or, where the bytes there are no "PK" or are a data
// descriptor (which the reader passes over by a search), at the first
// local-header signature after it.
// `file`, where given, holds the window's bytes and remembers its searches.
bool DeclaresUtf8Name(const Format* format, const u8* window, u32 size, u32 from,
                      const FileData* file = nullptr);
// The same for an entry of a ZIP archive, the format known.
bool ZipEntryDeclaresUtf8(const u8* window, u32 size, u32 from, const FileData* file = nullptr);

}  // namespace bfhost
