// The byte search of scan: Hyperscan and the portable loop find the same
// matches as a byte-by-byte comparison, and whole scans made with either
// (and with or without the quick look at ARC headers) report the same.
#include "host/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "host/scan.h"
#include "host/scan_rules.h"
#include "tests/support/corpus.h"

namespace bftest {
namespace {

using bfhost::FileData;
using bfhost::HoleList;
using bfhost::Module;
using bfhost::SearchEngine;
using bfhost::SignatureMatch;

// The position in this list is what SignatureMatch::Index counts in, so the engines and the byte
// loop must be given the signatures in this one order. The pointers refer into what
// ScanSignatures() returns and are kept for as long as the engines live.
std::vector<const bfhost::ScanSignature*> AllSignatures() {
  std::vector<const bfhost::ScanSignature*> all;
  for (const auto& s : bfhost::ScanSignatures()) all.push_back(&s);
  return all;
}

// Every start, every signature, every byte compared.
std::vector<SignatureMatch> ByteByByte(const std::vector<u8>& d, uint64_t from = 0,
                                       uint64_t to = UINT64_MAX) {
  const auto sigs = AllSignatures();
  std::vector<SignatureMatch> out;
  // Starts ascend, and at one start the signatures go by index. The tests compare whole sequences,
  // so an engine that finds the right matches in another order fails too.
  for (uint64_t start = from; start < d.size() && start < to; ++start)
    for (u32 k = 0; k < sigs.size(); ++k) {
      const auto& s = *sigs[k];
      // A match is named by where the archive would start, not by where its signature lies. A
      // signature with At 7 that stands at file offset 3 would need a start of -4, so this loop
      // never forms it.
      const uint64_t q = start + s.At;
      if (q + s.Bytes.size() > d.size()) continue;
      bool all = true;
      // In the mask 'x' wants the very byte, '<' wants a byte strictly below the one given, and
      // any other letter takes what is there. Even a wildcard must lie within the file, as the
      // length check above has seen to.
      for (size_t i = 0; i < s.Bytes.size() && all; ++i)
        all = s.Mask[i] == 'x' ? d[q + i] == u8(s.Bytes[i])
              : s.Mask[i] == '<' ? d[q + i] < u8(s.Bytes[i])
                                 : true;
      // Some signatures carry a further test, which sees the bytes from the archive's start to the
      // end of the file and not just those of the signature.
      if (all && (!s.Starts || s.Starts(d.data() + start, d.size() - start)))
        out.push_back({start, k});
    }
  return out;
}

// Matches are compared by tag instead of index so that a failure prints readable names. Two
// signatures with the same tag at the same start look alike here.
struct Listed {
  uint64_t start;
  std::string tag;
  bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.tag << "@" << l.start;
}

std::vector<Listed> Named(const std::vector<SignatureMatch>& ms) {
  const auto sigs = AllSignatures();
  std::vector<Listed> out;
  for (const auto& m : ms) out.push_back({m.Start, sigs[m.Index]->Tag});
  return out;
}

// The engines this machine has, each made once.
std::vector<std::shared_ptr<const bfhost::SignatureSearch>> Engines() {
  // Built on the first call and shared by the tests after it. Where Hyperscan can't be used the
  // list holds just the portable loop, and the comparisons still run against the byte loop.
  static const auto made = [] {
    std::vector<std::shared_ptr<const bfhost::SignatureSearch>> e;
    e.push_back(bfhost::MakeSignatureSearch(AllSignatures(), SearchEngine::Portable));
    if (bfhost::HyperscanUsable())
      e.push_back(bfhost::MakeSignatureSearch(AllSignatures(), SearchEngine::Hyperscan));
    return e;
  }();
  return made;
}

std::vector<u8> Random(size_t n, u32 seed) {
  // The seed fixes the bytes: mt19937 gives the same sequence in every run, so a failing input can
  // be made again.
  std::mt19937 rng(seed);
  std::vector<u8> b(n);
  for (auto& x : b) x = u8(rng());
  return b;
}

std::vector<u8> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }
template <size_t N>
std::vector<u8> Lit(const char (&s)[N]) {  // the bytes of a literal, NULs included
  // N counts the literal's closing NUL, which is left out; NULs inside the literal stay, where a
  // plain C string would end at the first.
  return {s, s + N - 1};
}

// Overwrites in place and never grows the vector: the caller must leave s.size() bytes from `at`
// on.
void Put(std::vector<u8>& d, size_t at, const std::string& s) {
  std::copy(s.begin(), s.end(), d.begin() + long(at));
}

// Each signature's bytes with its wildcards and ranges filled from `fill`.
std::string Filled(const bfhost::ScanSignature& s, u8 fill) {
  std::string b = s.Bytes;
  // A '<' byte is brought below its bound by the remainder: with fill 0x41 at i = 1 and a bound of
  // 20, 66 % 20 gives 6. The bound must not be 0. The signature's own further test is not looked
  // at, so filled bytes need not make a match.
  for (size_t i = 0; i < b.size(); ++i)
    if (s.Mask[i] == '?') b[i] = char(fill + i);
    else if (s.Mask[i] == '<') b[i] = char(u8(fill + i) % u8(s.Bytes[i]));
  return b;
}

struct Case {
  const char* why;
  std::vector<u8> bytes;
  HoleList holes;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto sigs = AllSignatures();
  {
    auto d = Random(1 << 20, 1);
    std::mt19937 rng(2);
    for (int i = 0; i < 400; ++i) {
      const auto& s = *sigs[rng() % sigs.size()];
      // The last offset drawn is 17 bytes before the end, which leaves room for the signature.
      // Later ones may overwrite earlier ones; that does no harm, since the expected matches are
      // read from the finished bytes and not from a list of what was planted.
      Put(d, rng() % (d.size() - 16), Filled(s, u8(rng())));
    }
    cases.push_back({"random bytes with signatures planted at random offsets", d, {}});
  }
  for (const auto* s : sigs) {
    // For a signature with At 0 this is the same input as the next case; for the others the start
    // would lie before the file.
    std::vector<u8> at0(64, 'q');
    Put(at0, 0, Filled(*s, 0x41));
    cases.push_back({"a signature's bytes at offset 0 (behind the start: no match there)", at0, {}});
    std::vector<u8> start(64, 'q');
    Put(start, s->At, Filled(*s, 0x41));
    cases.push_back({"an archive at offset 0", start, {}});
    std::vector<u8> end(64, 'q');
    const std::string b = Filled(*s, 0x30);
    Put(end, end.size() - b.size(), b);
    cases.push_back({"a signature in the very last bytes", end, {}});
    // One byte less, and the signature no longer fits, even if its last byte is a wildcard.
    std::vector<u8> cut(end.begin(), end.end() - 1);
    cases.push_back({"a signature cut by the end of the file", cut, {}});
  }
  cases.push_back({"overlapping signatures and marks inside others",
                   Lit("xx\x1AHP%\x1AST%HAHAHAUC2\x1A" "Rar!\x1A\x07\x00PKPK\x03\x04"
                       "LM\x1A\x08\x00ZIPZIPZIPZIP**ACE**ACE**SChFSChD"),
                   {}});
  cases.push_back({"LHArc's wildcards: any method letters, NULs and controls among them",
                   Lit("ab-lh5-cd-lz4-ef-l\xFF\x00-gh-l\x00\x00-ij-lhd-"), {}});
  cases.push_back({"BSA's leading wildcard, a NUL too",
                   Lit("\x00\x00\xAE\x01\x00\xAE\xFF\x00\xAE\x00\xAE"), {}});
  cases.push_back({"ARJ's header id: an end header (size 0), a main header, one too large, one cut",
                   Lit("\x60\xEA\x00\x00zz\x60\xEA\x10\x00zz\x60\xEA\xFF\xFFzz\x60\xEA"),
                   {}});
  {
    std::string arcs;
    for (u8 method : {0, 1, 2, 8, 19, 20, 0xFF}) {
      // The 29 bytes hold the mark at 0, the method at 1, a 13-byte name from 2, the packed size
      // at 15 to 18 and the unpacked size at 25 to 28, low byte first. What isn't set here stays
      // zero.
      std::string h(29, '\0');
      h[0] = '\x1A';
      h[1] = char(method);
      h.replace(2, 5, "A.TXT");
      arcs += h + "zz";
    }
    // One header is changed step by step from here on, so each variant keeps what the earlier ones
    // wrote and the next did not replace.
    std::string h(29, '\0');
    h[0] = '\x1A';
    h[1] = 2;
    // The literal is split because B is a hex digit: unsplit, the escape would swallow it.
    h.replace(2, 3, "A\x01" "B");
    arcs += h;  // a control byte in the name
    h.replace(2, 3, std::string("A\0B", 3));
    arcs += h;  // a one-byte name
    // The name now fills its 13 bytes with no NUL to end it. Byte 18 is the top byte of the packed
    // size, so 0x80 there makes it 0x80000000.
    h.replace(2, 13, "ABCDEFGHIJKLM");
    h[18] = char(0x80);  // a packed size of 2 GiB or more
    arcs += h;
    cases.push_back({"ARC headers of every kind Detect takes or refuses", ToBytes(arcs), {}});
  }
  {
    // Islands of data in a sparse file, signatures at their edges whose
    // zeros (and wildcards) fall in the holes.
    std::vector<u8> d(3 << 20, 0);
    // Each hole is a begin and an end, the end not included. Data is left at 1 MiB for 4096 bytes
    // and at 2 MiB for 16 bytes.
    HoleList holes = {{0, 1 << 20}, {(1 << 20) + 4096, 2 << 20}, {(2 << 20) + 16, 3 << 20}};
    Put(d, 1 << 20, std::string("\xAE" "ZIP", 4));                       // BSA from the hole
    Put(d, (1 << 20) + 4096 - 4, "LM\x1A\x08");                          // LIM ends in the hole
    Put(d, (1 << 20) + 100, std::string("Rar!\x1A\x07", 6));             // its NUL is data
    Put(d, (2 << 20), std::string("7\x04\x10", 3));                      // QRK's NUL
    Put(d, (2 << 20) + 16 - 6, std::string("Rar!\x1A\x07", 6));          // ends in the hole
    cases.push_back({"a sparse file: matches that reach into its holes", d, holes});
    // The byte loop knows nothing of holes, so both cases expect the same list: holes may save
    // reading but must not change a match.
    cases.push_back({"the same bytes without holes", d, {}});
  }
  {
    std::vector<u8> d;
    // The runs are 24 to 40 zeros long, which puts the AE bytes at 24, 51, 79, 108 and so on.
    // Modulo 8 these are 0, 3, 7, 4, and the remainder 5 first comes at k = 13 (offset 453), so
    // fewer runs could miss a place.
    for (int k = 0; k < 17; ++k) {
      d.insert(d.end(), size_t(24 + k), 0);
      d.push_back(0xAE);
      d.push_back('q');
    }
    cases.push_back({"runs of zeros ending at every place of a word, BSA's 00 AE behind", d, {}});
  }
  cases.push_back({"an empty file", {}, {}});
  cases.push_back({"one byte, ARC's mark", Lit("\x1A"), {}});
  return cases;
}

TEST(SearchEngines, FindTheSameMatchesAsByteByByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.why);
    const auto want = Named(ByteByByte(c.bytes));
    for (const auto& e : Engines()) {
      SCOPED_TRACE(bfhost::SearchEngineName(e->Engine()));
      EXPECT_EQ(Named(e->FindAll(c.bytes.data(), c.bytes.size(), c.holes)), want);
    }
  }
}

