// libFuzzer target for the glob of find, --include and --exclude: any
// pattern (the bytes before the first NUL) against any name (the rest),
// invalid UTF-8 included; a match stays a match behind a leading star, and
// a name with no wildcard matches itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  const std::string_view pattern = in.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? in : in.substr(nul + 1);
  const bool match = bfhost::GlobMatch(pattern, name);
  if (match && !bfhost::GlobMatch("*" + std::string(pattern), name)) std::abort();
  if (name.find_first_of("*?[") == std::string_view::npos && !bfhost::GlobMatch(name, name)) std::abort();
  return 0;
}
