// The formats' own rules in the scan: bytes that chance gives a weak
// signature's reader are passed over with their reason, archives as their
// writers make them are found, and walks that run on into the bytes behind
// an archive are cut where it ends. Real archives of those formats from
// the corpus are found inside random bytes and behind each other.
#include <gtest/gtest.h>

#include <random>

#include "host/memory.h"
#include "host/scan.h"
#include "tests/support/corpus.h"
#include "tests/support/layout.h"

namespace bftest {
namespace {

using bfhost::FileData;
using bfhost::ListResult;
using bfhost::Module;
using bfhost::Outcome;

constexpr u32 kTime = 0x1C8F6000;  // 1994-04-15 12:00:00

std::vector<u8> Text(size_t n) {  // bytes that hold no signature
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = u8('a' + (i * 7) % 26);
  return b;
}

// ARC: mark, method, 13-byte name field, packed, date, time, crc, size, data.
// `data` bytes of data follow (the packed size's unless given).
std::vector<u8> Arc(const std::string& nameField, u8 method, u32 packed, u32 size,
                    size_t data = SIZE_MAX) {
  Layout l;
  l.U8(0x1A).U8(method).Fixed(nameField, 13).U32(packed).U16(kTime >> 16).U16(kTime & 0xFFFF);
  l.U16(0).U32(size).Fill(data == SIZE_MAX ? packed : data, 'd');
  return l;
}
const std::vector<u8> kArcEnd = {0x1A, 0x00};

// BSArc v1: lead byte (22 + name length), 00 AE, method, packed, size,
// time, sum, 00 00, attr, 00, name length, name, 00, data.
std::vector<u8> Bsa(const std::string& name, u32 packed, int lead = -1, u8 afterName = 0) {
  Layout l;
  l.U8(lead >= 0 ? u32(lead) : 22 + u32(name.size())).U8(0).U8(0xAE).U8(0);
  l.U32(packed).U32(packed).U32(kTime).U16(0).U16(0).U8(0x20).U8(0);
  l.U8(u32(name.size())).Text(name).U8(afterName).Fill(packed, 'd');
  return l;
}

// HA: "HA", member count, then per member type, packed, size, crc, Unix
// time, path NUL, name NUL, machine block length and block, data.
std::vector<u8> HaMember(const std::string& name, u8 type, u32 packed, u32 size) {
  Layout l;
  l.U8(type).U32(packed).U32(size).U32(0).U32(766300000).TextZ("").TextZ(name);
  l.U8(2).U16(0x1A4).Fill(packed, 'h');
  return l;
}
std::vector<u8> HaHead(u32 count) { return Layout().Text("HA").U16(count); }

// Quark: 37 04 10 00 and 4 bytes, then per entry 3 bytes, the name length,
// the name, attr u16, time u32, unpacked u32, packed u32, 3 bytes, data.
std::vector<u8> Qrk(const std::string& name, bool head = true) {
  Layout l;
  if (head) l.Text(std::string("7\x04\x10\x00", 4)).Zeros(4);
  l.Zeros(3).U8(u32(name.size())).Text(name).U16(0x20).U32(kTime).U32(2).U32(2).Zeros(3);
  l.Text("qq");
  return l;
}

// ZXZip behind its 17-byte Hobeta header (name, type 'Z' and "IP", length,
// 00 and the sector count, check sum), then 22-byte entries.
std::vector<u8> ZxzHobeta(u32 length, u32 sectors, u8 byte13 = 0) {
  Layout l;
  l.Text("ARCHIVE ZIP").U16(length).U8(byte13).U8(sectors).U16(0);
  return l;
}
std::vector<u8> ZxzEntry(const std::string& name, u32 packed) {
  Layout l;
  l.Fixed(name, 8).Text("C").U16(0x8000).U16(packed * 2).U8(1).U16(packed).U32(0).U8(3).U8(0);
  l.Fill(packed, 'z');
  return l;
}

// RAR from 1.5 on: marker, main header, file headers, the end block when
// `endBlock`.
std::vector<u8> Rar(const std::vector<std::string>& names, bool endBlock) {
  Layout l;
  l.Text(std::string("Rar!\x1A\x07\x00", 7));
  l.U16(0).U8(0x73).U16(0).U16(13).Zeros(6);
  for (const std::string& n : names) {
    l.U16(0).U8(0x74).U16(0x8000).U16(32 + u32(n.size())).U32(3).U32(3).U8(0).U32(0);
    l.U32(kTime).U8(20).U8(0x30).U16(u32(n.size())).U32(0x20).Text(n).Text("abc");
  }
  if (endBlock) l.U16(0).U8(0x7B).U16(0x4000).U16(7);
  return l;
}

// ZIP whose entry has a data descriptor behind its data (flag bit 3, as
// Info-ZIP writes for encrypted or streamed entries), then its central
// directory and end record.
std::vector<u8> ZipWithDescriptor(const std::string& name) {
  Layout l;
  l.Text("PK\x03\x04").U16(20).U16(8).U16(0).U32(kTime).U32(0).U32(3).U32(3);
  l.U16(u32(name.size())).U16(0).Text(name).Text("abc");
  l.Text("PK\x07\x08").U32(0).U32(3).U32(3);
  const u32 central = u32(std::vector<u8>(l).size());
  l.Text("PK\x01\x02").U16(20).U16(20).U16(8).U16(0).U32(kTime).U32(0).U32(3).U32(3);
  l.U16(u32(name.size())).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).Text(name);
  const u32 size = u32(std::vector<u8>(l).size()) - central;
  l.Text("PK\x05\x06").U16(0).U16(0).U16(1).U16(1).U32(size).U32(central).U16(0);
  return l;
}
std::vector<u8> PlainZip(const std::string& name) {
  Layout l;
  l.Text("PK\x03\x04").U16(10).U16(0).U16(0).U32(kTime).U32(0).U32(3).U32(3);
  l.U16(u32(name.size())).U16(0).Text(name).Text("xyz");
  l.Text("PK\x05\x06").Zeros(18);
  return l;
}

struct Found {
  uint64_t offset;
  std::string tag;
  std::vector<std::string> names;
  Outcome result;
};

struct Scanned {
  std::vector<Found> found;
  std::vector<std::string> reasons;
};

Scanned ScanBytes(const std::vector<u8>& file) {
  bfhost::ScanRequest req;
  req.FileName = "x.bin";
  req.Archive = FileData::FromBytes(file);
  Scanned s;
  bfhost::ScanCallbacks cb;
  cb.Found = [&](uint64_t offset, const ListResult& r) {
    s.found.push_back({offset, r.Fmt->Tag, {}, Outcome::NotRecognised});
  };
  cb.OnItem = [&](const bfhost::Item& it) { s.found.back().names.push_back(it.Name); };
  cb.Listed = [&](uint64_t, const ListResult& r) { s.found.back().result = r.Result; };
  cb.Rejected = [&](const bfhost::RejectedCandidate& r) { s.reasons.push_back(r.Why); };
  bfhost::ScanArchives(Module::Linked(), req, cb);
  return s;
}

struct Case {
  const char* why;
  std::vector<u8> file;
  // The archives reported, "TAG@offset:items" each, in order.
  std::vector<std::string> want;
  const char* rejectedFor;  // part of some rejection's reason ("": none asked for)
};

std::string Describe(const Found& f) {
  return f.tag + "@" + std::to_string(f.offset) + ":" + std::to_string(f.names.size());
}

TEST(ScanRules, ChanceBytesArePassedOverAndWritersArchivesFound) {
  const std::vector<u8> t = Text(100);
  const std::vector<Case> cases = {
      // ARC
      {"an ARC archive as ARC writes it is found",
       Concat({t, Arc("A.TXT", 8, 5, 9), Arc("B.TXT", 2, 3, 3), kArcEnd}), {"ARC@100:2"}, ""},
      {"lower-case names (arc on Unix) and bytes behind the NUL (arc 5.21) pass",
       Concat({t, Arc(std::string("t.txt\0TXT", 9), 2, 3, 3), kArcEnd}), {"ARC@100:1"}, ""},

      {"method 15: no ARC or PAK writer uses it",
       Concat({t, Arc("A.TXT", 15, 3, 3), kArcEnd}), {}, "ARC method"},
      {"a name of box-drawing bytes is no DOS name",
       Concat({t, Arc("\xBF" "4", 8, 3, 9), kArcEnd}), {}, "no DOS file name"},
      {"a name with a space or a comma is no DOS name",
       Concat({t, Arc("A B,", 8, 3, 9), kArcEnd}), {}, "no DOS file name"},
      {"a name of nine characters before the dot is no DOS name",
       Concat({t, Arc("ABCDEFGHI.T", 8, 3, 9), kArcEnd}), {}, "no DOS file name"},
      {"a stored member whose sizes differ",
       Concat({t, Arc("A.TXT", 2, 3, 30), kArcEnd}), {}, "stored"},
      {"a walk that ends at xx 00, not at the end mark 1A 00",
       Concat({t, Arc("A.TXT", 8, 3, 9), {0x00, 0x00}, t}), {}, "not the ARC end mark"},
      {"an ARC phantom whose data would cover a BSArc archive does not hide it",
       Concat({t, Arc("A.TXT", 8, 134, 900, 0), Bsa("a.txt", 4), {0}, std::vector<u8>(100, 'f'),
               {0x00, 0x00}}),
       {"BSA@129:1"}, "not the ARC end mark"},
      // BSArc v1
      {"a BSArc archive as BS ARChiver writes it is found",
       Concat({t, Bsa("a.txt", 4), Bsa("docs/b.txt", 2), {0}}), {"BSA@100:2"}, ""},
      {"a lead byte that is not 22 + the name length",
       Concat({t, Bsa("a.txt", 4, 2), {0}}), {}, "lead byte"},
      {"no 00 behind the name",
       Concat({t, Bsa("a.txt", 4, -1, 'x'), {0}}), {}, "00 behind"},
      // HA
      {"an HA archive is found, and ends after the members its header counts",
       Concat({t, HaHead(2), HaMember("A.TXT", 0x22, 4, 9), HaMember("B.TXT", 0x20, 3, 3),
               std::vector<u8>(40, 0), PlainZip("Z.TXT")}),
       {"HA@100:2", "ZIP@205:1"}, ""},
      {"a stored (CPY) member whose sizes differ",
       Concat({t, HaHead(1), HaMember("A.TXT", 0x00, 5, 3)}), {}, "stored"},
      {"a method HA does not have",
       Concat({t, HaHead(1), HaMember("A.TXT", 0x25, 5, 9)}), {}, "HA method"},
      {"a header that counts no member",
       Concat({t, HaHead(0), HaMember("A.TXT", 0x22, 5, 9)}), {}, "no item"},
      {"fewer members than the header counts",
       Concat({t, HaHead(3), HaMember("A.TXT", 0x22, 5, 9)}), {}, "BadArchive after 1"},
      // ZXZip
      {"a ZXZip archive behind its Hobeta header is found",
       Concat({t, ZxzHobeta(58, 1), ZxzEntry("GAME", 9), ZxzEntry("DATA", 5), {0}}),
       {"ZXZ@100:2"}, ""},
      {"\"ZIP\" in text: no Hobeta sector count behind it",
       Concat({t, ZxzHobeta(58, 1, ' '), ZxzEntry("GAME", 9), {0}}), {}, "no Hobeta header"},
      {"entries beyond the sectors the Hobeta header gives",
       Concat({t, ZxzHobeta(20, 1), ZxzEntry("GAME", 250), {0}}), {}, "beyond the sectors"},
      // Quark (a strong signature: judged on its first item)
      {"a Quark archive is found",
       Concat({t, Qrk("A.TXT"), Qrk("DOCS", false)}), {"QRK@100:2"}, ""},
      {"a first entry whose counted name holds a NUL (the name lists as \"-\")",
       Concat({t, Qrk(std::string("-\0\x42\x12", 4))}), {}, "holds a NUL"},
      // RAR and ZIP walks that would read on
      {"a RAR walk ends at its end block; the ZIP behind it is found",
       Concat({t, Rar({"A.TXT", "B.TXT"}, true), std::vector<u8>(60, 0), PlainZip("Z.TXT")}),
       {"RAR@100:2", "ZIP@267:1"}, ""},
      {"a RAR without an end block ends where zeros follow; the RAR behind is found",
       Concat({t, Rar({"A.TXT", "B.TXT"}, false), std::vector<u8>(60, 0), Rar({"C.TXT"}, true)}),
       {"RAR@100:2", "RAR@260:1"}, ""},
      {"a RAR without an end block ends at the marker of the RAR right behind it",
       Concat({t, Rar({"A.TXT", "B.TXT"}, false), Rar({"C.TXT"}, true)}),
       {"RAR@100:2", "RAR@200:1"}, ""},
      {"a ZIP walk ends at its central directory, not at the next archive's entries",
       Concat({t, ZipWithDescriptor("A.TXT"), t, PlainZip("Z.TXT")}),
       {"ZIP@100:1", "ZIP@327:1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int64_t live = bfhost::ThreadLiveBlocks();
    const Scanned s = ScanBytes(c.file);
    std::vector<std::string> got;
    for (const Found& f : s.found) got.push_back(Describe(f));
    EXPECT_EQ(got, c.want);
    if (*c.rejectedFor) {
      bool seen = false;
      for (const std::string& r : s.reasons) seen = seen || r.find(c.rejectedFor) != std::string::npos;
      EXPECT_TRUE(seen) << "reasons: " << ::testing::PrintToString(s.reasons);
    }
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), live);
  }
}

// The RAR and ZIP archives above end cleanly where the rules cut them; one
// that ends in other bytes is damaged.
TEST(ScanRules, ArchivesCutByTheRulesEndCleanlyAtTheirEnd) {
  const std::vector<u8> t = Text(100);
  const Scanned ended = ScanBytes(Concat({t, Rar({"A.TXT"}, true), t, PlainZip("Z.TXT")}));
  ASSERT_EQ(ended.found.size(), 2u);
  EXPECT_EQ(ended.found[0].result, Outcome::NoMoreItems);
  // Zeros to the end of the file are a sector's slack, which ends the RAR
  // whole; zeros with other bytes behind them in the sector do not.
  const Scanned zeros = ScanBytes(Concat({t, Rar({"A.TXT", "B.TXT"}, false), std::vector<u8>(60, 0), t}));
  ASSERT_EQ(zeros.found.size(), 1u);
  EXPECT_EQ(zeros.found[0].names.size(), 2u);
  EXPECT_EQ(zeros.found[0].result, Outcome::BadArchive);
  const Scanned slack = ScanBytes(Concat({t, Rar({"A.TXT", "B.TXT"}, false), std::vector<u8>(60, 0)}));
  ASSERT_EQ(slack.found.size(), 1u);
  EXPECT_EQ(slack.found[0].names.size(), 2u);
  EXPECT_EQ(slack.found[0].result, Outcome::NoMoreItems);
  const Scanned zip = ScanBytes(Concat({t, ZipWithDescriptor("A.TXT"), t, PlainZip("Z.TXT")}));
  ASSERT_EQ(zip.found.size(), 2u);
  EXPECT_EQ(zip.found[0].result, Outcome::NoMoreItems);
}

// Every corpus archive of a format the search finds that lists whole on
// its own is found at its place, with its items, inside random bytes, and
// right behind another archive of its format.
TEST(ScanRules, CorpusArchivesAreFoundInsideRandomBytesAndBehindEachOther) {
  BF_REQUIRE_CORPUS();
  std::mt19937 rng(7);
  auto noise = [&](size_t n) {
    std::vector<u8> b(n);
    for (u8& x : b) x = u8(rng());
    return b;
  };
  size_t tried = 0;
  for (const char* tag : {"ARC", "BSA", "HA", "ZIP", "LHA", "ARJ", "RAR", "CAB", "ACE", "SQZ", "LIM"}) {
    for (const CorpusFile& f : CorpusFiles(tag)) {
      const std::vector<u8> bytes = ReadFileBytes(f.full);
      if (bytes.size() > (512u << 10)) continue;
      bfhost::ListRequest req;
      req.FileName = f.name();
      req.Archive = FileData::FromBytes(bytes);
      std::vector<std::string> alone;
      bfhost::ListCallbacks cb;
      cb.OnItem = [&](const bfhost::Item& it) { alone.push_back(it.Name); };
      const ListResult r = bfhost::ListArchive(Module::Linked(), req, cb);
      // Self-extractors, volumes and damaged files are not placed.
      if (!r.Fmt || r.Fmt->Tag != tag || r.Result != Outcome::NoMoreItems || alone.empty()) continue;
      ++tried;
      SCOPED_TRACE(f.path);
      const std::vector<u8> before = noise(1000 + rng() % 3000);
      const Scanned s = ScanBytes(Concat({before, bytes, noise(2000)}));
      bool found = false;
      for (const Found& x : s.found)
        found = found || (x.offset == before.size() && x.tag == tag &&
                          std::vector<std::string>(x.names.begin(),
                                                   x.names.begin() + long(std::min(x.names.size(), alone.size()))) == alone);
      EXPECT_TRUE(found) << "inside random bytes";
      const Scanned twice = ScanBytes(Concat({before, bytes, bytes}));
      size_t whole = 0;
      for (const Found& x : twice.found)
        if (x.tag == tag && x.names.size() >= alone.size() &&
            std::vector<std::string>(x.names.begin(), x.names.begin() + long(alone.size())) == alone &&
            (x.offset == before.size() || x.offset == before.size() + bytes.size()))
          ++whole;
      EXPECT_EQ(whole, 2u) << "behind itself";
    }
  }
  EXPECT_GT(tried, 100u);
}

}  // namespace
}  // namespace bftest
