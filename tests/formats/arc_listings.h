// What arc v and nomarch -lv print, parsed into comparable rows, and the
// named normalisations between those listings and ours (corpus and
// archiver tests of ARC share them).
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/types.h"
#include "tests/support/dates.h"

namespace arctest {

// Our reader lists every ARC name behind one space; the tools print the
// stored name alone. The space is dropped here, and its absence fails.
inline std::string ArcNameBehindSpace(const std::optional<std::string>& name) {
  if (!name || name->empty() || (*name)[0] != ' ') return "<no leading space>";
  return name->substr(1);
}

// nomarch prints every name in lower case; arc v and lsar keep the stored
// case, which the exact comparisons with them check.
inline std::string NomarchLowersNames(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// arc v and nomarch print times to the minute; lsar prints the seconds.
inline u32 ToTheMinute(u32 dos) { return dos & ~0x1Fu; }

using bftest::Dos;

struct Ref {
  std::string name;
  u32 size = 0, packed = 0, datetime = 0;
};

// arc v: "NAME  Length  Stowage  SF  Size-now  dd Mon yy  h:mm[ap]  CRC"
// between the ==== rules; two-digit years, 12-hour times.
inline std::vector<Ref> ParseArcV(const std::string& text) {
  std::vector<Ref> out;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::istringstream in(text);
  std::string line;
  int rules = 0;
  while (std::getline(in, line)) {
    if (line.find("====") != std::string::npos) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::istringstream w(line);
    std::string name, stowage, sf, mon, time, crc;
    u32 length = 0, now = 0;
    int day = 0, yy = 0;
    w >> name >> length >> stowage >> sf >> now >> day >> mon >> yy >> time >> crc;
    EXPECT_FALSE(w.fail()) << line;
    int month = 0;
    for (int m = 0; m < 12; ++m)
      if (mon == kMonths[m]) month = m + 1;
    int h = 0, mi = 0;
    char ap = 0;
    EXPECT_EQ(std::sscanf(time.c_str(), "%d:%d%c", &h, &mi, &ap), 3) << line;
    h = h % 12 + (ap == 'p' ? 12 : 0);
    // The year field holds the two digits arc v prints (see TwoDigitYear).
    out.push_back({name, length, now, Dos(1980 + yy, month, day, h, mi, 0)});
  }
  return out;
}

// nomarch -lv: "name \t method (Name) \t packed unpacked yyyy-mm-dd hh:mm crc"
inline std::vector<Ref> ParseNomarch(const std::string& text) {
  std::vector<Ref> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    std::string name = line.substr(0, tab1);
    name.erase(name.find_last_not_of(' ') + 1);
    Ref r{name};
    int y, mo, d, h, mi;
    EXPECT_EQ(std::sscanf(line.c_str() + tab2 + 1, "%u %u %d-%d-%d %d:%d", &r.packed, &r.size, &y,
                          &mo, &d, &h, &mi),
              7)
        << line;
    r.datetime = Dos(y, mo, d, h, mi, 0);
    out.push_back(r);
  }
  return out;
}

// arc v prints two-digit years (99 for 1999, 40 for 2040): our year is
// compared modulo 100, the rest of the value exactly.
inline u32 TwoDigitYear(u32 dos) {
  const u32 year = 1980 + (dos >> 25);
  return (dos & 0x01FFFFFFu) | (year % 100) << 25;
}

}  // namespace arctest
