/*
 * Turns name bytes from a DOS-era code page into UTF-8 and looks decoders up by name. The
 * single-byte pages share one loop over a table of their upper half, Latin-1 needs no table
 * because its byte values are the code points, and CP932 goes through an iconv descriptor kept per
 * thread. FindCharset and CharsetNames both read one table, so a charset added there is at once
 * found and listed.
 */
#include "host/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "host/text.h"

namespace bfhost {
namespace {

// The upper halves of the single-byte DOS code pages, as Python's codecs
// of the same names decode them.
constexpr char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The small letters are not contiguous here: they stop at byte 0xAF, the box characters follow,
// and they resume at 0xE0, which is index 96 and holds 0x0440. An entry's position is its byte
// minus 0x80, so none may be moved or dropped.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};


// Bytes below 0x80 stand for themselves; the others index the table, so 0x80 reads high[0] and
// 0xFF reads high[127]. The array reference fixes the length at 128, which keeps every index in
// range.
std::string DecodeHigh(std::string_view bytes, const char16_t (&high)[128]) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // char may be signed: without the cast to u8 a byte such as 0x80 would be negative and pass
    // for ASCII.
    const u8 b = u8(ch);
    PutUtf8(out, b < 0x80 ? b : high[b - 0x80]);
  }
  return out;
}

// One conversion descriptor per thread: iconv_open reads the gconv modules
// and costs far more than a name.
class Iconv {
 public:
  explicit Iconv(const char* from) : cd_(iconv_open("UTF-8", from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // iconv_open reports failure as (iconv_t)-1, not as null; the destructor must not close that
  // value.
  bool ok() const { return cd_ != iconv_t(-1); }

  std::string Convert(std::string_view bytes) {
    std::string out;
    // iconv takes a non-const pointer but only moves it along; the bytes are not written to.
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[1024];
    // The descriptor is reused from name to name, so it is put back into its initial state first.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      const size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
      // Appended before the result is looked at: even a failing call may have converted a good
      // part of the input into buf.
      out.append(buf, size_t(o - buf));
      if (r != size_t(-1)) break;
      // Only the 1024-byte buffer was full; in and inLeft already stand behind what was converted,
      // so the next turn goes on from there.
      if (errno == E2BIG) continue;
      // A byte the code page does not map, or a lead byte without its trail
      // at the end: one U+FFFD for it, then on with the next byte.
      PutUtf8(out, 0xFFFD);
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string Cp850ToUtf8(std::string_view bytes) { return DecodeHigh(bytes, kCp850High); }
std::string Cp866ToUtf8(std::string_view bytes) { return DecodeHigh(bytes, kCp866High); }

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) PutUtf8(out, u8(ch));
  return out;
}

std::string Cp932ToUtf8(std::string_view bytes) {
  // Opened on a thread's first call and closed when the thread ends; since no two threads share
  // it, Convert needs no lock.
  thread_local Iconv cv("CP932");
  if (!cv.ok()) return SanitizeUtf8(bytes);  // no CP932 module: keep what is valid
  return cv.Convert(bytes);
}

namespace {

struct Known {
  const char* Name;
  std::string (*Decode)(std::string_view);
};
// The order here is the order CharsetNames gives, and Name is the spelling FindCharset returns.
const Known kKnown[] = {
    {"CP437", Cp437ToUtf8},   {"CP850", Cp850ToUtf8},   {"CP866", Cp866ToUtf8},
    {"CP932", Cp932ToUtf8},   {"LATIN1", Latin1ToUtf8}, {"UTF-8", SanitizeUtf8},
};

// Folds only a to z, by hand, so the result does not depend on the process's locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

// The result carries the table's spelling, not the caller's: "cp866" gives "CP866", and "utf8"
// gives "UTF-8".
std::optional<NameCharset> FindCharset(std::string_view name) {
  if (SameName(name, "UTF8")) name = "UTF-8";
  for (const Known& k : kKnown)
    if (SameName(name, k.Name)) return NameCharset{k.Name, k.Decode};
  return std::nullopt;
}

const std::vector<std::string>& CharsetNames() {
  // Built once, on the first call, even when threads race for it; the reference stays good
  // afterwards.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Known& k : kKnown) v.push_back(k.Name);
    return v;
  }();
  return names;
}

}  // namespace bfhost
