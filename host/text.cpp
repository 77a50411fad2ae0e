/*
 * Converts raw item bytes and packed DOS values to text, and searches memory for a four-byte mark.
 * Utf8At decodes one sequence and PutUtf8 encodes one code point; sanitising, validating and
 * escaping are loops that advance by the length Utf8At returns and take 0 to mean one bad byte.
 * Dates pass through three steps: the fields are split, checked against the calendar, then written
 * as digits. No result depends on an earlier call: what is kept between calls is constant tables
 * and the answer of one CPU test.
 */
#include "host/text.h"

#include <cstdarg>
#include <cstdio>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include <cstdio>

namespace bfhost {
namespace {

// Indexed by the byte less 0x80: byte 0x81 takes entry 1, U+00FC. The entries all fit 16 bits, so
// one becomes two or three bytes of UTF-8.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0
};

}  // namespace

// A return of 0 leaves cp unset or half built, so callers must test the length before they look at
// cp.
size_t Utf8At(std::string_view s, size_t i, uint32_t& cp) {
  const u8 b = u8(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n;
  uint32_t min;
  // The lead byte gives the length, its own payload bits and the least code point that needs this
  // length. E2 82 AC starts with 2, then 2 << 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
  if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid; tested before the loop so that it cannot
  // read past the end.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const u8 c = u8(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  // Refuses overlong forms (C0 80 would decode to 0, below the minimum 0x80), surrogates, and
  // values past the last code point, such as F4 90 80 80 = 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

namespace {

void PutHexEscape(std::string& out, u8 b) {
  // Backslash, x, two digits and the terminator.
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  // A lower bound: bytes from 0x80 up grow, and the string with them.
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const u8 b = u8(ch);
    PutUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  }
  return out;
}

std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t run = 0;  // start of the valid bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    if (u8(s[i]) < 0x80) {  // most names are ASCII: copied in runs
      ++i;
      continue;
    }
    uint32_t cp;
    const size_t n = Utf8At(s, i, cp);
    if (n) {
      i += n;
    } else {
      // The valid run before the bad byte goes out in one piece, then the run restarts one byte
      // later, so the bytes that follow are judged afresh. E2 82 followed by 'A' gives two U+FFFD
      // and then the 'A'.
      out.append(s.substr(run, i - run));
      PutUtf8(out, 0xFFFD);
      run = ++i;
    }
  }
  // The tail after the last bad byte, or the whole text when there was none.
  out.append(s.substr(run));
  return out;
}

