/*
 * Supplies the benchmarks with archives and with the plain loops they are measured against. Each
 * row of Formats() pairs a maker, which builds an archive of n items in memory or loads one from
 * disk, with a pass that walks the same bytes. A pass adds the numeric fields to a sink and hashes
 * the names into it, so the reads have a visible result, and returns its item count, which the
 * benchmark compares with the count in the Synth. The offsets in a pass mirror the field order in
 * its maker, so the two must change together. For archives loaded from disk the pass itself
 * supplies the expected count.
 */
#include "bench/synth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/layout.h"

namespace bfbench {
namespace {

using bftest::Layout;

constexpr u32 kDos = 0x2B9FBF7D;  // 2001-12-31 23:59:58
// A FILETIME counts 100 ns steps from 1601: the Unix time of 2001-02-03 04:05:06 UTC, plus the
// 11644473600 seconds between 1601 and 1970, times ten million.
constexpr u64 kFileTime2001 = (981173106ull + 11644473600ull) * 10000000ull;

// Names as a collection holds them: folders of 1000 files.
std::string PathName(u32 i) {
  // PathName(12345) gives D012/F12345.TXT. Below a million items the folder keeps three digits, so
  // the slash stays at index 4, where the makers that want a backslash overwrite it.
  char b[32];
  std::snprintf(b, sizeof b, "D%03u/F%05u.TXT", i / 1000, i);
  return b;
}
std::string FlatName(u32 i) {
  // FlatName(42) gives F0000042.TXT, twelve characters in 8.3 form, which with its NUL just fills
  // a 13-byte name field.
  char b[32];
  std::snprintf(b, sizeof b, "F%07u.TXT", i);
  return b;
}
std::string DirName(u32 d) {
  char b[16];
  std::snprintf(b, sizeof b, "D%03u", d);
  return b;
}

// These four assemble values byte by byte, L for little-endian and B for big-endian, so fields may
// lie at odd addresses and the host's byte order does not matter.
u16 L16(const u8* p) { return u16(p[0] | p[1] << 8); }
u32 L32(const u8* p) { return L16(p) | u32(L16(p + 2)) << 16; }
u16 B16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 B32(const u8* p) { return u32(B16(p)) << 16 | B16(p + 2); }

// Every byte of a name, as a reader copies it.
void Touch(u64& sink, const u8* p, size_t n) {
  // Each step depends on the one before, so no byte can be left out: from a sink of 0, "AB" gives
  // 65 * 31 + 66 = 2081. The running value is kept in a local and stored once at the end.
  u64 h = sink;
  for (size_t i = 0; i < n; ++i) h = h * 31 + p[i];
  sink = h;
}
// Length up to the NUL, or all the bytes up to end when there is none. Callers step over the NUL
// themselves by adding 1.
size_t ZLen(const u8* p, const u8* end) {
  const void* z = std::memchr(p, 0, size_t(end - p));
  return z ? size_t(static_cast<const u8*>(z) - p) : size_t(end - p);
}

Synth Made(Bytes b, u32 items) {
  Synth s;
  s.archive = std::move(b);
  s.items = items;
  return s;
}

// ---- BS2: 33-byte headers, counted names, a 6-byte closing record.
Synth MakeBs2(u32 n) {
  Layout l;
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    // The fields before the name length add up to 32 bytes, with the date at 16 and the packed
    // size at 24, where PlainBs2 reads them.
    l.U8(0xD4).U8(0x03).Text("SB").U16(0).Zeros(10).U32(kDos).U32(1).U32(1).U32(0);
    l.U8(u32(name.size())).Text(name).U8('x');
  }
  l.U8(0xD4).U8(0x03).Text("SB").U16(0);
  return Made(l, n);
}
u32 PlainBs2(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  // After the last item exactly the 6-byte closing record is left, so the strict comparison ends
  // the walk there. An empty archive holds that record alone and gives 0 items.
  for (size_t pos = 0; size - pos > 6; ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 24), len = p[32];
    sink += L32(p + 16) + L32(p + 20) + packed;
    Touch(sink, p + 33, len);
    pos += 33 + len + packed;
  }
  return items;
}

// ---- BSA: 23-byte headers with a mark, data one byte past the packed size.
Synth MakeBsa(u32 n) {
  Layout l;
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    l.U8(0).U8(0).U8(0xAE).U8(0).U32(1).U32(1).U32(kDos).Zeros(6).U8(u32(name.size()));
    // The header says 1 packed byte but two follow, matching the extra byte the format keeps.
    l.Text(name).Text("xx");
  }
  return Made(l, n);
}
u32 PlainBsa(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 0; pos + 23 <= size && b[pos + 1] == 0 && b[pos + 2] == 0xAE; ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 4), len = p[22];
    sink += L32(p + 8) + L32(p + 12) + packed;
    Touch(sink, p + 23, len);
    // A 15-character name with 1 packed byte moves on by 23 + 15 + 1 + 1 = 40.
    pos += 23 + len + packed + 1;
  }
  return items;
}

// ---- SWG: known by the name; h + 2 byte headers, the name at 39.
Synth MakeSwg(u32 n) {
  Layout l;
  for (u32 i = 0; i < n; ++i) {
    const std::string name = FlatName(i);
    // The first byte counts the header without its first two bytes. A 12-character name stores 49,
    // and the pass moves on by 2 + 49 + 1 = 52.
    l.U8(37 + u32(name.size())).U8(0x5A).Fixed("-sw1-", 5).U32(1).U32(1).Fill(23, 0xCC);
    l.U8(u32(name.size())).Text(name).U8('x');
  }
  Synth s = Made(l, n);
  s.fileName = "BENCH.SWG";
  return s;
}
u32 PlainSwg(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 0; pos + 39 <= size && b[pos + 38]; ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 7);
    sink += L32(p + 11) + packed;
    Touch(sink, p + 39, p[38]);
    pos += 2 + p[0] + packed;
  }
  return items;
}

