#include "frame/convert.h"

namespace bf {
namespace {

bool MatchAt(const ShortStr& text, u32 at, const ShortStr& search) {
  if (u32(search.Len) > u32(text.Len) - at) return false;
  for (u32 i = 0; i < search.Len; ++i)
    if (text.Text[at + i] != search.Text[i]) return false;
  return true;
}

i32 Find(const ShortStr& text, u32 from, const ShortStr& search) {
  for (u32 at = from; at + search.Len <= text.Len; ++at)
    if (MatchAt(text, at, search)) return i32(at);
  return -1;
}

ShortStr Splice(const ShortStr& text, u32 at, u32 cut, const ShortStr& replacement) {
  ShortStr out;
  for (u32 i = 0; i < at; ++i) out.Append(text.Text[i]);
  out.Append(replacement);
  for (u32 i = at + cut; i < text.Len; ++i) out.Append(text.Text[i]);
  return out;
}

}  // namespace

ShortStr ReplaceAll(const ShortStr& text, const ShortStr& search, const ShortStr& replacement) {
  if (text.Empty() || search.Empty()) return text;
  if (Find(replacement, 0, search) >= 0) {
    // Rounds from the start would never end here (no caller does this): one
    // left-to-right pass that resumes behind each replacement instead.
    ShortStr out = text;
    u32 from = 0;
    for (i32 at; (at = Find(out, from, search)) >= 0;) {
      out = Splice(out, u32(at), search.Len, replacement);
      from = u32(at) + replacement.Len;
      if (from >= out.Len) break;
    }
    return out;
  }
  ShortStr out = text;
  // Each round removes an occurrence; the cap only guards pathological
  // replacements that rebuild one at the seam.
  for (u32 round = 0; round < 255u * 255u; ++round) {
    const i32 at = Find(out, 0, search);
    if (at < 0) break;
    out = Splice(out, u32(at), search.Len, replacement);
  }
  return out;
}

ShortStr ReplaceAll(const ShortStr& text, char search, char replacement) {
  // One character for another: what the rounds above come to, in one pass.
  ShortStr out = text;
  const u32 n = out.Len;
  for (u32 i = 0; i < n; ++i)
    if (out.Text[i] == search) out.Text[i] = replacement;
  return out;
}

ShortStr TrimRight(const ShortStr& text) {
  ShortStr out = text;
  while (out.Len && (out.Text[out.Len - 1] == ' ' || out.Text[out.Len - 1] == '\t')) --out.Len;
  return out;
}

i32 TextToInt(const ShortStr& text) {
  u32 i = 0;
  while (i < text.Len && text.Text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.Len && (text.Text[i] == '+' || text.Text[i] == '-')) negative = text.Text[i++] == '-';
  u32 value = 0;
  if (i < text.Len && text.Text[i] == '$') {
    ++i;
    if (i == text.Len) return 0;
    u32 digits = 0;
    for (; i < text.Len; ++i) {
      const char c = text.Text[i];
      u32 d;
      if (c >= '0' && c <= '9') d = u32(c - '0');
      else if (c >= 'A' && c <= 'F') d = u32(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f') d = u32(c - 'a' + 10);
      else return 0;
      if (digits || d) ++digits;  // leading zeros do not count
      if (digits > 8) return 0;
      value = value << 4 | d;
    }
  } else {
    if (i == text.Len) return 0;
    for (; i < text.Len; ++i) {
      const char c = text.Text[i];
      if (c < '0' || c > '9') return 0;
      const u64 next = u64(value) * 10 + u32(c - '0');
      if (next > 2147483647u) return 0;
      value = u32(next);
    }
  }
  return negative ? i32(0u - value) : i32(value);
}

u32 PackDosDateTime(i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second) {
  // Unsigned: values parsed from listing texts may be anything, and the low
  // 16 bits of the wrapped sums are the same.
  const u32 date = (u32(year) - 1980u) * 512u + u32(month) * 32u + u32(day);
  const u32 time = u32(hour) * 2048u + u32(minute) * 32u + u32(second / 2);
  return (date & 0xFFFF) << 16 | (time & 0xFFFF);
}

i32 DateToDayNumber(i32 year, i32 month, i32 day) {
  i32 m = month - 3, y = year;
  if (month < 3) {
    m = month + 9;
    y = year - 1;
  }
  return (1461 * (y - 1900)) / 4 + (153 * m + 2) / 5 + day + 58;
}

void DayNumberToDate(i32 n, i32& year, i32& month, i32& day) {
  const i32 t = 4 * (n - 58) - 1;
  i32 y = t / 1461;
  const i32 u = 5 * ((t % 1461) / 4) + 2;
  const i32 m = u / 153;
  day = (u % 153 + 5) / 5;
  if (m < 10) {
    month = m + 3;
  } else {
    month = m - 9;
    y = y + 1;
  }
  year = 1900 + y;
}

namespace {

// The span a DOS date and time can hold, as Unix seconds: 1980-01-01
// 00:00:00 to 2107-12-31 23:59:58. A time outside it would wrap within the
// 7-bit year (1970 would list as 2098), so it is held at the nearer end.
constexpr i64 kDosFirst = 315532800;
constexpr i64 kDosLast = 4354819198;

// Seconds inside the span as DOS date and time, on the Gregorian calendar
// (2100 is no leap year). Held to the span, the seconds since its start fit
// in 32 bits, and so does every step below: divisions of 32-bit values by
// constants are a multiply each, where 64-bit ones cost a library call on
// 32-bit x86.
u32 DosFromUnix(i64 t) {
  if (t < kDosFirst) t = kDosFirst;
  if (t > kDosLast) t = kDosLast;
  const u32 since = u32(t - kDosFirst);
  const u32 seconds = since % 86400;
  // Days from 1 March 1976, in 4-year cycles of 1461 days from a March to
  // a February, the last year of each the leap one. 2000 is a leap year; of
  // the span only 2100 is not, so from 1 March 2100 on the days move by one,
  // as if 29 February 2100 had been.
  u32 days = since / 86400 + 1401;  // 1976-03-01 to 1980-01-01
  if (days >= 45290) ++days;        // 1 March 2100
  const u32 cycle = days / 1461, inCycle = days % 1461;
  // The year of the cycle, 0 to 3: the last day of the leap year, day 1460,
  // would give 4.
  u32 yearOfCycle = inCycle / 365;
  if (yearOfCycle == 4) yearOfCycle = 3;
  const u32 dayOfYear = inCycle - 365 * yearOfCycle;  // from 1 March
  const u32 mp = (5 * dayOfYear + 2) / 153;          // 0 = March .. 11 = February
  const u32 day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const u32 month = mp < 10 ? mp + 3 : mp - 9;
  const u32 year = 1976 + 4 * cycle + yearOfCycle + (month <= 2 ? 1 : 0);
  const u32 hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

}  // namespace

u32 UnixToDosTime(i32 t) { return DosFromUnix(t); }

u32 FileTimeToDosTime(i64 f) {
  // 1601 to 1970 is a whole number of seconds, so split F into floor
  // seconds and a remainder: no intermediate can overflow.
  constexpr i64 kTicks = 10000000;
  constexpr i64 kEpochSeconds = 11644473600;
  i64 q = f / kTicks, r = f % kTicks;
  if (r < 0) {
    r += kTicks;
    q -= 1;
  }
  i64 seconds = q - kEpochSeconds;
  if (r > kTicks / 2 || (r == kTicks / 2 && (seconds & 1))) seconds += 1;
  return DosFromUnix(seconds);
}

}  // namespace bf
