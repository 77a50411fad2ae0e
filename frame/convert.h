// Date, time and text conversions shared by several readers. Plain
// functions without state; none calls the host.
#pragma once
#include "frame/text.h"

namespace bf {

// Rounds of "replace the leftmost occurrence, search again from the start".
ShortStr ReplaceAll(const ShortStr& text, const ShortStr& search, const ShortStr& replacement);
ShortStr ReplaceAll(const ShortStr& text, char search, char replacement);

// Drops trailing spaces and tabs.
ShortStr TrimRight(const ShortStr& text);

// The whole text as one decimal or $hex number, else 0.
i32 TextToInt(const ShortStr& text);

// Packs the six values with no range test; out-of-range values spill over.
u32 PackDosDateTime(i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second);

// Unix seconds, without any time-zone shift; a time before 1980 gives
// 1980-01-01 00:00:00.
u32 UnixToDosTime(i32 t);

// Windows file time (100 ns since 1601), rounded to the nearest second and
// held to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
u32 FileTimeToDosTime(i64 f);

// Day numbers, day 0 is 1 January 1900, on a calendar with a leap year
// every fourth year (right from March 1900 to February 2100). The two time
// conversions above do not use them: file times are held up to 2107.
i32 DateToDayNumber(i32 year, i32 month, i32 day);
void DayNumberToDate(i32 n, i32& year, i32& month, i32& day);

}  // namespace bf
