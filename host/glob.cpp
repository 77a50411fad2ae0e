#include "host/glob.h"

#include "host/text.h"

namespace bfhost {
namespace {

// Code points folded; a byte of invalid UTF-8 stands for itself above
// U+10FFFF, where no set range reaches by accident.
std::vector<uint32_t> Characters(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = Utf8At(s, i, cp);
    out.push_back(n ? FoldCodePoint(cp) : 0x110000u + u8(s[i]));
    i += n ? n : 1;
  }
  return out;
}

}  // namespace

Glob::Glob(std::string_view pattern) {
  const std::vector<uint32_t> p = Characters(pattern);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '*') {
      if (tokens_.empty() || tokens_.back().What != Token::Star) tokens_.push_back({Token::Star});
      continue;
    }
    if (p[i] == '?') {
      tokens_.push_back({Token::One});
      continue;
    }
    if (p[i] == '[') {
      size_t j = i + 1;
      Token t{Token::Set};
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) t.Negated = true, ++j;
      const size_t first = j;
      // The set ends at the first ']' past its first character.
      size_t end = first < p.size() ? first + 1 : first;
      while (end < p.size() && p[end] != ']') ++end;
      if (end < p.size()) {
        t.From = uint32_t(ranges_.size());
        for (size_t k = first; k < end; ++k) {
          if (k + 2 < end && p[k + 1] == '-') {
            ranges_.emplace_back(p[k], p[k + 2]);
            k += 2;
          } else {
            ranges_.emplace_back(p[k], p[k]);
          }
        }
        t.To = uint32_t(ranges_.size());
        tokens_.push_back(t);
        i = end;
        continue;
      }
    }
    Token c{Token::Char};
    c.Cp = p[i];
    tokens_.push_back(c);
  }
}

bool Glob::InSet(const Token& t, uint32_t cp) const {
  bool in = false;
  for (uint32_t r = t.From; r < t.To && !in; ++r) {
    const auto [lo, hi] = ranges_[r];
    // The name is folded; a range of capitals is folded at its ends.
    in = (cp >= lo && cp <= hi) || (cp >= FoldCodePoint(lo) && cp <= FoldCodePoint(hi));
  }
  return in != t.Negated;
}

bool Glob::Matches(std::string_view name) const {
  const std::vector<uint32_t> s = Characters(name);
  size_t ti = 0, si = 0;
  size_t starT = SIZE_MAX, starS = 0;  // the last star, and where its run ends now
  while (si < s.size()) {
    if (ti < tokens_.size()) {
      const Token& t = tokens_[ti];
      if (t.What == Token::Star) {
        starT = ti++;
        starS = si;
        continue;
      }
      const bool ok = t.What == Token::One || (t.What == Token::Char && t.Cp == s[si]) ||
                      (t.What == Token::Set && InSet(t, s[si]));
      if (ok) {
        ++ti;
        ++si;
        continue;
      }
    }
    if (starT == SIZE_MAX) return false;
    ti = starT + 1;  // the star takes one character more
    si = ++starS;
  }
  while (ti < tokens_.size() && tokens_[ti].What == Token::Star) ++ti;
  return ti == tokens_.size();
}

bool GlobMatch(std::string_view pattern, std::string_view name) { return Glob(pattern).Matches(name); }

}  // namespace bfhost
