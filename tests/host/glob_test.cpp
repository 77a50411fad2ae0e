// The glob `find`, `--include` and `--exclude` share.
#include <gtest/gtest.h>

#include <string>

#include "host/glob.h"

namespace bfhost {
namespace {

// Runs GlobMatch over a table of patterns and names, each with the answer it must give, then over
// one pattern built to make backtracking costly. The rows cover stars, sets, letter case and bytes
// that are not valid UTF-8; the matcher takes the pattern first and the name second.
TEST(Glob, Matches) {
  struct Case {
    const char* why;
    std::string pattern, name;
    bool match;
  };
  const Case kCases[] = {
      {"a star takes any run", "*.zip", "A.ZIP", true},
      {"a star takes nothing too", "a*", "a", true},
      {"a star takes a slash: whole paths are matched too", "docs/*.c", "docs/sub/x.c", true},
      {"question mark is one character", "?.arj", "ab.arj", false},
      {"question mark is one character, not one byte", "?.txt", "\xc3\xa9.txt", true},
      {"a set", "*.[lz]zh", "x.LZH", true},
      {"a range", "[a-c]x", "bx", true},
      {"a range of capitals takes small letters", "[A-C]x", "bx", true},
      {"[!...] is one character not in the set", "[!a-z]*", "a.txt", false},
      {"[!...] takes the others", "[!a-z]*", "1.txt", true},
      {"[^...] is the same", "[^a-z]*", "a.txt", false},
      {"a ] first in a set is in it", "[]x]", "]", true},
      {"a ] first in a negated set too", "[!]x]", "]", false},
      {"a - at a set's end is itself", "[a-]", "-", true},
      {"an unclosed [ is itself", "a[b", "a[b", true},
      {"a backslash is a character, as in DOS paths", "a\\b", "a\\b", true},
      {"a backslash escapes nothing", "\\*", "x", false},
      {"letter case is ignored beyond ASCII", "\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},
      {"Cyrillic capitals fold", "\xd0\x90*", "\xd0\xb0\xd0\xb1", true},
      {"a byte of invalid UTF-8 is one character", "?", "\x82", true},
      {"and matches itself", "caf\x82", "CAF\x82", true},
      {"the whole name must match", "a", "ab", false},
      {"stars that backtrack", "*a*b*c", "xaxbxbxc", true},
      {"a star that cannot end", "*a*b", "aaaa", false},
      {"an empty pattern matches the empty name only", "", "", true},
  };
  // The trace adds the row's reason to a failure, and EXPECT lets the remaining rows run after one
  // fails.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.match);
  }
}

// Many stars over a long name that never matches: the steps stay within
// pattern x name, not the exponential count of a plain recursive match.
TEST(Glob, ManyStarsStayBounded) {
  std::string pat;
  // The pattern ends up 81 characters long, so with a name of 20000 the bound is 81 x 20000, or
  // 1.62 million steps.
  for (int i = 0; i < 40; ++i) pat += "*a";
  pat += "b";
  // The name holds no b, so the final character cannot match however the stars are stretched. No
  // time is measured: a matcher that tried each split would simply not finish.
  EXPECT_FALSE(GlobMatch(pat, std::string(20000, 'a')));
}

}  // namespace
}  // namespace bfhost
