// Names and dates as the lister shows them.
#include <gtest/gtest.h>

#include "host/text.h"

namespace bfhost {
namespace {

TEST(NameText, Cp437DecodesLikePython) {
  EXPECT_EQ(Cp437ToUtf8("ABC"), "ABC");
  EXPECT_EQ(Cp437ToUtf8("\x80\x82\x9b\xb0\xe1\xff"), "Çé¢░ß\u00a0");
  // The length is passed because the literal holds a NUL, at which a plain C string would end.
  // Control bytes come through as they are, not as the pictures CP437 fonts draw for them, so
  // decoding does not make a name fit for a terminal; EscapeForTerminal does that.
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00\x1b", 2)), std::string("\x00\x1b", 2));
}

TEST(NameText, TerminalEscapesControlsAndInvalidUtf8) {
  // `in` and `out` are std::string, not const char*, so that the row with a NUL keeps all four of
  // its bytes.
  struct Case { const char* why; std::string in, out; };
  const Case kCases[] = {
      {"plain text", "dir/FILE.TXT", "dir/FILE.TXT"},
      {"an escape sequence cannot reach the terminal", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"a NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"a CP437 byte is invalid UTF-8", "caf\x82", "caf\\x82"},
      {"valid UTF-8 is kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"a C1 control in UTF-8 is escaped", "\xc2\x9b", "\\xc2\\x9b"},
      {"a backslash is doubled so escapes stay unambiguous", "a\\x41", "a\\\\x41"},
      {"a truncated sequence", "\xe2\x82", "\\xe2\\x82"},
      {"an overlong encoding", "\xc0\xaf", "\\xc0\\xaf"},
      {"the ends of printable ASCII stay", " ~", " ~"},
      {"the controls beside them do not", "\x1f\x7f", "\\x1f\\x7f"},
      {"a right-to-left override cannot turn the name round", "a\u202Etxt.exe", "a\\xe2\\x80\\xaetxt.exe"},
      {"the embeddings and the pop", "\u202A\u202B\u202C\u202D", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"the isolates", "\u2066\u2067\u2068\u2069", "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"the direction marks", "\u200E\u200F", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
      {"line and paragraph separators start no line", "a\u2028b\u2029", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      {"their neighbours stay", "\u200D\u2027\u202F\u2065\u206A", "\u200D\u2027\u202F\u2065\u206A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(EscapeForTerminal(c.in), c.out);
  }
}

// Which texts need an escape is decided eight bytes at a time: each byte
// that decides it at every place of texts of 1 to 20 bytes, through both
// forms (a view, and a string handed over), against the escape of the one
// byte alone.
TEST(NameText, TerminalEscapeAtEveryPlaceOfAWord) {
  const struct {
    const char* why;
    char c;
  } kBytes[] = {
      {"the last control byte", '\x1f'}, {"a space, the first printable", ' '},
      {"a tilde, the last printable", '~'}, {"DEL", '\x7f'},
      {"a backslash", '\\'},            {"a byte above ASCII, alone invalid", '\x80'},
  };
  // Each byte here has the same escape whatever stands around it: its neighbours are ASCII, so
  // 0x80 never becomes part of a valid sequence.
  for (const auto& b : kBytes) {
    SCOPED_TRACE(b.why);
    // The expectation comes from the function itself, so this test proves only that the place does
    // not matter. What the escapes look like is fixed by the table in the test above.
    const std::string alone = EscapeForTerminal(std::string_view(&b.c, 1));
    // With words of eight bytes, 1 to 20 takes in texts shorter than a word, exactly one and two
    // words (8 and 16), and tails left over after them, such as 9 or 17 to 20.
    for (size_t len = 1; len <= 20; ++len)
      for (size_t at = 0; at < len; ++at) {
        std::string in(len, 'A');
        in[at] = b.c;
        // For len 10 and at 9 this is nine letters, the escape and nothing after it: the byte sits
        // in the tail, behind a full word that needs no escape.
        const std::string want = std::string(at, 'A') + alone + std::string(len - at - 1, 'A');
        ASSERT_EQ(EscapeForTerminal(std::string_view(in)), want) << len << " bytes, at " << at;
        ASSERT_EQ(EscapeForTerminal(std::string(in)), want) << len << " bytes, at " << at;
      }
  }
}

TEST(NameText, HexKeepsEveryByte) {
  // Two digits per byte, lower case, with leading zeros: 0x41, 0x00 and 0xFF give 41, 00 and ff.
  EXPECT_EQ(Hex(std::string("A\0\xff", 3)), "4100ff");
  EXPECT_EQ(Hex(""), "");
}

TEST(DosDates, DecodedOnlyWhenValid) {
  struct Case { const char* why; u32 v; std::optional<std::string> iso; };
  // Packs the fields as DOS does, date in the high 16 bits and seconds halved: 1999 is stored as
  // 19 and 58 s as 29. Nothing is checked or masked, so month 13 and hour 24, which still fit
  // their 4 and 5 bits, reach the decoder as they are. The year has 7 bits, hence 1980 + 127 =
  // 2107 as the last.
  const auto dos = [](u32 y, u32 mo, u32 d, u32 h, u32 mi, u32 s) {
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
  };
  const Case kCases[] = {
      {"an ordinary date", dos(1999, 12, 31, 23, 59, 58), "1999-12-31T23:59:58"},
      {"the DOS epoch", dos(1980, 1, 1, 0, 0, 0), "1980-01-01T00:00:00"},
      {"a leap day", dos(2000, 2, 29, 12, 0, 0), "2000-02-29T12:00:00"},
      {"no leap day in 2100", dos(2100, 2, 29, 0, 0, 0), std::nullopt},
      {"zero is not a date (month 0)", 0, std::nullopt},
      {"day 0", dos(1990, 5, 0, 0, 0, 0), std::nullopt},
      {"month 13", dos(1990, 13, 1, 0, 0, 0), std::nullopt},
      {"hour 24", dos(1990, 1, 1, 24, 0, 0), std::nullopt},
      {"seconds field 30 is 60 s", dos(1990, 1, 1, 0, 0, 0) | 30, std::nullopt},
      {"the last year", dos(2107, 12, 31, 23, 59, 58), "2107-12-31T23:59:58"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Both sides are optionals, so a nullopt row passes only when the decoder gives no text at
    // all.
    EXPECT_EQ(DosDateTimeIso(c.v), c.iso);
  }
}

// Each letter has its own fixed place and a clear bit shows as a dot. 0x21 is 0x20 (archive) plus
// 0x01 (read-only), the last and the first place. 0xC0 sets only the two bits above the six
// letters, which leave no trace.
TEST(Attributes, Letters) {
  EXPECT_EQ(AttrLetters(0), "......");
  EXPECT_EQ(AttrLetters(0x21), "r....a");
  EXPECT_EQ(AttrLetters(0x3F), "rhsvda");
  EXPECT_EQ(AttrLetters(0xC0), "......");
}

}  // namespace
}  // namespace bfhost
