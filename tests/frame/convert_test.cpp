// The shared conversions, case by case.
#include <gtest/gtest.h>

#include <ctime>

#include "frame/convert.h"

namespace bf {
namespace {

// Feeds fixed inputs to the date, number and text conversions and compares the results exactly.
// Many expected values are written out, but some come from functions that are themselves tested
// here: file time cases borrow UnixToDosTime, and the sweep over every day packs the fields of
// gmtime_r with PackDosDateTime. A change in either can therefore show in several tests at once.
// This helper and Str turn literals into ShortStr and results back into std::string for the text
// comparisons.
ShortStr S(const char* s) {
  ShortStr out;
  out.Append(s);
  return out;
}
std::string Str(const ShortStr& s) { return std::string(s.Text, s.Len); }
// The date word holds year - 1980 from bit 9, the month from bit 5 and the day; the time word
// holds hours from bit 11, minutes from bit 5 and seconds / 2. The time must fit 16 bits or it
// would run into the date. 0x0021 is year 0, month 1, day 1.
constexpr u32 Dos(u32 date, u32 time) { return date << 16 | time; }

TEST(Conversions, UnixToDosTime) {
  struct Case { const char* why; i32 t; u32 dos; };
  constexpr u32 kFirst = Dos(0x0021, 0);  // 1980-01-01 00:00:00, the first DOS time
  const Case kCases[] = {
      {"DOS epoch 1980-01-01", 315532800, kFirst},
      {"one second later: seconds are halved", 315532801, kFirst},
      {"two seconds later", 315532802, Dos(0x0021, 1)},
      {"one second before 1980 is held at 1980, not wrapped to 2107", 315532799, kFirst},
      {"the Unix epoch is held at 1980, not wrapped to 2098", 0, kFirst},
      {"one second before 1970", -1, kFirst},
      {"largest 32-bit time, 2038-01-19 03:14:07", 2147483647, Dos(0x7433, 0x19C3)},
      {"smallest 32-bit time, 1901", i32(0x80000000u), kFirst},
      {"a leap day, 2000-02-29 12:00:00", 951825600, Dos(u32((20 << 9) | (2 << 5) | 29), 12 << 11)},
      {"last second of a day, 1999-12-31 23:59:59", 946684799,
       Dos(u32((19 << 9) | (12 << 5) | 31), (23 << 11) | (59 << 5) | 29)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(UnixToDosTime(c.t), c.dos);
  }
}

// File times count steps of 100 ns from 1601. The fraction is rounded to a whole second, ties to
// even, before the seconds are halved: 1.5 s becomes 2 and then field 1, where cutting it to 1
// would give field 0.
TEST(Conversions, FileTimeToDosTime) {
  constexpr i64 kEpoch = 116444736000000000;  // 1970-01-01
  constexpr i64 k1980 = kEpoch + 315532800ll * 10000000;
  constexpr i64 kSecond = 10000000;
  struct Case { const char* why; i64 f; u32 dos; };
  const Case kCases[] = {
      {"1980-01-01", k1980, UnixToDosTime(315532800)},
      {"half a second later rounds to the even second 0", k1980 + 5000000, UnixToDosTime(315532800)},
      {"1.5 s rounds to 2", k1980 + 15000000, UnixToDosTime(315532802)},
      {"2.5 s rounds to the even 2", k1980 + 25000000, UnixToDosTime(315532802)},
      {"0.6 s rounds up to 1", k1980 + 6000000, UnixToDosTime(315532801)},
      {"the Unix epoch is held at 1980", kEpoch, Dos(0x0021, 0)},
      {"file time 0 (1601) is held at 1980", 0, Dos(0x0021, 0)},
      {"2^32 seconds after 1980 (2116) is held at 2107-12-31 23:59:58, not wrapped",
       k1980 + (i64(1) << 32) * kSecond, Dos(0xFF9F, 0xBF7D)},
      {"2100-03-01 00:00:00: 2100 is no leap year", kEpoch + 4107542400ll * kSecond,
       Dos(u32((120 << 9) | (3 << 5) | 1), 0)},
      {"2107-12-31 23:59:59 is the last DOS time too", kEpoch + 4354819199ll * kSecond,
       Dos(0xFF9F, 0xBF7D)},
      {"2060-06-15 12:00:00, past the 32-bit Unix range", kEpoch + 2854526400ll * kSecond,
       Dos(u32((80 << 9) | (6 << 5) | 15), 12 << 11)},
      {"the most negative file time does not overflow", i64(0x8000000000000000ull),
       Dos(0x0021, 0)},
      {"the largest file time", i64(0x7FFFFFFFFFFFFFFFull), Dos(0xFF9F, 0xBF7D)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FileTimeToDosTime(c.f), c.dos);
  }
}

// Every day the DOS fields can hold, 1980-01-01 to 2107-12-31, at its
// first, second and last second and at one more that moves from day to day,
// against the C library's calendar (gmtime_r, proleptic Gregorian, UTC).
TEST(Conversions, UnixSecondsAgreeWithGmtimeOnEveryDay) {
  constexpr i64 kFirst = 315532800, kLast = 4354819199;  // 1980-01-01, 2107-12-31 23:59:59
  constexpr i64 kEpoch = 116444736000000000, kSecond = 10000000;
  u64 checked = 0;
  for (i64 day = kFirst; day <= kLast; day += 86400) {
    const i64 n = (day - kFirst) / 86400;
    // The fourth time lies n * 7919 seconds into day n, kept below 86400: 02:11:59 on day 1. 7919
    // shares no factor with 86400, so no second of the day comes up twice in these 46751 days.
    for (const i64 t : {day, day + 1, day + 86399, day + (n * 7919) % 86400}) {
      // Needs a time_t wider than 32 bits, since the span runs on to 2107.
      const time_t tt = time_t(t);
      tm parts{};
      ASSERT_NE(gmtime_r(&tt, &parts), nullptr);
      const u32 want = PackDosDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                       parts.tm_hour, parts.tm_min, parts.tm_sec);
      // File times reach every second of the span; 32-bit Unix times up to 2038.
      ASSERT_EQ(FileTimeToDosTime(kEpoch + t * kSecond), want) << "Unix time " << t;
      // Later values would change in the cast to i32, so beyond this limit the file time check
      // covers the days alone.
      if (t <= 2147483647) ASSERT_EQ(UnixToDosTime(i32(t)), want) << "Unix time " << t;
      ++checked;
    }
  }
  // 128 years of 365 days plus 31 leap days, 2100 having none: 46720 + 31 = 46751. A failed ASSERT
  // leaves the test earlier, so this line guards the bounds of the loop itself.
  EXPECT_EQ(checked, 4u * 46751);  // the span's days
}

// The expected fields are written out here, so these dates depend on neither gmtime_r nor
// PackDosDateTime.
TEST(Conversions, UnixSecondsAtTheCalendarsEdges) {
  constexpr i64 kEpoch = 116444736000000000, kSecond = 10000000;
  struct Case { const char* why; i64 t; u32 dos; };
  const Case kCases[] = {
      {"1980-02-29, a leap day in the first year", 320630400, Dos((0 << 9) | (2 << 5) | 29, 0)},
      {"1980-03-01", 320716800, Dos((0 << 9) | (3 << 5) | 1, 0)},
      {"1980-12-31 23:59:58", 347155198, Dos((0 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29)},
      {"2000-02-29, a leap day of a century", 951782400, Dos((20 << 9) | (2 << 5) | 29, 0)},
      {"2096-02-29, the last leap day before 2100", 3981312000, Dos((116 << 9) | (2 << 5) | 29, 0)},
      {"2100-02-28 23:59:59, then March: no 29 February", 4107542399,
       Dos((120 << 9) | (2 << 5) | 28, (23 << 11) | (59 << 5) | 29)},
      {"2104-02-29, leap again", 4233686400, Dos((124 << 9) | (2 << 5) | 29, 0)},
      {"2107-12-31 00:00:00", 4354732800, Dos((127 << 9) | (12 << 5) | 31, 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FileTimeToDosTime(kEpoch + c.t * kSecond), c.dos);
  }
}

// Nothing is range-checked: the shifted fields are added and cut to 16 bits. 1979 gives -1 * 512 +
// 12 * 32 + 31, which wraps to 0xFF9F. In the case of huge time fields 0xF800 + 0xFFE0 + 1 wraps
// to 0xF7E1, which joining the fields with OR would not give.
TEST(Conversions, PackDosDateTime) {
  struct Case { const char* why; i32 y, mo, d, h, mi, s; u32 dos; };
  const Case kCases[] = {
      {"1979 wraps in the 7-bit year field", 1979, 12, 31, 0, 0, 0, Dos(0xFF9F, 0)},
      {"1970 gives year field 118", 1970, 1, 1, 0, 0, 0, Dos(0xEC21, 0)},
      {"odd seconds round down", 1999, 12, 31, 23, 59, 59,
       Dos(u32((19 << 9) | (12 << 5) | 31), (23 << 11) | (59 << 5) | 29)},
      {"month 16 spills into the year", 1980, 16, 1, 0, 0, 0, Dos(u32((1 << 9) | 1), 0)},
      {"minute 64 spills into the hour", 1980, 1, 1, 0, 64, 0, Dos(0x0021, 1 << 11)},
      {"second 60 is kept as field 30, unchecked", 1980, 1, 1, 0, 0, 60, Dos(0x0021, 30)},
      {"a month past 2^31 / 32 wraps into the 16 bits, no overflow", 1990, 200000002, 1, 0, 0, 0,
       Dos(0x5441, 0)},
      {"the most negative year read from a text wraps", -2147483647, 1, 1, 0, 0, 0,
       Dos(0x8A21, 0)},
      {"huge time fields wrap", 1980, 1, 1, 2147483647, 2147483647, -2147483647,
       Dos(0x0021, 0xF7E1)},
      {"huge values wrap to their low 16 bits", 2147483647, 2147483647, 2147483647, 2147483647,
       2147483647, -2147483647 - 1,
       Dos(u32((2147483647u - 1980u) * 512u + 2147483647u * 32u + 2147483647u) & 0xFFFF,
           u32(2147483647u * 2048u + 2147483647u * 32u + u32(-1073741824)) & 0xFFFF)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PackDosDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.dos);
  }
}

// Leading spaces are skipped, a tab is not, and anything behind the number makes the result 0, so
// a caller cannot tell bad text from a real 0. Decimal digits reach 2147483647 at most, with or
// without a minus; digits after $ may fill all 32 bits, so $FFFFFFFF is -1.
TEST(Conversions, TextToInt) {
  struct Case { const char* text; i32 value; };
  const Case kCases[] = {
      {" 42", 42},          {"42 ", 0},         {"-7", -7},           {"+7", 7},
      {"$1F", 31},          {"$1f", 31},        {"-$10", -16},        {"$FFFFFFFF", -1},
      {"$00000000FF", 255}, {"$100000000", 0},  {"$", 0},             {"-", 0},
      {"", 0},              {"   ", 0},         {"\t5", 0},           {"2147483647", 2147483647},
      {"2147483648", 0},    {"-2147483648", 0}, {"99999999999999", 0}, {"12a", 0},
      {"$G", 0},            {"0042", 42},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(TextToInt(S(c.text)), c.value);
  }
}

TEST(Conversions, TrimRight) {
  EXPECT_EQ(Str(TrimRight(S("ab \t "))), "ab");
  EXPECT_EQ(Str(TrimRight(S(" \t "))), "");
  EXPECT_EQ(Str(TrimRight(S(" a b"))), " a b");
  EXPECT_EQ(Str(TrimRight(S(""))), "");
}

// In the aab case the text turns into ab and then b. An empty search text changes nothing.
TEST(Conversions, ReplaceAll) {
  struct Case { const char* text; const char* search; const char* repl; const char* out; };
  const Case kCases[] = {
      {"a/b/c", "/", "_", "a_b_c"},
      {"a/b/c", "/", "/", "a/b/c"},  // a delimiter of "/" leaves names alone
      {"abc", "/", "_", "abc"},
      {"", "/", "_", ""},
      {"a/b", "", "_", "a/b"},
      {"aab", "ab", "b", "b"},        // rounds search again from the start
      {"a/b", "/", "//", "a//b"},     // a replacement holding the search still ends
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(ReplaceAll(S(c.text), S(c.search), S(c.repl))), c.out);
  }
  EXPECT_EQ(Str(ReplaceAll(S("x/y"), '/', '\\')), "x\\y");
}

TEST(Conversions, ReplaceAllCutsAt255) {
  ShortStr text;
  // Replacing 200 slashes by two letters each would need 400 characters; the result stops at 255.
  for (int i = 0; i < 200; ++i) text.Append('/');
  const ShortStr out = ReplaceAll(text, S("/"), S("ab"));
  EXPECT_EQ(out.Len, 255);
}

TEST(Conversions, DayNumbers) {
  // January and February 1900 have 31 + 28 = 59 days, so day 0 is 1900-01-01 and 1900 is no leap
  // year.
  EXPECT_EQ(DateToDayNumber(1900, 3, 1), 59);
  // The round trip begins at 59, 1 March 1900; 25567 is 1970-01-01 and 73048 is 2099-12-31.
  for (i32 n : {59, 365, 25567, 36525, 50000, 73048}) {
    i32 y, m, d;
    DayNumberToDate(n, y, m, d);
    EXPECT_EQ(DateToDayNumber(y, m, d), n) << n;
  }
}

}  // namespace
}  // namespace bf
