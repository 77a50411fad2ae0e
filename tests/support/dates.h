// DOS date-times and Unix seconds, for the expected values of tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "frame/types.h"

namespace bftest {

// The DOS date and time as an item carries it (date in the high 16 bits);
// each half keeps its low 16 bits, so the year wraps as DOS's does.
inline u32 Dos(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  const u32 date = u32((y - 1980) * 512 + mo * 32 + d) & 0xFFFF;
  const u32 time = u32(h * 2048 + mi * 32 + s / 2) & 0xFFFF;
  return date << 16 | time;
}

// The calendar time read as UTC, as Unix seconds.
inline int64_t UtcSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

// Unix seconds as the DOS date-time of that moment in UTC.
inline u32 DosOfUnix(int64_t t) {
  const time_t tt = time_t(t);
  std::tm g{};
  gmtime_r(&tt, &g);
  return Dos(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
}

// Unix seconds held to the span DOS can show, 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58, as the module's conversions hold them.
inline int64_t HeldToDos(int64_t t) {
  constexpr int64_t kFirst = 315532800, kLast = 4354819198;
  return t < kFirst ? kFirst : t > kLast ? kLast : t;
}

// lsar's "2010-02-19 06:49:56 +0000": the fields and the zone as printed.
struct LsarDate {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string zone;
  u32 dos() const { return Dos(y, mo, d, h, mi, s); }
  int64_t seconds() const { return UtcSeconds(y, mo, d, h, mi, s); }
};
inline std::optional<LsarDate> ParseLsarDate(const std::string& text) {
  LsarDate t;
  char zone[8] = {};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d %7s", &t.y, &t.mo, &t.d, &t.h, &t.mi, &t.s,
                  zone) < 6)
    return std::nullopt;
  t.zone = zone;
  return t;
}

}  // namespace bftest