// ---- UFA: "UFA" header, 56-byte entries with 16-bit name lengths.
Synth MakeUfa(u32 n) {
  Layout l;
  l.Text("UFA").Zeros(5);
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    l.Zeros(42).U32(kDos).U32(1).U32(1).U16(u32(name.size())).Text(name).U8('x');
  }
  return Made(l, n);
}
u32 PlainUfa(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  // Entries start after the 8-byte header and run to the end of the file; no closing record is
  // written, so the walk stops when fewer than 56 bytes are left.
  for (size_t pos = 8; pos + 56 <= size; ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 46), len = L16(p + 54);
    sink += L32(p + 42) + L32(p + 50) + packed;
    Touch(sink, p + 56, len);
    pos += 56 + len + packed;
  }
  return items;
}

// ---- ZXZ: 17-byte lead header, 22-byte entries with 8-character names.
Synth MakeZxz(u32 n) {
  Layout l;
  l.Fixed("BENCH", 8).Text("ZIP").Zeros(6);
  for (u32 i = 0; i < n; ++i) {
    char name[16];
    // The modulo keeps the number to seven digits, so with its F the name exactly fills the 8-byte
    // field.
    std::snprintf(name, sizeof name, "F%07u", i % 10000000);
    l.Fixed(name, 8).U8('C').U16(0x8000).U16(300).U8(2).U16(1).Zeros(4).U8(0).U8(0).U8('x');
  }
  return Made(l, n);
}
u32 PlainZxz(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  // An entry must start with a byte of at least 0x20, the first character of its name; a lower one
  // ends the walk.
  for (size_t pos = 17; pos + 22 <= size && b[pos] >= 0x20; ++items) {
    const u8* p = b + pos;
    const u32 packed = L16(p + 14);
    sink += p[8] + L16(p + 9) + L16(p + 11) + p[13] + packed + p[20];
    // Eleven bytes cover the 8-byte name field and the three bytes after it.
    Touch(sink, p, 11);
    pos += 22 + packed;
  }
  return items;
}

// ---- HAP: 14-byte archive header; members with a NUL-ended name and a
// start byte 0x15 that opens the data.
Synth MakeHap(u32 n) {
  Layout l;
  l.U8(0x91).Text("3HF").Zeros(10);
  for (u32 i = 0; i < n; ++i) {
    l.U8(0).U8(0x8E).Text("hJW").U32(1).Zeros(9).U8(0x20).U32(kDos).U32(1);
    // The two bytes between the name and the start byte are filler that the pass has to search
    // past.
    l.TextZ(PathName(i)).Text("\x01\x02").U8(0x15);
  }
  return Made(l, n);
}
u32 PlainHap(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  u32 items = 0;
  for (const u8* p = b + 14; end - p > 1; ++items) {
    sink += L32(p + 5) + p[18] + L32(p + 19) + L32(p + 23);
    const u8* name = p + 27;
    const size_t len = ZLen(name, end);
    Touch(sink, name, len);
    const u8* q = name + len + 1;
    while (q < end && *q != 0x15 && *q != 0x16) ++q;
    // The start byte is itself the first packed byte, so the size is added to its position and not
    // to the one after it. With a packed size of 1 the next member follows the start byte
    // directly.
    p = q + L32(p + 5);
  }
  return items;
}

// ---- QRK: 8-byte archive header; a 4-byte prefix with the name length,
// the name, 17 fixed bytes.
Synth MakeQrk(u32 n) {
  Layout l;
  l.U8(0x37).U8(0x04).U8(0x10).U8(0).Zeros(4);
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    l.Zeros(3).U8(u32(name.size())).Text(name).U16(0x20).U32(kDos).U32(1).U32(1).Zeros(3);
    l.U8('x');
  }
  return Made(l, n);
}
u32 PlainQrk(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 8; pos + 4 <= size; ++items) {
    const u8* p = b + pos;
    const u32 len = p[3];
    // The 17 fixed bytes come after the name, so their place depends on its length and they are
    // addressed from here.
    const u8* f = p + 4 + len;
    const u32 packed = L32(f + 10);
    sink += L16(f) + L32(f + 2) + L32(f + 6) + packed;
    Touch(sink, p + 4, len);
    pos += 4 + len + 17 + packed;
  }
  return items;
}

// ---- INS: the count at 78, entries from 82 with no data between them.
Synth MakeIns(u32 n) {
  Layout l;
  l.U8(0x2A).U8(0xAB).U8(0x79).U8(0xD8).Zeros(74).U32(n);
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    // The second counted field, 4 bytes of zeros, ends the entry. Its length must be read as well
    // to find the next one.
    l.U32(0).U32(1).U32(1).Zeros(8).U16(u32(name.size())).Text(name).U16(4).Zeros(4);
  }
  return Made(l, n);
}
u32 PlainIns(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  // The stored count alone ends this walk, as the entries have no closing mark.
  const u32 count = L32(b + 78);
  size_t pos = 82;
  for (u32 i = 0; i < count; ++i) {
    const u8* p = b + pos;
    const u32 len = L16(p + 20);
    sink += L32(p + 4) + L32(p + 8);
    Touch(sink, p + 22, len);
    // The 24 is 20 fixed bytes and the two length words. A 15-character name and the 4-byte tail
    // give 24 + 15 + 4 = 43.
    pos += 24 + len + L16(p + 22 + len);
  }
  return count;
}