TEST(SearchEngines, GiveOnlyTheStartsInTheirRange) {
  // Relies on the random bytes being the first case: the ranges below are cut for its size of 1
  // MiB.
  const auto d = Cases().front().bytes;
  struct Range {
    uint64_t from, to;
  };
  // The end is exclusive and bounds the starts alone: a signature that starts inside may reach
  // past it. The last range holds just the final three starts.
  for (const Range r : {Range{0, 1}, Range{1, 100}, Range{999, 70000}, Range{5, 1 << 20},
                        Range{(1 << 20) - 3, UINT64_MAX}}) {
    SCOPED_TRACE(r.from);
    const auto want = Named(ByteByByte(d, r.from, r.to));
    for (const auto& e : Engines()) {
      SCOPED_TRACE(bfhost::SearchEngineName(e->Engine()));
      EXPECT_EQ(Named(e->FindAll(d.data(), d.size(), {}, r.from, r.to)), want);
    }
  }
}

// The answer that skips: every match makes the next `jump` bytes unwanted,
// as an archive found there would.
struct Skipping {
  uint64_t jump;
  std::vector<SignatureMatch> heard;
  // Static, with the object passed as a plain pointer, because Find takes a function and a
  // context. The value returned is the first start still wanted.
  static uint64_t On(void* self, const SignatureMatch& m) {
    auto& s = *static_cast<Skipping*>(self);
    s.heard.push_back(m);
    return m.Start + s.jump;
  }
};

