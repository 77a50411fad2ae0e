// The zeros that fill the rest of a disk's sector behind an archive: for a
// format that ends with the file, they end the archive whole; a cut they
// pad, other bytes and a missing end mark stay damage.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/memory.h"
#include "host/scan.h"
#include "tests/support/scanned.h"
#include "tests/support/corpus.h"
#include "tests/support/layout.h"

namespace bftest {
namespace {

using bfhost::FileData;
using bfhost::ListResult;
using bfhost::Module;
using bfhost::Outcome;

std::vector<u8> Text(size_t n) {  // bytes that hold no signature
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = u8('a' + (i * 7) % 26);
  return b;
}

std::vector<u8> Raw(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<u8> Fixed(const std::string& tag) {  // tests/data/scan/TAG.bin
  std::ifstream in(std::string(BASEFMT_TEST_DATA) + "/scan/" + tag + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Quark: 37 04 10 00 and 4 bytes, then per entry 3 bytes, the name length,
// the name, attr u16, time u32, unpacked u32, packed u32, 3 bytes, data.
std::vector<u8> Qrk(const std::vector<std::pair<std::string, std::string>>& members) {
  Layout l;
  l.Text(std::string("7\x04\x10\x00", 4)).Zeros(4);
  for (const auto& [name, data] : members) {
    l.Zeros(3).U8(u32(name.size())).Text(name).U16(0x20).U32(0x1C8F6000);
    l.U32(u32(data.size())).U32(u32(data.size())).Zeros(3).Text(data);
  }
  return l;
}

// An archive in a file of its own: its items with the positions its walk gave.
struct Placed {
  std::string label, tag;
  std::vector<u8> bytes;
  u32 at = 0;  // where the search finds it in `bytes`
  std::vector<bfhost::Item> items;
  Outcome result = Outcome::NotRecognised;
  // The reader ends at zero filling by end tests of its own (ZXZip: a
  // first byte below 0x20, no sectors), so bytes behind it are its affair.
  bool ownEndTests = false;
};

Placed Place(std::string label, const std::string& tag, std::vector<u8> bytes, u32 at = 0) {
  Placed p{std::move(label), tag, std::move(bytes), at, {}, Outcome::NotRecognised, tag == "ZXZ"};
  bfhost::ListRequest req;
  req.FileName = "alone.bin";
  req.Archive = FileData::FromBytes(p.bytes);
  req.Only = Module::Linked().find(tag);
  req.Offset = at;
  bfhost::ListCallbacks cb;
  cb.OnItem = [&](const bfhost::Item& it) { p.items.push_back(it); };
  p.result = bfhost::ListArchive(Module::Linked(), req, cb).Result;
  return p;
}

std::vector<Key> Keys(const std::vector<bfhost::Item>& items) {
  std::vector<Key> k;
  for (const auto& it : items) k.push_back({it.Name, it.Size, it.Packed, it.DateTime});
  return k;
}

std::vector<u8> ZerosTo(size_t from, size_t boundary) {  // up to the next boundary past `from`
  return std::vector<u8>((from / boundary + 1) * boundary - from, 0);
}

enum class Want { Whole, NotWhole };

struct Row {
  std::string why;
  std::vector<u8> archive;  // the archive's bytes as copied
  std::vector<u8> behind;   // what follows them
  bool zipBehind;           // then a ZIP
  Want want;
};

const std::vector<u8> kPre = Text(512);  // a sector of other bytes before the archive

void Check(const Placed& a, const Row& row) {
  SCOPED_TRACE(a.label + ": " + row.why);
  const int64_t live = bfhost::ThreadLiveBlocks();
  static const Placed zip = Place("ZIP", "ZIP", Fixed("ZIP"));
  std::vector<u8> file = Concat({kPre, row.archive, row.behind});
  const size_t zipAt = file.size();
  if (row.zipBehind) file = Concat({file, zip.bytes});
  const auto got = Scan(file);
  const Listing* first = nullptr;
  for (const Listing& l : got)
    if (l.offset == kPre.size() + a.at && l.tag == a.tag) first = &l;
  if (row.want == Want::Whole) {
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->items, Keys(a.items));
    EXPECT_EQ(first->result, Outcome::NoMoreItems);
  } else if (first) {
    EXPECT_EQ(first->result, Outcome::BadArchive) << "reported, but not as whole";
  }
  if (row.zipBehind) {
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().offset, zipAt) << "the archive behind the zeros is found";
    EXPECT_EQ(got.back().tag, "ZIP");
    EXPECT_EQ(got.back().items, Keys(zip.items));
    EXPECT_EQ(got.back().result, Outcome::NoMoreItems);
  }
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), live);
}

// An archive copied to a disk or CD image is followed by the zeros that
// fill the rest of its sector and cluster. For the formats that end with
// the file (no end mark, count or directory), a walk that reads those zeros
// as a header right where its last item's data ended is the archive's end:
// whole, and the archive behind the zeros is found as well. A cut that the
// zeros pad (an item's data running into them), other bytes before the
// boundary, and a format's own end mark that is missing stay damage.
TEST(ScanSlack, ZerosToTheSectorsEndEndAnArchiveThatEndsWithTheFile) {
  std::vector<Placed> ends;
  // (CDDIR catalogues are left out: their reader lists zeros as nameless
  // entries, which end the archive where they begin.)
  for (const char* tag : {"ACE", "HAP", "UFA", "ZXZ"})
    ends.push_back(Place(std::string(tag) + " fixture", tag, Fixed(tag)));
  ends.push_back(Place("CHZ fixture (behind a stub)", "CHZ", Fixed("CHZ"), 4));
  ends.push_back(Place("QRK", "QRK", Qrk({{"A.TXT", "aaa"}, {"B.TXT", "bbbb"}})));
  if (!CorpusDir().empty())
    for (const char* tag : {"ACE", "RAR"}) {
      size_t n = 0;
      for (const CorpusFile& f : CorpusFiles(tag)) {
        Placed p = Place(f.path, tag, ReadFileBytes(f.full));
        // Archives that list whole alone and end with their last item's
        // data (no end block), on a byte other than 0.
        if (p.bytes.size() > (256u << 10) || p.result != Outcome::NoMoreItems ||
            p.items.empty() || p.items.back().Pos != p.bytes.size() || p.bytes.back() == 0)
          continue;
        ends.push_back(std::move(p));
        if (++n == 6) break;
      }
      EXPECT_GT(n, 0u) << tag << ": no corpus archive of the kind";
    }
  for (const Placed& a : ends) {
    ASSERT_EQ(a.result, Outcome::NoMoreItems) << a.label;
    const std::vector<u8>& b = a.bytes;
    const size_t end = kPre.size() + b.size();
    std::vector<Row> rows = {
        {"zeros to the next 512-byte boundary (a FAT sector), then a ZIP: both whole", b,
         ZerosTo(end, 512), true, Want::Whole},
        {"zeros to the next 2048-byte boundary (an ISO sector), then a ZIP: both whole", b,
         ZerosTo(end, 2048), true, Want::Whole},
        {"zeros to the next 4096-byte boundary (a cluster), then a ZIP: both whole", b,
         ZerosTo(end, 4096), true, Want::Whole},
        {"a few zeros, then the end of the file: whole", b, std::vector<u8>(5, 0), false,
         Want::Whole},
        {"nothing behind it: whole, as ever", b, {}, false, Want::Whole},
        {"a few bytes other than 0, then zeros to the boundary: damaged, as before", b,
         Concat({Raw("\x01\x02\x7F"), ZerosTo(end + 3, 512)}), true, Want::NotWhole},
        {"zeros that stop before the boundary (stale bytes in the sector): damaged", b,
         Concat({std::vector<u8>(7, 0), Raw("stale"), ZerosTo(end + 12, 512)}), true,
         Want::NotWhole},
    };
    if (a.ownEndTests) rows.resize(rows.size() - 2);
    // Cut one byte short of the last data: that item's data runs into the
    // zeros, which a whole archive's never does.
    for (size_t k = a.items.size(); k-- > 0;) {
      const bfhost::Item& it = a.items[k];
      if (it.Packed == 0 || it.Pos > b.size()) continue;
      const std::vector<u8> cut(b.begin(), b.begin() + long(it.Pos - 1));
      rows.push_back({"cut inside item " + std::to_string(k + 1) +
                          "'s data, zeros to the boundary: damaged",
                      cut, ZerosTo(kPre.size() + cut.size(), 512), true, Want::NotWhole});
      break;
    }
    for (const Row& row : rows) Check(a, row);
  }
}

// Data that ends in a zero byte cannot be told from data cut and padded
// with zeros: such an archive stays damaged, as before (the RAR fixture's
// last member ends with 00).
TEST(ScanSlack, DataEndingInAZeroStaysDamaged) {
  const Placed rar = Place("RAR fixture", "RAR", Fixed("RAR"));
  ASSERT_EQ(rar.result, Outcome::NoMoreItems);
  ASSERT_EQ(rar.bytes.back(), 0);
  Check(rar, {"its last data byte is 0", rar.bytes, ZerosTo(kPre.size() + rar.bytes.size(), 512),
              true, Want::NotWhole});
}

// Formats with an end of their own (a mark, a count, a directory) are
// whole at it, zeros behind or not; without the mark, zeros are no end.
TEST(ScanSlack, FormatsWithAnEndMarkAreLeftToIt) {
  for (const char* tag : {"ARC", "ARJ", "LHA", "ZIP", "SQZ", "LIM", "HA", "CAB"}) {
    const Placed a = Place(std::string(tag) + " fixture", tag, Fixed(tag));
    ASSERT_EQ(a.result, Outcome::NoMoreItems) << a.label;
    Check(a, {"its end, then zeros to the boundary, then a ZIP: both whole, as before", a.bytes,
              ZerosTo(kPre.size() + a.bytes.size(), 512), true, Want::Whole});
  }
  // End marks that are not a zero byte, cut off behind the last item.
  for (const char* tag : {"ARC", "ARJ"}) {
    const Placed a = Place(std::string(tag) + " fixture", tag, Fixed(tag));
    ASSERT_FALSE(a.items.empty());
    const std::vector<u8> cut(a.bytes.begin(), a.bytes.begin() + long(a.items.back().Pos));
    Check(a, {"its end mark missing, zeros to the boundary: damaged", cut,
              ZerosTo(kPre.size() + cut.size(), 512), true, Want::NotWhole});
  }
}

}  // namespace
}  // namespace bftest