// ---- LIM: a file block first, then a directory block before every 1000.
Synth MakeLim(u32 n) {
  Layout l;
  l.Text("LM").U8(0x1A).U8(0x08).U8(0).Fill(8, 0x5C);
  for (u32 i = 0; i < n; ++i) {
    // The test on i leaves the first 1000 files outside any directory; D001 is the first one
    // written, before file 1000.
    if (i && i % 1000 == 0) l.U8(0x80).U8(0xD1).U8(7).U8(8).TextZ(DirName(i / 1000));
    l.U8(0x23).U8(0xF1).U8(7).U8(8).U8(1).U8(0x20).U32(kDos).Fill(3, 0x33).U32(1).U32(1);
    l.U32(0x44444444).TextZ(FlatName(i)).U8('x');
  }
  l.U8(0x13).U8(0xF8).U8(5).U8(0);
  return Made(l, n);
}
u32 PlainLim(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  u32 items = 0;
  for (const u8* p = b + 13; p + 4 <= end;) {
    // The closing block is tested before the others, since whatever is neither it nor a directory
    // block is read as a file.
    if (p[0] == 0x13 && p[1] == 0xF8) break;
    if (p[0] == 0x80 && p[1] == 0xD1) {
      const size_t len = ZLen(p + 4, end);
      Touch(sink, p + 4, len);
      p += 4 + len + 1;
      continue;
    }
    const u8* name = p + 25;
    const size_t len = ZLen(name, end);
    const u32 packed = L32(p + 17);
    sink += L32(p + 6) + L32(p + 13) + packed;
    Touch(sink, name, len);
    p = name + len + 1 + packed;
    ++items;
  }
  return items;
}

// ---- CHZ: a directory block, its files, and the block that leaves it.
Synth MakeChz(u32 n) {
  Layout l;
  for (u32 i = 0; i < n; ++i) {
    if (i % 1000 == 0) {
      // The open directory is left before the next one is entered, so the folders lie side by side
      // and do not nest.
      if (i) l.Text("SChd");
      const std::string d = DirName(i / 1000);
      l.Text("SChD").Zeros(5).U8(u32(d.size())).Text(d);
    }
    const std::string name = FlatName(i);
    // The size at offset 4 covers the whole block: 24 fixed bytes, the name and the one data byte,
    // 37 for a 12-character name. PlainChz therefore adds it alone and no packed size.
    l.Text("SChF").U32(24 + u32(name.size()) + 1).U32(1).Zeros(4).U32(kDos).Zeros(2);
    l.U8(u32(name.size())).U8(0).Text(name).U8('x');
  }
  // With no items no directory was opened, so there is none to leave.
  if (n) l.Text("SChd");
  return Made(l, n);
}
u32 PlainChz(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 0; pos + 4 <= size;) {
    const u8* p = b + pos;
    // The blocks share their first three letters and the fourth tells them apart. D enters a
    // directory, d leaves it with no fields of its own, and the rest are files.
    if (p[3] == 'D') {
      Touch(sink, p + 10, p[9]);
      pos += 10 + p[9];
    } else if (p[3] == 'd') {
      pos += 4;
    } else {
      sink += L32(p + 8) + L32(p + 16);
      Touch(sink, p + 24, p[22]);
      pos += L32(p + 4);
      ++items;
    }
  }
  return items;
}

// ---- HPK: the directory at the end: big-endian entry headers, the names,
// a 15-byte trailer.
Synth MakeHpk(u32 n) {
  // The trailer holds the count in 16 bits. The lowered n also goes into the Synth, so the
  // expected count matches what was written.
  if (n > 0xFFFF) n = 0xFFFF;
  Layout section;
  for (u32 i = 0; i < n; ++i) section.U8(0).U8(0).U32BE(1009843198).U16BE(1).U16BE(1);
  for (u32 i = 0; i < n; ++i) section.TextZ(PathName(i));
  Layout l;
  l.Text("HPAK").Fill(n, 'x').Append(section);
  l.U16BE(0).U16BE(n).U32BE(u32(section.size())).Fill(3, 0x5A).Text("HPAK");
  return Made(l, n);
}
u32 PlainHpk(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  const u8* t = end - 15;
  const u32 count = u32(B16(t)) + B16(t + 2);
  const u8* h = t - B32(t + 4);
  const u8* names = h;
  // The names start where the headers end, and the header lengths vary with the flags, so the
  // headers are stepped over once just to find them. With flags 0 a header takes 2 + 4 + 2 + 2 =
  // 10 bytes.
  for (u32 i = 0; i < B16(t + 2); ++i) {
    const u8 flags = names[0];
    names += (flags & 0x10 ? 4 : 2) + 4 + (flags & 0x80 ? 4 : 2) + (flags & 0x40 ? 4 : 2);
  }
  for (u32 i = 0; i < count; ++i) {
    const u8 flags = h[0];
    // Bit 0x10 widens the leading field from 2 to 4 bytes, 0x80 the first number after the time
    // and 0x40 the second, so every offset builds on the ones before it.
    u32 o = flags & 0x10 ? 4 : 2;
    sink += B32(h + o);
    o += 4;
    sink += flags & 0x80 ? B32(h + o) : B16(h + o);
    o += flags & 0x80 ? 4 : 2;
    sink += flags & 0x40 ? B32(h + o) : B16(h + o);
    o += flags & 0x40 ? 4 : 2;
    h += o;
    // The limit is the trailer and not the end of the file, so a name cannot run into the trailer.
    const size_t len = ZLen(names, t);
    Touch(sink, names, len);
    names += len + 1;
  }
  return count;
}

