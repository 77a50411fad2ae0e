#include "tests/support/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <set>

#include "host/memory.h"
#include "host/text.h"

namespace bftest {

void PrintTo(const Item& item, std::ostream* os) {
  *os << "{" << (item.name ? "\"" + bfhost::EscapeForTerminal(*item.name) + "\"" : "nil")
      << ", size " << item.size << ", packed " << item.packed << ", datetime 0x" << std::hex
      << std::setw(8) << std::setfill('0') << item.datetime << ", attr 0x" << int(item.attr)
      << std::dec << "}";
}

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

namespace {

bfhost::ListRequest Request(const std::string& tag, const Bytes& file, const ListOptions& opt) {
  const bfhost::Module& m = bfhost::Module::Linked();
  bfhost::ListRequest req;
  req.FileName = opt.fileName;
  req.Archive = bfhost::FileData::FromBytes(file);
  if (opt.listing) req.Listing = bfhost::FileData::FromBytes(*opt.listing);
  req.Offset = opt.offset;
  req.Delimiter = opt.delimiter;
  if (!tag.empty()) {
    req.Only = m.find(tag);
    if (!req.Only) ADD_FAILURE() << "no format with tag " << tag;
  }
  return req;
}

i32 Last(bfhost::Outcome o) {
  switch (o) {
    case bfhost::Outcome::NoMoreItems: return NoMoreItems;
    case bfhost::Outcome::BadArchive: return BadArchive;
    case bfhost::Outcome::Endless: return kEndless;
    case bfhost::Outcome::NeedsListing: return kNeedsListing;
    default: return kNotRecognised;
  }
}

}  // namespace

Listed List(const std::string& tag, const Bytes& file, const ListOptions& opt) {
  const int64_t before = bfhost::ThreadLiveBlocks();
  Listed out;
  bfhost::ListCallbacks cb;
  cb.OnItem = [&](const bfhost::Item& it) {
    out.items.push_back(Item{it.HasName ? std::optional(it.Name) : std::nullopt, it.Size,
                             it.Packed, it.DateTime, it.Attr});
    out.positions.push_back(it.Pos);
  };
  const bfhost::ListResult r = bfhost::ListArchive(bfhost::Module::Linked(),
                                                   Request(tag, file, opt), cb);
  out.tag = r.Fmt && r.Result != bfhost::Outcome::NeedsListing ? r.Fmt->Tag : "";
  out.last = Last(r.Result);
  out.startPos = r.StartPos;
  out.endPos = r.EndPos;
  EXPECT_EQ(bfhost::ThreadLiveBlocks(), before) << "blocks left allocated after Close";
  // The guard is a last line of defence: every reader ends its walk itself.
  EXPECT_NE(r.Result, bfhost::Outcome::Endless)
      << "the driver's item-count guard stopped the walk after " << r.Items << " items";
  return out;
}

std::string DetectTag(const Bytes& file, i32 offset, const std::string& fileName) {
  ListOptions opt;
  opt.offset = offset;
  opt.fileName = fileName;
  const bfhost::ListResult r = bfhost::DetectArchive(bfhost::Module::Linked(),
                                                     Request("", file, opt));
  return r.Fmt ? r.Fmt->Tag : "";
}

std::vector<size_t> Cuts(size_t size) {
  std::vector<size_t> cuts;
  for (size_t n = 0; n < size && n <= 4096; ++n) cuts.push_back(n);
  if (size > 4096) {
    const size_t rest = size - 4096, steps = std::min<size_t>(rest, 300);
    for (size_t k = 1; k <= steps; ++k) cuts.push_back(4096 + rest * k / (steps + 1));
  }
  return cuts;
}

bool EndsWithFile(const std::string& tag) {
  static const std::set<std::string> kTags = {"ACE", "BSA", "CHZ", "DIR", "HAP", "HYP",
                                              "QRK", "RAR", "SWG", "UFA", "ZXZ"};
  return kTags.count(tag) > 0;
}

namespace {

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

bool ListsPrefixOf(const Listed& cut, const Listed& whole) {
  if (cut.items.size() > whole.items.size()) return false;
  return std::equal(cut.items.begin(), cut.items.end(), whole.items.begin());
}

// Past the whole blocks without an item that follow `at` (RAR's other
// blocks, ChArc's directory blocks), up to `limit`: in a format that ends
// with the file, a cut behind them reads like a shorter whole archive too.
size_t PastBlocksWithoutItems(const std::string& tag, const Bytes& b, size_t at, size_t limit) {
  while (at < limit) {
    size_t next = at;
    if (tag == "RAR" && at + 7 <= b.size() && b[at + 2] != 0x74) {
      const u32 head = Le(b, at + 5, 2) ? Le(b, at + 5, 2) : 7;
      next = at + head + (Le(b, at + 3, 2) & 0x8000 ? Le(b, at + 7, 4) : 0);
    } else if (tag == "CHZ" && Le(b, at, 4) == 0x44684353) {  // "SChD" and a name
      next = at + 10 + (at + 9 < b.size() ? b[at + 9] : 0);
    } else if (tag == "CHZ" && Le(b, at, 4) == 0x64684353) {  // "SChd"
      next = at + 4;
    }
    if (next <= at || next > limit) break;
    at = next;
  }
  return at;
}

// Bytes that may close an archive whose content is not known, so a cut that
// many bytes into the next header reads like them: BSArc v2's closing
// record, HAP's lone lead byte.
size_t ClosingBytes(const std::string& tag) { return tag == "BS2" ? 6 : tag == "HAP" ? 1 : 0; }

// Whether a cut of n bytes that answered NoMoreItems told the truth.
bool TruthfulEnd(const std::string& tag, const Bytes& file, const Listed& cut, const Listed& whole,
                 size_t n) {
  if (!ListsPrefixOf(cut, whole)) return false;
  const size_t k = cut.items.size();
  // Every item listed, and the cut lies after the last item's end (an
  // archive of no items loses nothing).
  if (k == whole.items.size() && (k == 0 || n >= whole.positions.back())) return true;
  // An item boundary of a format that ends with the file.
  const size_t boundary = k ? whole.positions[k - 1] : whole.startPos;
  if (EndsWithFile(tag) && PastBlocksWithoutItems(tag, file, boundary, n) == n) return true;
  return ClosingBytes(tag) && n == boundary + ClosingBytes(tag);
}

// Lists every cut once: each must end; with `whole` given, each that answers
// NoMoreItems must tell the truth.
CutCount ListCuts(const std::string& tag, const Bytes& file, const ListOptions& opt,
                  const Listed* whole) {
  CutCount count;
  int reported = 0;
  for (const size_t n : Cuts(file.size())) {
    const Listed cut = List(tag, Prefix(file, n), opt);
    if (cut.last == kEndless) {
      ADD_FAILURE() << tag << ": the walk over a prefix of " << n << " bytes did not end";
      return count;
    }
    if (!whole) continue;
    ++count.cuts;
    if (cut.last != NoMoreItems || TruthfulEnd(tag, file, cut, *whole, n)) continue;
    ++count.silent;
    if (reported++ < 3)
      ADD_FAILURE() << tag << ": cut at " << n << " of " << file.size() << " bytes lists "
                    << cut.items.size() << " of " << whole->items.size()
                    << " items and answers NoMoreItems";
  }
  if (!whole) return count;
  if (const char* stats = std::getenv("BASEFMT_CUT_STATS"); stats && *stats)
    std::ofstream(stats, std::ios::app) << tag << " " << count.cuts << " " << count.silent << "\n";
  return count;
}

}  // namespace

CutCount CheckCuts(const std::string& tag, const Bytes& file, const ListOptions& opt) {
  std::optional<Listed> whole;
  if (!tag.empty() && !opt.listing) {  // listing texts are not cut here
    whole = List(tag, file, opt);
    if (whole->last != NoMoreItems) whole.reset();
  }
  return ListCuts(tag, file, opt, whole ? &*whole : nullptr);
}

void SweepPrefixes(const std::string& tag, const Bytes& file, const ListOptions& opt) {
  CheckCuts(tag, file, opt);
  if (!opt.listing) return;
  for (const size_t n : Cuts(opt.listing->size())) {  // the text cut, the archive whole
    ListOptions cut = opt;
    cut.listing = Prefix(*opt.listing, n);
    ASSERT_NE(List(tag, file, cut).last, kEndless)
        << tag << ": a listing text cut at " << n << " bytes did not end";
  }
}

void SweepFlips(const std::string& tag, const Bytes& file, size_t limit, const ListOptions& opt) {
  Bytes changed = file;
  for (size_t i = 0; i < file.size() && i < limit; ++i) {
    changed[i] = u8(~file[i]);
    ASSERT_NE(List(tag, changed, opt).last, kEndless)
        << tag << ": the walk with byte " << i << " inverted did not end";
    changed[i] = file[i];
  }
}

namespace {

// With BASEFMT_FIXTURE_DIR set, every table fixture is also written there
// (bytes, listing text, and the `basefmt list` arguments that list it), so
// other hosts (the Windows DLL under Wine, the fuzzers' seeds) can list the
// same files.
void DumpFixture(const std::string& tag, const Case& c) {
  const char* dir = std::getenv("BASEFMT_FIXTURE_DIR");
  if (!dir || !*dir) return;
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](const Bytes& b) {
    for (const u8 x : b) h = (h ^ x) * 1099511628211ull;
  };
  mix(c.file);
  if (c.opt.listing) mix(*c.opt.listing);
  h ^= u64(u32(c.opt.offset)) << 8 ^ u8(c.opt.delimiter);
  char name[64];
  std::snprintf(name, sizeof name, "%s-%016llx", tag.c_str(), (unsigned long long)h);
  std::error_code made;
  std::filesystem::create_directories(dir, made);  // an error shows as files missing
  const std::filesystem::path base = std::filesystem::path(dir) / name;
  const auto write = [](const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             std::streamsize(b.size()));
  };
  write(base.string() + ".bin", c.file);
  std::string args = "--format\t" + tag + "\t--offset\t" + std::to_string(c.opt.offset) +
                     "\t--delimiter\t" + std::string(1, c.opt.delimiter);
  if (c.opt.listing) {
    write(base.string() + ".txt", *c.opt.listing);
    args += "\t--listing\t" + base.string() + ".txt";
  }
  std::ofstream(base.string() + ".args") << args << "\n";
}

}  // namespace

void ExpectListing(const std::string& tag, const Case& c) {
  SCOPED_TRACE(c.why);
  DumpFixture(tag, c);
  const Listed l = List(tag, c.file, c.opt);
  if (!c.detect) {
    EXPECT_EQ(l.last, kNotRecognised) << "Detect should answer 0";
    EXPECT_TRUE(l.items.empty());
  } else {
    EXPECT_NE(l.last, kNotRecognised) << "Detect should answer 1";
    EXPECT_EQ(l.items, c.items);
    EXPECT_EQ(l.last, c.last);
  }
  SweepPrefixes(tag, c.file, c.opt);
  SweepFlips(tag, c.file, 4096, c.opt);
}

}  // namespace bftest
