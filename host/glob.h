// The one glob of the tool: `find` patterns, `--include` and `--exclude`.
// `*` any run of characters ('/' too), `?` one character, `[...]` one of a
// set with ranges (`[a-z]`), `[!...]` or `[^...]` one not in it; a `]`
// first in a set is one of its characters, a `[` that is not closed is
// itself. A backslash is a character like any other (DOS paths hold them).
// Letter case is ignored as FoldCase folds it; characters are UTF-8 code
// points, and each byte of invalid UTF-8 is one character of its own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bfhost {

class Glob {
 public:
  explicit Glob(std::string_view pattern);
  // At most (pattern length + 1) x (name length + 1) steps: a star goes
  // back only to the last star, never further.
  bool Matches(std::string_view name) const;

 private:
  struct Token {
    enum Kind : uint8_t { Char, One, Star, Set } What;
    bool Negated = false;
    uint32_t Cp = 0;             // Char
    uint32_t From = 0, To = 0;   // Set: ranges_[From, To)
  };
  bool InSet(const Token& t, uint32_t cp) const;
  std::vector<Token> tokens_;
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // inclusive, folded
};

// Glob(pattern).Matches(name).
bool GlobMatch(std::string_view pattern, std::string_view name);

}  // namespace bfhost