// ---- DIR: "DIR02 " blocks of 1000 records under their directory name.
Synth MakeDir(u32 n) {
  Layout l;
  l.Text("DIR02 ");
  for (u32 first = 0; first < n; first += 1000) {
    const u32 last = first + 1000 < n ? first + 1000 : n;
    Layout recs;
    for (u32 i = first; i < last; ++i) {
      const std::string name = FlatName(i);
      recs.U32(0x20).U64(kFileTime2001).U32(1).U16(u32(name.size())).Text(name).U16(0);
    }
    const std::string d = DirName(first / 1000);
    // An absolute position, worked out before the block is appended, while l.size() is still the
    // block's start. A full first block gives 6 + 2 + 4 + 4 + 1000 * 32 = 32016.
    const u32 next = u32(l.size() + 2 + d.size() + 4 + recs.size());
    l.U16(u32(d.size())).Text(d).U32(next).Append(recs);
  }
  return Made(l, n);
}
u32 PlainDir(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 6; pos < size;) {
    const u32 d = L16(b + pos);
    Touch(sink, b + pos + 2, d);
    const u32 next = L32(b + pos + 2 + d);
    // Records carry no count; they run until the position stored for the next block, where the
    // outer loop goes on.
    for (pos += 6 + d; pos < next; ++items) {
      const u8* p = b + pos;
      const u32 len = L16(p + 16);
      sink += L32(p) + L32(p + 4) + L32(p + 8) + L32(p + 12);
      Touch(sink, p + 18, len);
      pos += 20 + len + L16(p + 18 + len);
    }
  }
  return items;
}

// ---- IS3: a header, a directory table and a file table naming its
// directories by index.
Synth MakeIs3(u32 n) {
  // The pass reads the count as 16 bits, so more items than that could not be told apart from
  // fewer.
  if (n > 0xFFFF) n = 0xFFFF;
  Layout dirs, files;
  // Rounded up, so a last folder that is not full still gets its entry: 1001 files need 2
  // directories.
  const u32 nDirs = (n + 999) / 1000;
  for (u32 d = 0; d < nDirs; ++d) {
    const std::string name = DirName(d);
    dirs.U16(0xBEEF).U16(6 + u32(name.size()) + 2).U16(u32(name.size())).Text(name).Zeros(2);
  }
  for (u32 i = 0; i < n; ++i) {
    const std::string name = FlatName(i);
    // The two 16-bit words are a DOS date and time, 2001-02-03 04:05:06, the same moment as
    // kFileTime2001.
    files.U8(0x77).U16(i / 1000).U32(1).U32(1).U32(0xEEEEEEEE).U16(0x2A43).U16(0x20A3);
    files.Fill(10, 0xEE).U8(u32(name.size())).Text(name).Fill(13, 0xEE);
  }
  Layout l;
  l.U8(0x13).U8(0x5D).U8(0x65).U8(0x8C).Fill(8, 0x33).U32(n).Fill(25, 0x44);
  // The fixed header is 55 bytes long. The directory table begins right after it and the file
  // table right after that, both stored as absolute positions at 41 and 51.
  l.U32(55).Fill(6, 0x55).U32(55 + u32(dirs.size())).Append(dirs).Append(files);
  return Made(l, n);
}
u32 PlainIs3(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u32 count = L16(b + 12);
  std::vector<const u8*> dirs;  // entries met so far, walked once
  const u8* dirNext = b + L32(b + 41);
  const u8* p = b + L32(b + 51);
  for (u32 i = 0; i < count; ++i) {
    const u32 index = L16(p + 1);
    // Directory entries vary in length, so an index can be reached only by walking from the start.
    // Entries are added up to the one asked for and then kept; file 1000, the first with index 1,
    // adds just one.
    while (dirs.size() <= index) {
      dirs.push_back(dirNext);
      dirNext += L16(dirNext + 2);
    }
    const u8* d = dirs[index];
    Touch(sink, d + 6, L16(d + 4));
    sink += L32(p + 3) + L32(p + 7) + L32(p + 15);
    Touch(sink, p + 30, p[29]);
    p += 30 + p[29] + 13;
  }
  return count;
}

// Lines of a listing text, each handed to `line` without its line end.
template <class F>
void EachLine(const Bytes& text, F&& line) {
  const u8* p = text.data();
  const u8* end = p + text.size();
  while (p < end) {
    // A last line without a newline is still handed over, while a newline at the very end makes no
    // extra empty line. Blank lines arrive with length 0.
    const u8* nl = static_cast<const u8*>(std::memchr(p, '\n', size_t(end - p)));
    const u8* e = nl ? nl : end;
    line(p, size_t(e - p));
    p = nl ? nl + 1 : end;
  }
}
// Skips to the next run of digits, returns its value and leaves `at` behind it, so repeated calls
// on 1.2.1990 give 1, 2 and 1990. Once none are left the result is 0.
u32 Digits(const u8* p, size_t n, size_t& at) {
  while (at < n && (p[at] < '0' || p[at] > '9')) ++at;
  u32 v = 0;
  while (at < n && p[at] >= '0' && p[at] <= '9') v = v * 10 + (p[at++] - '0');
  return v;
}