TEST(SearchEngines, StepOverWhatTheCallerNoLongerWants) {
  const auto d = Cases().front().bytes;
  for (const uint64_t jump : {uint64_t(1), uint64_t(3), uint64_t(5000), uint64_t(300000)}) {
    SCOPED_TRACE(jump);
    std::vector<SignatureMatch> want;
    uint64_t next = 0;
    for (const auto& m : ByteByByte(d))
      if (m.Start >= next) {
        want.push_back(m);
        next = m.Start + jump;
      }
    for (const auto& e : Engines()) {
      SCOPED_TRACE(bfhost::SearchEngineName(e->Engine()));
      Skipping s{jump, {}};
      const uint64_t searched = e->Find(d.data(), d.size(), {}, 0, UINT64_MAX, &Skipping::On, &s);
      EXPECT_EQ(Named(s.heard), Named(want));
      EXPECT_LE(searched, d.size());
      // Some 400 signatures in 1 MiB lie about 2,600 bytes apart, so after each jump the next
      // match is near and a few jumps cover the file.
      if (jump == 300000) EXPECT_LT(searched, d.size() / 2) << "the skipped bytes are not read";
    }
  }
}

TEST(SearchEngines, FindTheSameMatchesInEveryCorpusFile) {
  BF_REQUIRE_CORPUS();
  size_t files = 0, matches = 0;
  for (const auto& f : CorpusFiles()) {
    const Bytes d = ReadFileBytes(f.full);
    const auto want = Named(ByteByByte(d));
    matches += want.size();
    ++files;
    for (const auto& e : Engines()) {
      SCOPED_TRACE(f.path + " " + bfhost::SearchEngineName(e->Engine()));
      ASSERT_EQ(Named(e->FindAll(d.data(), d.size())), want);
    }
  }
  // Without these two checks an empty corpus, or one with no matches, would pass unnoticed.
  EXPECT_GT(files, 100u);
  EXPECT_GT(matches, files) << "the corpus holds signatures to find";
}

