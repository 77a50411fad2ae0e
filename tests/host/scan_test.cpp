// Finding archives inside other files: one pass for the signatures, the
// reader's Detect at the start they imply, and every archive once.
#include "host/scan.h"

#include <gtest/gtest.h>

#include <set>

#include "host/memory.h"
#include "tests/support/archives.h"

namespace bftest {
namespace {

using bfhost::FileData;
using bfhost::Module;
using bfhost::Outcome;

struct Found {
  uint64_t offset;
  std::string tag;
  uint64_t items;
  Outcome result;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.offset << ", " << f.tag << ", " << f.items << ", "
            << int(f.result) << "}";
}

std::vector<u8> Junk(size_t n, u8 seed) {  // bytes that hold no signature
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = u8('a' + (i * 7 + seed) % 26);
  return b;
}

const std::vector<Member> kTwo = {{"ONE.TXT", Bytes("first")}, {"TWO.TXT", Bytes("second!")}};

std::vector<u8> Image() {  // a disk image: archives at sector offsets, zeros between
  std::vector<u8> img(40000, 0);
  const auto put = [&](size_t at, const std::vector<u8>& b) {
    std::copy(b.begin(), b.end(), img.begin() + long(at));
  };
  // A HAP stored inside the Quark: found with it, not again.
  put(4096, QrkArchive({{"INNER.HAP", HapArchive({{"DEEP.TXT", Bytes("deep")}})},
                        {"NOTE.TXT", Bytes("note")}}));
  put(16384, HapArchive({{"HELLO.TXT", Bytes("hello")}}));
  const auto ufa = UfaArchive(kTwo);  // ends with the image: its walk ends cleanly
  img.resize(32768);
  img.insert(img.end(), ufa.begin(), ufa.end());
  return img;
}

// A HAP whose one member claims 1 MiB of data: its walk steps past the end
// of the file, which ends it as damaged.
std::vector<u8> HapRunningOffTheEnd() {
  std::vector<u8> b = HapArchive({{"BIG.DAT", Bytes("x")}});
  const u32 packed = 1u << 20;  // the packed size field, 19 bytes in
  for (int i = 0; i < 4; ++i) b[size_t(19 + i)] = u8(packed >> (8 * i));
  return b;
}

struct Case {
  const char* why;
  std::vector<u8> file;
  std::vector<Found> found;
};

const Case kCases[] = {
    {"an archive at offset 0 is found by the probe every reader takes",
     QrkArchive(kTwo),
     {{0, "QRK", 2, Outcome::NoMoreItems}}},
    {"a Quark glued behind a loader",
     Concat({Bytes("MZ"), Junk(3000, 1), QrkArchive(kTwo)}),
     {{3002, "QRK", 2, Outcome::NoMoreItems}}},
    {"a UFA behind a loader: a weak signature, kept since its walk ends cleanly",
     Concat({Junk(777, 2), UfaArchive(kTwo)}),
     {{777, "UFA", 2, Outcome::NoMoreItems}}},
    // Until the scan knew the zeros that fill a disk's sectors behind an
    // archive, the Quark's and the HAP's walks read them as a header and
    // were reported damaged (each reader alone ends whole only at the end
    // of the file); they are whole, the zeros their sectors' slack.
    {"a disk image: each archive once, the HAP inside the Quark not again; walks that run "
     "into the zeros of the sector behind an archive end it whole",
     Image(),
     {{4096, "QRK", 2, Outcome::NoMoreItems},
      {16384, "HAP", 1, Outcome::NoMoreItems},
      {32768, "UFA", 2, Outcome::NoMoreItems}}},
    {"stale bytes in the sector behind an archive are no slack: damaged",
     [] {
       auto img = Image();
       img[16384 + HapArchive({{"HELLO.TXT", Bytes("hello")}}).size() + 3] = 'x';
       return img;
     }(),
     {{4096, "QRK", 2, Outcome::NoMoreItems},
      {16384, "HAP", 1, Outcome::BadArchive},
      {32768, "UFA", 2, Outcome::NoMoreItems}}},
    {"the letters UFA in a text: Detect says yes, but the walk finds no archive",
     Bytes("Our BBS has the UFA archiver and many more, see the list at the end.\n"),
     {}},
    {"a signature too near the start for its archive (ZXZ's sits 8 bytes in)",
     Bytes("xZIPxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
     {}},
    {"a HAP whose first item's data runs past the end of the file is not reported, and "
     "does not hide the archives behind it",
     Concat({Junk(300, 4), HapRunningOffTheEnd(), Junk(2000, 5), QrkArchive(kTwo)}),
     {{2351, "QRK", 2, Outcome::NoMoreItems}}},
    {"an empty file", {}, {}},
};

TEST(Scan, FindsEachArchiveOnce) {
  const Module& m = Module::Linked();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const int64_t live = bfhost::ThreadLiveBlocks();
    bfhost::ScanRequest req;
    req.FileName = "image.bin";
    req.Archive = FileData::FromBytes(c.file);
    std::vector<Found> heard;
    uint64_t items = 0;
    bfhost::ScanCallbacks cb;
    cb.Found = [&](uint64_t offset, const bfhost::ListResult& r) {
      heard.push_back({offset, r.Fmt->Tag, 0, Outcome::NotRecognised});
    };
    cb.OnItem = [&](const bfhost::Item&) { ++items; };
    cb.Listed = [&](uint64_t offset, const bfhost::ListResult& r) {
      ASSERT_FALSE(heard.empty());
      EXPECT_EQ(heard.back().offset, offset);
      heard.back().items = r.Items;
      heard.back().result = r.Result;
    };
    const bfhost::ScanReport rep = bfhost::ScanArchives(m, req, cb);
    std::vector<Found> got;
    uint64_t total = 0;
    for (const auto& a : rep.Archives) {
      got.push_back({a.Offset, a.Result.Fmt->Tag, a.Result.Items, a.Result.Result});
      total += a.Result.Items;
    }
    EXPECT_EQ(got, c.found);
    EXPECT_EQ(heard, c.found) << "the callbacks tell the same";
    EXPECT_EQ(items, total) << "every item of the archives reported reached OnItem";
    EXPECT_LE(rep.BytesSearched, c.file.size()) << "no byte is searched twice";
    EXPECT_EQ(bfhost::ThreadLiveBlocks(), live);
  }
}

TEST(Scan, SearchStepsOverTheArchivesItFound) {
  // A Quark whose only member is 100 KiB of bytes full of HAP signatures:
  // none of them is asked, and the search does not look at those bytes.
  std::vector<u8> body;
  for (int i = 0; i < 10000; ++i) {
    const auto sig = Bytes("\x91" "3HF      ");
    body.insert(body.end(), sig.begin(), sig.end());
  }
  const auto file = Concat({Junk(500, 3), QrkArchive({{"SIGS.BIN", body}})});
  bfhost::ScanRequest req;
  req.FileName = "x";
  req.Archive = FileData::FromBytes(file);
  const auto rep = bfhost::ScanArchives(Module::Linked(), req);
  ASSERT_EQ(rep.Archives.size(), 1u);
  EXPECT_EQ(rep.Archives[0].Offset, 500u);
  EXPECT_EQ(rep.Candidates, 2u) << "the probe at 0 and the Quark";
  EXPECT_LT(rep.BytesSearched, 1000u);
}

TEST(Scan, OnlyOneFormatWhenAsked) {
  const auto file = Concat({Junk(100, 4), QrkArchive(kTwo), Junk(100, 5), HapArchive(kTwo)});
  bfhost::ScanRequest req;
  req.FileName = "x";
  req.Archive = FileData::FromBytes(file);
  req.Only = Module::Linked().find("HAP");
  const auto rep = bfhost::ScanArchives(Module::Linked(), req);
  ASSERT_EQ(rep.Archives.size(), 1u);
  EXPECT_EQ(rep.Archives[0].Result.Fmt->Tag, "HAP");
}

TEST(Scan, SignaturesNameRegisteredFormatsAndLeaveOutTheUnscannable) {
  const Module& m = Module::Linked();
  std::set<std::string> scanned, unscannable;
  for (const auto& s : bfhost::ScanSignatures()) {
    SCOPED_TRACE(s.Tag);
    EXPECT_NE(m.find(s.Tag), nullptr);
    EXPECT_EQ(s.Bytes.size(), s.Mask.size());
    scanned.insert(s.Tag);
  }
  for (const auto& u : bfhost::UnscannableFormats()) unscannable.insert(u.Tag);
  for (const auto& f : m.formats()) {
    SCOPED_TRACE(f.Tag);
    EXPECT_TRUE(scanned.count(f.Tag) || unscannable.count(f.Tag))
        << "every format either takes part or says why not";
  }
  for (const char* tag : {"AIN", "SWG", "HPK", "INS", "ZOO"}) {
    EXPECT_FALSE(scanned.count(tag)) << tag;
  }
}

}  // namespace
}  // namespace bftest