// ---- AIN: a header with its check word; the items from the "v" text.
Synth MakeAin(u32 n) {
  Layout h;
  h.Fill(14, 0x21).U32(0).Fill(4, 0x21);
  u32 sum = 0;
  for (u8 c : h.bytes()) sum += c;
  // The check word covers the 22 bytes before it and so is added after they are summed. Eighteen
  // bytes of 0x21 and four zeros give 0x0252, stored as 0x5707.
  h.U16((sum & 0xFFFF) ^ 0x5555).Zeros(24);
  std::string t = "AIN 2.2 archive list\nArchive: BENCH.AIN\nFiles: " + std::to_string(n) +
                  "  compressed 1 (50%)\n\nFile name     Size     Date      Time\n"
                  "------------  -------  --------  --------\n";
  for (u32 i = 0; i < n; ++i) t += FlatName(i) + " 1 1.2.1990 12:34:56\n";
  t += "------------  -------\n";
  Synth s = Made(h, n);
  s.listing = Bytes(t.begin(), t.end());
  return s;
}
u32 PlainAin(const Synth& s, u64& sink) {
  u32 items = 0, line = 0;
  EachLine(*s.listing, [&](const u8* p, size_t n) {
    // Six lines come before the items, the blank one included. The counter is raised first in the
    // test so that every line counts, and the dash test drops the closing rule.
    if (line++ < 6 || n == 0 || p[0] == '-') return;
    const u8* sp = static_cast<const u8*>(std::memchr(p + 1, ' ', n - 1));
    if (!sp) return;
    Touch(sink, p, size_t(sp - p));
    size_t at = size_t(sp - p);
    // One item line holds seven numbers after the name: the size, three for the date and three for
    // the time.
    for (int k = 0; k < 7; ++k) sink += Digits(p, n, at);
    ++items;
  });
  return items;
}

// ---- UC2: the signature; the items from the "~D" dump, a LIST line per
// directory.
Synth MakeUc2(u32 n) {
  Layout h;
  h.Text("UC2\x1A").Zeros(28);
  std::string t = "LIST [\\]\n";
  for (u32 i = 0; i < n; ++i) {
    if (i % 1000 == 0) t += "LIST [\\" + DirName(i / 1000) + "\\]\n";
    t += "   FILE\n      NAME=[" + FlatName(i) +
         "]\n      SIZE=[1]\n      DATE(MDY)=[1 2 1997]\n      TIME(HMS)=[3 4 6]\n"
         "      ATTRIB=[A]\n";
  }
  t += "END\n";
  Synth s = Made(h, n);
  s.listing = Bytes(t.begin(), t.end());
  return s;
}
u32 PlainUc2(const Synth& s, u64& sink) {
  u32 items = 0;
  EachLine(*s.listing, [&](const u8* p, size_t n) {
    const u8* eq = static_cast<const u8*>(std::memchr(p, '=', n));
    // Lines without an equals sign are LIST, FILE and END; of these only LIST carries text to
    // hash. The 7 taken off is the six characters before the path and the closing bracket.
    if (!eq) {
      if (n > 4 && p[0] == 'L') Touch(sink, p + 6, n - 7);  // LIST [path]
      return;
    }
    // Steps over the equals sign and the bracket, then drops the closing bracket. A NAME line of
    // 25 characters has its sign at 10, so the value starts at 12 and is 12 long.
    const size_t at = size_t(eq - p) + 2, len = n > at + 1 ? n - at - 1 : 0;
    // Keys are indented by six spaces, so their first letter is at index 6. ATTRIB comes once,
    // last in each item, and is what counts it.
    if (p[6] == 'N') Touch(sink, p + at, len);
    else if (p[6] == 'A') ++items;
    else {
      size_t k = at;
      // A SIZE line holds only one number; the two further calls add 0.
      for (int j = 0; j < 3; ++j) sink += Digits(p, n, k);
    }
  });
  return items;
}

// ---- ZIP: stored entries, local headers, the central directory, its end.
Synth MakeZip(u32 n) {
  Layout local, central;
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    // Taken before the header is appended, so it is this entry's own offset, which the central
    // directory must store.
    const u32 at = u32(local.size());
    local.U32(0x04034B50).U16(10).U16(0).U16(0).U32(kDos).U32(0x8CDC1683).U32(1).U32(1);
    local.U16(u32(name.size())).U16(0).Text(name).U8('x');
    central.U32(0x02014B50).U16(20).U16(10).U16(0).U16(0).U32(kDos).U32(0x8CDC1683);
    central.U32(1).U32(1).U16(u32(name.size())).U16(0).U16(0).U16(0).U16(0).U32(0x20);
    central.U32(at).Text(name);
  }
  const u32 cdAt = u32(local.size());
  Layout l = local;
  // The end record has 16-bit counts, so 100000 items are stored as 34464. PlainZip does not use
  // them.
  l.Append(central).U32(0x06054B50).U16(0).U16(0).U16(n & 0xFFFF).U16(n & 0xFFFF);
  l.U32(u32(central.size())).U32(cdAt).U16(0);
  return Made(l, n);
}
// The local headers, each passed by its sizes.
u32 PlainZip(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  // The signature test ends the walk at the central directory, which follows the last entry's
  // data.
  for (size_t pos = 0; pos + 30 <= size && L32(b + pos) == 0x04034B50; ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 18), len = L16(p + 26);
    sink += L32(p + 10) + packed + L32(p + 22);
    Touch(sink, p + 30, len);
    pos += 30 + len + L16(p + 28) + packed;
  }
  return items;
}

// ---- ACE: a main header carrying "**ACE**", then 35-byte file headers,
// each with its name and data.
Synth MakeAce(u32 n) {
  Layout l;
  // The size field counts what comes after it: 1 + 2 + 7 + 4 + 4 + 8 = 26 bytes. PlainAce adds the
  // 4 bytes before that and finds the first file header at 30.
  l.U16(0).U16(26).U8(0).U16(0).Text("**ACE**").U8(20).U8(20).U8(2).U8(0).U32(kDos).Zeros(8);
  for (u32 i = 0; i < n; ++i) {
    std::string name = PathName(i);
    name[4] = '\\';
    l.U16(0).U16(31 + u32(name.size())).U8(1).U16(0).U32(1).U32(1).U32(kDos).U32(0x20);
    l.U32(0x8CDC1683).U32(0).U16(0).U16(u32(name.size())).Text(name).U8('x');
  }
  return Made(l, n);
}
u32 PlainAce(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 4 + L16(b + 2); pos + 35 <= size; ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 7), len = L16(p + 33);
    sink += L32(p + 11) + L32(p + 15) + p[19] + packed;
    Touch(sink, p + 35, len);
    pos += 35 + len + packed;
  }
  return items;
}