// What a whole scan reports: the archives and every rejected candidate.
struct Heard {
  // Rejections are written while the scan runs and the archives found after it, so the lines are
  // in order within each kind but don't show how the two interleave.
  std::vector<std::string> lines;
  uint64_t candidates = 0;
};

Heard ScanWith(const std::vector<u8>& bytes, std::optional<SearchEngine> engine, bool quick) {
  bfhost::ScanRequest req;
  req.FileName = "image.bin";
  req.Archive = FileData::FromBytes(bytes);
  req.Engine = engine;
  req.QuickLook = quick;
  Heard h;
  bfhost::ScanCallbacks cb;
  cb.Rejected = [&](const bfhost::RejectedCandidate& c) {
    h.lines.push_back("rejected " + c.Fmt->Tag + " at " + std::to_string(c.Offset) + ": " + c.Why);
  };
  const auto rep = bfhost::ScanArchives(Module::Linked(), req, cb);
  for (const auto& a : rep.Archives)
    h.lines.push_back("found " + a.Result.Fmt->Tag + " at " + std::to_string(a.Offset) + ", " +
                      std::to_string(a.Result.Items) + " items, ends at " + std::to_string(a.End));
  h.candidates = rep.Candidates;
  return h;
}

// A file that can't be opened gives an empty vector here, not an error.
std::vector<u8> ScanFixture(const std::string& tag) {
  std::ifstream in(std::string(BASEFMT_TEST_DATA) + "/scan/" + tag + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Random bytes full of ARC headers of every sort: real ones, ones with
// their fields changed, and the many 1A bytes of chance.
std::vector<u8> ArcField(u32 seed) {
  std::mt19937 rng(seed);
  auto d = Random(2 << 20, seed);
  const auto real = ScanFixture("ARC");
  for (int i = 0; i < 3000; ++i) {
    const size_t at = rng() % (d.size() - 64);
    std::string h(29, '\0');
    h[0] = '\x1A';
    h[1] = char(rng() % 4 == 0 ? rng() % 20 : 2);
    // The limit is drawn anew for each byte, so letters thin out along the name and may have NULs
    // between them. The last byte is always NUL, as the draw never exceeds 12.
    for (int k = 0; k < 13; ++k) h[size_t(2 + k)] = char(k < int(rng() % 13) ? 'A' + rng() % 26 : 0);
    // A third of the sizes are small enough for a walk to stay in the file; the others reach up to
    // 2 GiB and mostly lead out of it.
    const u32 packed = rng() % 3 == 0 ? rng() % 5000 : rng() & 0x7FFFFFFF;
    const u32 size = rng() % 3 == 0 ? packed * (1 + rng() % 3) : rng();
    const u32 date = rng() % 2 ? 0x1C8F6000 : rng();
    for (int k = 0; k < 4; ++k) {
      h[size_t(15 + k)] = char(packed >> (8 * k));
      h[size_t(25 + k)] = char(size >> (8 * k));
    }
    // The high half of the date goes first, each half low byte first: 0x1C8F6000 is stored as 8F
    // 1C 00 60.
    h[19] = char(date >> 16);
    h[20] = char(date >> 24);
    h[21] = char(date);
    h[22] = char(date >> 8);
    if (rng() % 10 == 0) h[1] = 0;
    Put(d, at, h);
  }
  // Copied last, so that no made-up header can damage them, though two copies may still overlap.
  for (int i = 0; i < 20; ++i) std::copy(real.begin(), real.end(), d.begin() + long(rng() % (d.size() - real.size())));
  return d;
}

std::vector<std::pair<std::string, std::vector<u8>>> ScanInputs() {
  std::vector<std::pair<std::string, std::vector<u8>>> in;
  in.push_back({"random bytes full of ARC headers", ArcField(7)});
  in.push_back({"more of them", ArcField(8)});
  {
    std::vector<u8> glued = Random(4096, 9);
    for (const char* tag : {"ACE", "ARC", "ARJ", "BS2", "BSA", "CAB", "CHZ", "DIR", "HA", "HAP", "HYP",
                            "IS3", "LHA", "LIM", "QRK", "RAR", "SQZ", "UC2", "UFA", "ZIP", "ZXZ"}) {
      const auto f = ScanFixture(tag);
      glued.insert(glued.end(), f.begin(), f.end());
      // The second copy follows with no gap, so the scan must tell where the first one ends.
      glued.insert(glued.end(), f.begin(), f.end());
      // Seeding with the length so far gives each gap different bytes, yet the same ones in every
      // run.
      const auto r = Random(37, u32(glued.size()));
      glued.insert(glued.end(), r.begin(), r.end());
    }
    in.push_back({"an archive of every format, twice, with random bytes between", glued});
  }
  // The corpus is an extra here: without it the made-up inputs above still run.
  if (!CorpusDir().empty())
    for (const auto& f : CorpusFiles("ARC")) {
      auto d = Random(3000, 10);
      const Bytes a = ReadFileBytes(f.full);
      d.insert(d.end(), a.begin(), a.end());
      in.push_back({f.path + " behind random bytes", d});
      in.push_back({f.path, a});
    }
  return in;
}

TEST(ScanSearch, EitherEngineReportsTheSame) {
  if (!bfhost::HyperscanUsable()) GTEST_SKIP() << "Hyperscan is not built in or not usable here";
  for (const auto& [why, bytes] : ScanInputs()) {
    SCOPED_TRACE(why);
    const Heard a = ScanWith(bytes, SearchEngine::Portable, true);
    const Heard b = ScanWith(bytes, SearchEngine::Hyperscan, true);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.candidates, b.candidates);
  }
}

// The two scans differ only in QuickLook. Comparing the lines checks the reason given for each
// rejection as well as its place, so the quick look has to word its refusals as the walk does.
TEST(ScanSearch, TheQuickLookAtArcHeadersTurnsAwayJustWhatTheirWalkWould) {
  size_t rejected = 0;
  for (const auto& [why, bytes] : ScanInputs()) {
    SCOPED_TRACE(why);
    const Heard walked = ScanWith(bytes, SearchEngine::Portable, false);
    const Heard quick = ScanWith(bytes, SearchEngine::Portable, true);
    EXPECT_EQ(quick.lines, walked.lines) << "the same archives, the same reasons";
    EXPECT_EQ(quick.candidates, walked.candidates);
    rejected += walked.lines.size();
  }
  EXPECT_GT(rejected, 1000u) << "the inputs make ARC candidates of every kind";
}

}  // namespace
}  // namespace bftest

