// Turning item fields into text people and scripts read: code pages, hex,
// terminal-safe escapes and DOS dates.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/types.h"

namespace bfhost {

// Exactly Python's bytes.decode('cp437'): ASCII below 0x80, a table above.
std::string Cp437ToUtf8(std::string_view bytes);

// Valid UTF-8 is kept; each byte of an invalid sequence becomes U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// Whether every byte belongs to a valid UTF-8 sequence (ASCII included).
bool IsValidUtf8(std::string_view bytes);

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 if
// invalid (i < s.size()).
size_t Utf8At(std::string_view s, size_t i, uint32_t& cp);

// Letter case folded for name queries and globs: ASCII, Latin-1, Greek and
// Cyrillic capitals to small letters; everything else as it is.
uint32_t FoldCodePoint(uint32_t cp);
// FoldCase over UTF-8 text: valid UTF-8 in, out.
std::string FoldCase(std::string_view utf8);

// Appends one code point (up to U+10FFFF) as UTF-8.
void PutUtf8(std::string& out, uint32_t cp);

// Lower-case hex of every byte.
std::string Hex(std::string_view bytes);

// For a terminal or table: printable UTF-8 is kept; control characters
// (C0, DEL, C1), the bidirectional marks and controls (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), the line and paragraph separators (U+2028,
// U+2029) and bytes of invalid UTF-8 become \xNN a byte; a backslash \\.
std::string EscapeForTerminal(std::string_view bytes);
// The same; a text that needs no escape is handed back as it is, uncopied
// (a table's names, one per row).
std::string EscapeForTerminal(std::string&& bytes);
inline std::string EscapeForTerminal(const char* bytes) {
  return EscapeForTerminal(std::string_view(bytes));
}

struct DosDate {
  int Year, Month, Day, Hour, Minute, Second;
};
DosDate SplitDosDateTime(u32 v);
// The fields when they make a real date and time, else nothing.
std::optional<DosDate> CheckedDosDate(u32 v);
// "1999-12-31T23:59:58", or nothing when the value is not a valid date.
std::optional<std::string> DosDateTimeIso(u32 v);
// The same 19 characters into out; false (out untouched) when not a date.
bool DosDateTimeIsoInto(u32 v, char out[19]);

// The first place in [p, end) where the four bytes at `four` begin (all four
// inside), or nullptr. Readers that search forward for their next header
// call it through the host's services, sometimes over hundreds of MiB of
// data that holds none.
const u8* FindFourBytes(const u8* p, const u8* end, const u8* four);

// Lower-case hex of every byte into out (2 characters a byte).
void HexInto(std::string_view bytes, char* out);

// "rhsvda" letters for the six DOS attribute bits, '.' where unset; with
// `encrypted`, the bit 0x02 shows as 'E' (the formats where it means that).
std::string AttrLetters(u8 attr, bool encrypted = false);

// printf into a string, of any length (one formatting pass when it is
// short, as a table row is).
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bfhost