// ---- ARC: 29-byte headers with a 13-byte name field; 1A 00 ends.
Synth MakeArc(u32 n) {
  Layout l;
  for (u32 i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07u.TXT", i % 10000000);
    // This format keeps the date word before the time word, so the two halves of kDos are written
    // separately, high half first.
    l.U8(0x1A).U8(2).Fixed(name, 13).U32(1).U16(kDos >> 16).U16(kDos & 0xFFFF).U16(0);
    l.U32(1).U8('x');
  }
  l.U8(0x1A).U8(0);
  return Made(l, n);
}
u32 PlainArc(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  u32 items = 0;
  for (const u8* p = b; end - p >= 2 && p[1]; ++items) {
    // A header of type 1 ends 4 bytes sooner, without the original size; the packed size then
    // stands for it in the sum.
    const u32 len = p[1] == 1 ? 25 : 29, packed = L32(p + 15);
    sink += L16(p + 19) + L16(p + 21) + (len == 29 ? L32(p + 25) : packed);
    Touch(sink, p + 2, ZLen(p + 2, p + 15));
    p += len + packed;
  }
  return items;
}

// ---- ZOO: a text header, then entries chained by absolute positions; an
// entry with an empty name ends the chain.
Synth MakeZoo(u32 n) {
  Layout l;
  l.Fixed("ZOO 2.10 Archive.\x1A", 20).U32(0xFDC4A7DC).U32(34).Zeros(6);
  for (u32 i = 0; i < n; ++i) {
    // The position of the next entry: 38 fixed bytes, the 13-byte name, 10 more and 1 data byte.
    // The first entry starts at 34, so its link is 96, and its data byte lies at 95, one before
    // the link.
    const u32 next = u32(l.size()) + 38 + 13 + 10 + 1;
    l.U32(0xFDC4A7DC).U8(2).U8(0).U32(next).U32(next - 1).U16(kDos >> 16).U16(kDos & 0xFFFF);
    l.U16(0).U32(1).U32(1).U8(2).U8(1).U8(0).U8(0).U32(0).U16(0);
    l.Fixed(FlatName(i), 13).Zeros(10).U8('x');
  }
  // The closing entry has the full length but only zeros in its name field, which is the byte
  // PlainZoo tests.
  l.U32(0xFDC4A7DC).U8(2).U8(0).U32(0).Zeros(28 + 13 + 10);
  return Made(l, n);
}
u32 PlainZoo(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  u32 items = 0;
  for (const u8* p = b + L32(b + 24); p + 38 < end && p[38]; ++items) {
    sink += L16(p + 14) + L16(p + 16) + L32(p + 20) + L32(p + 24);
    Touch(sink, p + 38, ZLen(p + 38, end));
    // Moves by the stored link and not by adding up sizes, so gaps between entries would do no
    // harm.
    p = b + L32(p + 6);
  }
  return items;
}

// ---- HA: "HA" and a count; members with a NUL-ended path and name and
// machine bytes, then the data.
Synth MakeHa(u32 n) {
  Layout l;
  l.Text("HA").U16(n & 0xFFFF);
  for (u32 i = 0; i < n; ++i) {
    l.U8(0x20).U32(1).U32(1).U32(0x8CDC1683).U32(1009843198 + 14400);
    // The path ends with an 0xFF byte before its NUL, and that byte is hashed along with it. The
    // name drops its first three characters, so item 42 is 00042.TXT. The 2 then counts the
    // machine bytes after it.
    l.Text(DirName(i / 1000)).U8(0xFF).U8(0).TextZ(FlatName(i).substr(3)).U8(2).U8(1).U8(0x20);
    l.U8('x');
  }
  return Made(l, n);
}
u32 PlainHa(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  u32 items = 0;
  // The header's count has 16 bits and wraps at 65536, so the walk runs to the end of the file
  // instead.
  for (const u8* p = b + 4; end - p >= 17; ++items) {
    sink += L32(p + 1) + L32(p + 5) + L32(p + 13);
    const u8* path = p + 17;
    const size_t pl = ZLen(path, end);
    Touch(sink, path, pl);
    const u8* name = path + pl + 1;
    const size_t nl = ZLen(name, end);
    Touch(sink, name, nl);
    const u8* m = name + nl + 1;
    // The first byte at m is the number of machine bytes: with 2 of them and 1 packed byte the
    // next member is at m + 4.
    p = m + 1 + m[0] + L32(p + 1);
  }
  return items;
}