namespace bftest {
namespace {

TEST(ScanSearch, ArcsMarkMakesACandidateJustWhereDetectTakesIt) {
  const bfhost::ScanSignature* arc = nullptr;
  for (const auto& s : bfhost::ScanSignatures())
    if (std::string(s.Tag) == "ARC") arc = &s;
  ASSERT_TRUE(arc && arc->Starts);
  const Module& m = Module::Linked();
  const bfhost::FormatRules* rules = bfhost::RulesFor("ARC");
  std::vector<u8> d = ArcField(11);
  // The tail has the test asked with 40 bytes left down to a single one, fewer than a header's 29
  // among them.
  d.resize(d.size() + 40, 0x1A);  // marks cut by the end of the file
  const auto file = FileData::FromBytes(d);
  size_t taken = 0, marks = 0;
  for (size_t at = 0; at < d.size(); ++at) {
    if (d[at] != 0x1A) continue;
    ++marks;
    bfhost::ListRequest req;
    req.FileName = "x.bin";
    req.Archive = file;
    req.Only = m.find("ARC");
    req.Offset = at;
    const bool detects = bfhost::DetectArchive(m, req).Fmt != nullptr;
    // Those that the rules for first bytes turn away are made too: the
    // walk names the rule.
    const bool ruled = rules && rules->Start && rules->Start(d.data() + at, d.size() - at);
    // Checked in both directions: a mark passed over by mistake would lose an archive, and one
    // taken without cause would add a candidate that Detect refuses.
    ASSERT_EQ(arc->Starts(d.data() + at, d.size() - at), detects || ruled) << "at " << at;
    taken += detects;
  }
  EXPECT_GT(taken, 1000u);
  // Chance alone puts about 8,192 marks into 2 MiB of random bytes, one in 256.
  EXPECT_GT(marks, 5 * taken) << "most marks are turned away before Detect";
}

}  // namespace
}  // namespace bftest