// Stops at the first bad sequence; an empty text is valid.
bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (u8(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    const size_t n = Utf8At(s, i, cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

void HexInto(std::string_view bytes, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast to u8 a negative char would shift to a negative index. No terminator is
    // written, which lets Hex fill its string exactly.
    out[2 * i] = kDigits[u8(bytes[i]) >> 4];
    out[2 * i + 1] = kDigits[u8(bytes[i]) & 15];
  }
}

// The shortest form is chosen by range: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string Hex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '0');  // written in place: no append per digit
  HexInto(bytes, out.data());
  return out;
}

namespace {

// Printable ASCII but the backslash: what a terminal shows as it is. Eight
// bytes at a time, the test of each byte's top bit exact enough for "any?".
bool PlainForTerminal(std::string_view s) {
  // Multiplying kOnes by a byte value repeats that byte in all eight lanes.
  constexpr u64 kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  // Subtracting 0x20 sets the top bit of a lane below it (0x1B gives 0xFB, 'A' gives 0x21); the
  // XORs turn DEL and backslash into zero, which subtracting 1 makes 0xFF. A borrow can mark the
  // neighbouring lane wrongly, but it starts at a lane that is a real hit, so the answer for the
  // whole word holds.
  const auto odd = [](u64 w) {
    const u64 del = w ^ (kOnes * 0x7F), back = w ^ (kOnes * u8('\\'));
    // Below 0x20, DEL, a backslash (each found as a zero byte), or 0x80 and up.
    return (((w - kOnes * 0x20) | (del - kOnes) | (back - kOnes)) & ~w & kHighs) | (w & kHighs);
  };
  const char* p = s.data();
  size_t n = s.size();
  u64 any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    u64 w;
    // memcpy because p need not be aligned; byte order does not matter to a test for any hit.
    std::memcpy(&w, p, 8);
    any |= odd(w);
  }
  // The last seven bytes or fewer, by the same rule one at a time.
  for (; n; ++p, --n) any |= u8(*p) < 0x20 || u8(*p) >= 0x7F || *p == '\\';
  return any == 0;
}

// Marks that turn the text after them around or start a new line in a
// terminal that follows Unicode: embeddings, overrides and isolates, the
// left-to-right and right-to-left marks, the line and paragraph separators.
bool Reorders(uint32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string EscapeForTerminal(std::string&& s) {
  if (PlainForTerminal(s)) return std::move(s);
  // The view picks the overload below, which builds a new string.
  return EscapeForTerminal(std::string_view(s));
}

std::string EscapeForTerminal(std::string_view s) {
  if (PlainForTerminal(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = Utf8At(s, i, cp);
    // The length is tested first, since cp may be unset when it is 0.
    if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || Reorders(cp)) {
      // Every byte of the character is escaped, so U+0085 shows as \xc2\x85; an invalid sequence
      // gives up one byte and decoding resumes at the next.
      for (size_t k = 0; k < (n ? n : 1); ++k) PutHexEscape(out, u8(s[i + k]));
      i += n ? n : 1;
    } else if (cp == '\\') {
      // Doubled so that a name holding the four characters \x1b cannot be mistaken for an escaped
      // control byte.
      out += "\\\\";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

uint32_t FoldCodePoint(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // The small letter lies 32 above the capital; 0xD7 is the multiplication sign amid the letters.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 32;  // Greek
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;                  // Cyrillic
  // This Cyrillic block lies 80 below its small letters: U+0401 becomes U+0451.
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const u8 c = u8(s[i]);
    if (c < 0x80) {
      out += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    // Only the two-byte forms hold letters that fold; longer ones stay.
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (u8(s[i + 1]) & 0xC0) == 0x80) {
      // C3 89 gives 3 << 6 | 9 = 0xC9, folded to 0xE9 and written as C3 A9.
      const u32 cp = u32(c & 0x1F) << 6 | (u8(s[i + 1]) & 0x3F);
      PutUtf8(out, FoldCodePoint(cp));
      i += 2;
      continue;
    }
    // Longer sequences pass through byte by byte; their continuation bytes start with the bits 10
    // and so cannot be taken for a two-byte lead.
    out += char(c);
    ++i;
  }
  return out;
}

// The date is in the high half (7 bits year from 1980, 4 month, 5 day), the time in the low half
// (5 hour, 6 minute, 5 for seconds halved). 0x279FBF7D is 1999-12-31 23:59:58. Nothing is checked
// here: the fields can hold month 15 or second 62.
DosDate SplitDosDateTime(u32 v) {
  const u32 date = v >> 16, time = v & 0xFFFF;
  return {int(1980 + (date >> 9)), int(date >> 5 & 15), int(date & 31),
          int(time >> 11),         int(time >> 5 & 63), int((time & 31) * 2)};
}

std::optional<DosDate> CheckedDosDate(u32 v) {
  const DosDate d = SplitDosDateTime(v);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup: month 0 would index kDays at -1. The value 0 is refused
  // here too.
  if (d.Month < 1 || d.Month > 12) return std::nullopt;
  // The century rule matters within the DOS range: 2000 is a leap year, 2100 is not.
  const bool leap = d.Year % 4 == 0 && (d.Year % 100 != 0 || d.Year % 400 == 0);
  const int days = kDays[d.Month - 1] + (d.Month == 2 && leap ? 1 : 0);
  if (d.Day < 1 || d.Day > days || d.Hour > 23 || d.Minute > 59 || d.Second > 59)
    return std::nullopt;
  return d;
}

bool DosDateTimeIsoInto(u32 v, char out[19]) {
  const std::optional<DosDate> checked = CheckedDosDate(v);
  if (!checked) return false;
  const DosDate& d = *checked;
  // YYYY-MM-DDTHH:MM:SS by hand: every field was checked above, and the
  // year of a DOS date has four digits (1980..2107).
  const auto put = [&](int at, int n, int digits) {
    // Fills from the right and pads with zeros: put(5, 7, 2) writes "07" at 5 and 6.
    for (int k = digits - 1; k >= 0; --k, n /= 10) out[at + k] = char('0' + n % 10);
  };
  put(0, d.Year, 4);
  out[4] = out[7] = '-';
  put(5, d.Month, 2);
  put(8, d.Day, 2);
  out[10] = 'T';
  put(11, d.Hour, 2);
  out[13] = out[16] = ':';
  put(14, d.Minute, 2);
  put(17, d.Second, 2);
  return true;
}

std::optional<std::string> DosDateTimeIso(u32 v) {
  char buf[19];
  if (!DosDateTimeIsoInto(v, buf)) return std::nullopt;
  // The length is given because the buffer has no terminator.
  return std::string(buf, sizeof buf);
}

// Bit i selects letter i, so 0x21 gives "r....a"; the top two bits are ignored.
std::string AttrLetters(u8 attr, bool encrypted) {
  static const char kLetters[] = "rhsvda";
  std::string out(6, '.');
  for (int i = 0; i < 6; ++i)
    if (attr & (1 << i)) out[i] = kLetters[i];
  if (encrypted && (attr & 0x02)) out[1] = 'E';
  return out;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define BASEFMT_FIND_AVX2 1
// Thirty-two places at a time where the CPU has AVX2; p is left where the
// rest is to be searched.
__attribute__((target("avx2"))) const u8* FindFourWide(const u8*& p, const u8* end,
                                                       const u8* four) {
  const __m256i first = _mm256_set1_epi8(char(four[0])), fourth = _mm256_set1_epi8(char(four[3]));
  // The second load begins at p + 3, so 35 bytes must remain.
  for (; p + 32 + 3 <= end; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    unsigned bits = unsigned(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(d, fourth))));
    // The lowest set bit is the lowest address, so candidates are tried in order and the first
    // full match is the earliest.
    while (bits) {
      const int i = __builtin_ctz(bits);
      if (p[i + 1] == four[1] && p[i + 2] == four[2]) return p + i;
      bits &= bits - 1;
    }
  }
  return nullptr;
}
#endif

}  // namespace

const u8* FindFourBytes(const u8* p, const u8* end, const u8* four) {
  // Also keeps end - 4 from pointing before p.
  if (end - p < 4) return nullptr;
  const u8* const last = end - 4;  // the last place the four bytes may begin
  // Many places at a time are tested for the first and the last byte
  // together: in data, a pair matches by chance once in tens of thousands
  // of places, where the first byte alone (memchr) stops every few hundred.
#if defined(BASEFMT_FIND_AVX2)
  static const bool wide = __builtin_cpu_supports("avx2");
  // FindFourWide may run only where the CPU has AVX2. Without a match it has moved p forward, and
  // the loops below go on from there.
  if (wide)
    if (const u8* at = FindFourWide(p, end, four)) return at;
#endif
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(char(four[0])), fourth = _mm_set1_epi8(char(four[3]));
  for (; p + 16 + 3 <= end; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    unsigned bits = unsigned(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(d, fourth))));
    while (bits) {
      const int i = __builtin_ctz(bits);
      if (p[i + 1] == four[1] && p[i + 2] == four[2]) return p + i;
      bits &= bits - 1;
    }
  }
#endif
  // Takes what the wide loops left, at times nothing, as p can already be last + 1. memchr looks
  // no further than last, so the four bytes compared lie inside the range.
  for (; p <= last; ++p) {
    p = static_cast<const u8*>(std::memchr(p, four[0], size_t(last - p) + 1));
    if (!p) return nullptr;
    if (std::memcmp(p, four, 4) == 0) return p;
  }
  return nullptr;
}

std::string Printf(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap; a second pass needs its own copy.
  va_copy(ap2, ap);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  // n leaves out the terminator, so 255 characters fit and 256 do not.
  if (n >= 0 && size_t(n) < sizeof small) {
    va_end(ap2);
    return std::string(small, size_t(n));
  }
  // A formatting error (negative n) ends as an empty string.
  std::string s(size_t(n > 0 ? n : 0), '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

}  // namespace bfhost