// ---- RAR (1.5 to 4): the marker, the main header, file header blocks.
Synth MakeRar(u32 n) {
  Layout l;
  l.U8(0x52).U8(0x61).U8(0x72).U8(0x21).U8(0x1A).U8(0x07).U8(0x00);
  l.U16(0x90CF).U8(0x73).U16(0).U16(13).Zeros(6);
  for (u32 i = 0; i < n; ++i) {
    std::string name = PathName(i);
    name[4] = '\\';
    l.U16(0).U8(0x74).U16(0x8000).U16(32 + u32(name.size())).U32(1).U32(1).U8(2);
    l.U32(0x8CDC1683).U32(kDos).U8(20).U8(0x30).U16(u32(name.size())).U32(0x20).Text(name);
    l.U8('x');
  }
  return Made(l, n);
}
u32 PlainRar(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 7; pos + 7 <= size;) {
    const u8* p = b + pos;
    if (p[2] == 0x74) {
      const u32 packed = L32(p + 7);
      sink += L32(p + 11) + L32(p + 20) + L32(p + 28) + packed;
      Touch(sink, p + 32, L16(p + 26));
      pos += L16(p + 5) + packed;
      ++items;
    } else {
      // Other blocks have data after them only when flag 0x8000 is set. The main header has flags
      // 0 and so moves on by its 13 bytes alone.
      pos += L16(p + 5) + (L16(p + 3) & 0x8000 ? L32(p + 7) : 0);
    }
  }
  return items;
}

u32 PlainCab(const Synth& s, u64& sink);

// ---- CAB: the cabinet header, one folder, the file entries.
Synth MakeCab(u32 n) {
  // The file count is a 16-bit field, so larger requests are cut to what it can hold.
  if (n > 0xFFFF) n = 0xFFFF;
  Layout files;
  for (u32 i = 0; i < n; ++i) {
    std::string name = PathName(i);
    name[4] = '\\';
    // Every file is one byte long, so file i starts at offset i in the folder's unpacked data.
    files.U32(1).U32(i).U16(0).U16(kDos >> 16).U16(kDos & 0xFFFF).U16(0x20).TextZ(name);
  }
  // The data block follows the 36-byte cabinet header, the 8-byte folder entry and all the file
  // entries. It has 8 bytes of its own header before the n data bytes, hence the total of dataAt +
  // 8 + n.
  const u32 dataAt = 36 + 8 + u32(files.size());
  Layout l;
  l.Text("MSCF").U32(0).U32(dataAt + 8 + n).U32(0).U32(44).U32(0).U8(3).U8(1).U16(1).U16(n);
  l.U16(0).U16(0x1234).U16(0).U32(dataAt).U16(1).U16(0).Append(files);
  l.U32(0).U16(n).U16(n).Fill(n, 'x');
  return Made(l, n);
}

// ---- HYP: 22-byte headers, signature 1A "ST%", counted names.
Synth MakeHyp(u32 n) {
  Layout l;
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    l.U8(0x1A).Text("ST%").U32(1).U32(1).U32(kDos).Zeros(5).U8(u32(name.size())).Text(name);
    l.U8('x');
  }
  return Made(l, n);
}
u32 PlainHyp(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  // Two zero bytes at the start of a header end the walk, as does a rest of fewer than 22 bytes.
  for (size_t pos = 0; pos + 22 <= size && (b[pos] || b[pos + 1]); ++items) {
    const u8* p = b + pos;
    const u32 packed = L32(p + 4);
    sink += L32(p + 8) + L32(p + 12) + packed;
    Touch(sink, p + 22, p[21]);
    pos += 22 + p[21] + packed;
  }
  return items;
}

// ---- SQZ: "HLSQZ", member headers of kind B + 2 bytes, a 0 ending it.
Synth MakeSqz(u32 n) {
  Layout l;
  l.Text("HLSQZ").U8(1).U8(0).U8(0);
  for (u32 i = 0; i < n; ++i) {
    const std::string name = PathName(i);
    // The first byte is the header length less 2: a 15-character name gives 33 for a header of 20
    // + 15 bytes.
    l.U8(18 + u32(name.size())).U16(0).U32(1).U32(1).U32(kDos).U8(0x20).U32(0x8CDC1683);
    l.Text(name).U8('x');
  }
  l.U8(0);
  return Made(l, n);
}
u32 PlainSqz(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 8; pos < size && b[pos];) {
    const u8* p = b + pos;
    // A first byte below 25 is a block sized by the 16-bit word after it and is not counted. The
    // names made here give 33, so their headers do not take this path.
    if (p[0] < 25) {
      pos += 3 + L16(p + 1);
      continue;
    }
    const u32 packed = L32(p + 3);
    sink += L32(p + 7) + L32(p + 11) + p[15] + packed;
    Touch(sink, p + 20, p[0] - 18u);
    pos += p[0] + 2u + packed;
    ++items;
  }
  return items;
}

// ---- Archives the real archivers made (bench/peers.py keeps them).
Synth FromFile(const char* file, PlainPass plain) {
  Synth s;
  const std::string path = ArchiveDir() + "/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    s.note = path + " missing: run bench/peers.py first";
    return s;
  }
  s.archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  s.fileName = file;
  u64 sink = 0;
  s.items = plain(s, sink);
  s.note = path;
  return s;
}

// LHA levels 0, 1 and 2, each header passed by its size; the extended
// headers of levels 1 and 2 walked too.
u32 PlainLha(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  for (size_t pos = 0; pos + 22 <= size && b[pos]; ++items) {
    const u8* p = b + pos;
    const u8 level = p[20];
    const u32 packed = L32(p + 7);
    sink += L32(p + 11) + L32(p + 15) + p[19];
    size_t next, ext;
    // Level 2 stores the whole header length in its first word, extended headers included, and
    // those start at 24. The other levels store the length less 2 in one byte and hold the name at
    // 22.
    if (level == 2) {
      next = pos + L16(p) + packed;
      ext = pos + 24;
    } else {
      Touch(sink, p + 22, p[21]);
      next = pos + 2 + p[0] + packed;
      // In level 1 the last two bytes of the base header are the size of the first extended
      // header, so the chain starts there. Level 0 has none, which 0 marks.
      ext = level == 1 ? pos + 2 + p[0] - 2 : 0;
    }
    while (ext && ext + 2 <= size) {
      const u32 len = L16(b + ext);
      if (len == 0) break;
      Touch(sink, b + ext + 2, len > 3 ? len - 3 : 0);
      // Each extended header ends with the size word of the next one, so its length leads from one
      // size word to the following, until a size of 0.
      ext += len;
    }
    pos = next;
  }
  return items;
}
// The loaded archives fix their own item count, so the argument has no use in these makers.
Synth MakeLha0(u32) { return FromFile("big-l0.lzh", PlainLha); }
Synth MakeLha1(u32) { return FromFile("big-l1.lzh", PlainLha); }
Synth MakeLha2(u32) { return FromFile("big-l2.lzh", PlainLha); }

