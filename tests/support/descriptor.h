// Checks on a format's descriptor row.
#pragma once
#include "frame/records.h"

namespace bftest {

// How many of the row's texts after ModuleName are not empty.
inline int NonEmptyTexts(const tFormatInfo& info) {
  const char* const* f = &info.ModuleName;
  int n = 0;
  for (int i = 1; i < 28; ++i) n += f[i][0] != 0;
  return n;
}

}  // namespace bftest
