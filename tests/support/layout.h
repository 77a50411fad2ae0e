// Lays out fixture bytes: little- and big-endian fields, texts, padding,
// and single-byte changes for damaged variants.
#pragma once
#include <initializer_list>
#include <string_view>
#include <vector>

#include "frame/types.h"

namespace bftest {

// The parts, one behind the other.
inline std::vector<u8> Concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}


class Layout {
 public:
  Layout& U8(u32 v) { return Le(v, 1); }
  Layout& U16(u32 v) { return Le(v, 2); }
  Layout& U32(u32 v) { return Le(v, 4); }
  Layout& U64(u64 v) {
    Le(u32(v), 4);
    return Le(u32(v >> 32), 4);
  }
  Layout& U16BE(u32 v) { return Be(v, 2); }
  Layout& U32BE(u32 v) { return Be(v, 4); }
  Layout& Text(std::string_view s) {  // the bytes, no terminator
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Layout& TextZ(std::string_view s) { return Text(s).U8(0); }
  Layout& Fixed(std::string_view s, size_t n) {  // s cut or NUL-padded to n bytes
    for (size_t i = 0; i < n; ++i) b_.push_back(i < s.size() ? u8(s[i]) : 0);
    return *this;
  }
  Layout& Zeros(size_t n) { return Fill(n, 0); }
  Layout& Fill(size_t n, u8 v) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  Layout& Append(const std::vector<u8>& more) {
    b_.insert(b_.end(), more.begin(), more.end());
    return *this;
  }
  Layout& Poke(size_t at, u8 v) {
    b_.at(at) = v;
    return *this;
  }
  Layout& PokeU16(size_t at, u32 v) { return Poke(at, u8(v)).Poke(at + 1, u8(v >> 8)); }
  Layout& PokeU32(size_t at, u32 v) { return PokeU16(at, v).PokeU16(at + 2, v >> 16); }
  Layout& Truncate(size_t n) {
    b_.resize(n);
    return *this;
  }
  size_t size() const { return b_.size(); }
  const std::vector<u8>& bytes() const { return b_; }
  operator std::vector<u8>() const { return b_; }

 private:
  Layout& Le(u32 v, int n) {
    while (n--) {
      b_.push_back(u8(v));
      v >>= 8;
    }
    return *this;
  }
  Layout& Be(u32 v, int n) {
    while (n--) b_.push_back(u8(v >> (8 * n)));
    return *this;
  }
  std::vector<u8> b_;
};

// The base of a format's fixture builder: the builder adds the format's own
// records to l_, and these edits return the builder itself, so chains like
// Arc().Member(...).End().Poke(3, 9) keep their type.
template <class Self>
class LayoutBuilder {
 public:
  Self& Junk(std::string_view s) {  // bytes before the archive
    l_.Text(s);
    return Me();
  }
  Self& Poke(size_t at, u8 v) {
    l_.Poke(at, v);
    return Me();
  }
  Self& PokeU32(size_t at, u32 v) {
    l_.PokeU32(at, v);
    return Me();
  }
  Self& Cut(size_t n) {
    l_.Truncate(n);
    return Me();
  }
  size_t size() const { return l_.size(); }
  operator std::vector<u8>() const { return l_; }

 protected:
  Self& Me() { return static_cast<Self&>(*this); }
  Layout l_;
};

}  // namespace bftest