// ARJ: the main header, then file headers (60 EA, basic size, the basic
// header, its CRC, extended headers) each followed by its data.
u32 PlainArj(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const size_t size = s.archive.size();
  u32 items = 0;
  // The main header has the same shape as a file header and is counted as item 0. That is why its
  // packed size is taken as 0 and the return value is one less.
  for (size_t pos = 0; pos + 4 <= size; ++items) {
    const u8* p = b + pos;
    const u32 basic = L16(p + 2);
    if (basic == 0) break;
    const u8* h = p + 4;
    const u32 packed = items ? L32(h + 12) : 0;  // the main header has none
    sink += L32(h + 8) + L32(h + 16) + h[5];
    // The first byte of the basic header is the length of its fixed part, and the name follows
    // that.
    const u8* name = h + h[0];
    Touch(sink, name, ZLen(name, h + basic));
    pos += 4 + basic + 4;
    // Each extended header is a size word, that many bytes and a 4-byte CRC; a size of 0 ends the
    // list, and the file's data comes next.
    while (pos + 2 <= size) {
      const u32 ext = L16(b + pos);
      pos += 2;
      if (!ext) break;
      pos += ext + 4;
    }
    pos += packed;
  }
  return items ? items - 1 : 0;
}
Synth MakeArj(u32) { return FromFile("big.arj", PlainArj); }

// CAB: the CFFILE entries from coffFiles on, 16 bytes and a name each.
u32 PlainCab(const Synth& s, u64& sink) {
  const u8* b = s.archive.data();
  const u8* end = b + s.archive.size();
  const u32 count = L16(b + 28);
  // The entries are found through the stored offset, which a cabinet with optional header fields
  // may place beyond the 44 that MakeCab writes.
  const u8* p = b + L32(b + 16);
  for (u32 i = 0; i < count; ++i) {
    sink += L32(p) + L16(p + 10) + L16(p + 12) + L16(p + 14);
    const size_t len = ZLen(p + 16, end);
    Touch(sink, p + 16, len);
    p += 16 + len + 1;
  }
  return count;
}
Synth MakeCabFile(u32) { return FromFile("big.cab", PlainCab); }
Synth MakeZipFile(u32) { return FromFile("big.zip", PlainZip); }

}  // namespace

std::string ArchiveDir() {
  // The environment variable wins whenever it is set, even to an empty value; otherwise the
  // archives are looked for in the source tree.
  if (const char* d = std::getenv("BASEFMT_BENCH_ARCHIVES")) return d;
  return BF_SOURCE_DIR "/bench/results/archives";
}

// Built on the first call and kept for the whole run, so references to its rows stay valid. The
// part of a tag before the colon selects the format and the rest only tells variants apart. Rows
// with 0 items load a file. HPK and IS3 ask for 65535, the most their makers write.
const std::vector<BenchFormat>& Formats() {
  static const std::vector<BenchFormat> kFormats = {
      {"ZIP", 100000, MakeZip, PlainZip},
      {"ZIP:zipfile", 0, MakeZipFile, PlainZip},
      {"LHA:level0", 0, MakeLha0, PlainLha},
      {"LHA:level1", 0, MakeLha1, PlainLha},
      {"LHA:level2", 0, MakeLha2, PlainLha},
      {"ARJ:arj", 0, MakeArj, PlainArj},
      {"CAB", 60000, MakeCab, PlainCab},
      {"CAB:gcab", 0, MakeCabFile, PlainCab},
      {"ACE", 100000, MakeAce, PlainAce},
      {"AIN", 100000, MakeAin, PlainAin},
      {"ARC", 100000, MakeArc, PlainArc},
      {"BS2", 100000, MakeBs2, PlainBs2},
      {"BSA", 100000, MakeBsa, PlainBsa},
      {"CHZ", 100000, MakeChz, PlainChz},
      {"DIR", 100000, MakeDir, PlainDir},
      {"HA", 100000, MakeHa, PlainHa},
      {"HAP", 100000, MakeHap, PlainHap},
      {"HPK", 65535, MakeHpk, PlainHpk},
      {"HYP", 100000, MakeHyp, PlainHyp},
      {"INS", 100000, MakeIns, PlainIns},
      {"IS3", 65535, MakeIs3, PlainIs3},
      {"LIM", 100000, MakeLim, PlainLim},
      {"QRK", 100000, MakeQrk, PlainQrk},
      {"RAR", 100000, MakeRar, PlainRar},
      {"SQZ", 100000, MakeSqz, PlainSqz},
      {"SWG", 100000, MakeSwg, PlainSwg},
      {"UC2", 100000, MakeUc2, PlainUc2},
      {"UFA", 100000, MakeUfa, PlainUfa},
      {"ZOO", 100000, MakeZoo, PlainZoo},
      {"ZXZ", 100000, MakeZxz, PlainZxz},
  };
  return kFormats;
}

}  // namespace bfbench
