// Listing texts for the readers that list from one (AIN, UC2).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tests/support/listing.h"

namespace bftest {

// Lines joined with `eol`; the last one gets it too unless `lastEol` is false.
inline Bytes Text(const std::vector<std::string>& lines, const std::string& eol = "\n",
                  bool lastEol = true) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    s += lines[i];
    if (i + 1 < lines.size() || lastEol) s += eol;
  }
  return B(s);
}

// Options that hand the reader this listing text.
inline ListOptions With(Bytes text, char delimiter = '/') {
  ListOptions o;
  o.listing = std::move(text);
  o.delimiter = delimiter;
  return o;
}

}  // namespace bftest
