#include "host/scan.h"

#include <algorithm>
#include <array>

namespace bfhost {
namespace {

template <size_t N>
std::string B(const char (&s)[N]) {  // the bytes of a literal, NULs included
  return std::string(s, N - 1);
}

ScanSignature Sig(const char* tag, std::string bytes, u32 at) {
  std::string mask(bytes.size(), 'x');
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '?') mask[i] = '?';
  const size_t known = size_t(std::count(mask.begin(), mask.end(), 'x'));
  return {tag, std::move(bytes), std::move(mask), at, known < 4};
}

// No signature holds the byte '?' itself: every '?' below is a wildcard.
const std::vector<ScanSignature> kSignatures = {
    Sig("ACE", B("**ACE**"), 7),
    Sig("ARC", B("\x1A"), 0),  // the mark; Detect tests the method, name and sizes
    Sig("ARJ", B("\x60\xEA"), 0),
    Sig("BS2", B("\xD4\x03SB"), 0),
    Sig("BSA", B("?\x00\xAE"), 0),  // Detect tests byte 3 too
    Sig("CAB", B("MSCF"), 0),
    Sig("CHZ", B("SChF"), 0),
    Sig("CHZ", B("SChD"), 0),
    Sig("DIR", B("CDDIR "), 0),  // the kind without absolute positions
    Sig("HA", B("HA"), 0),
    Sig("HAP", B("\x91" "3HF"), 0),
    Sig("HYP", B("\x1AHP%"), 0),
    Sig("HYP", B("\x1AST%"), 0),
    Sig("IS3", B("\x13\x5D\x65\x8C"), 0),
    Sig("LHA", B("-l?" "?-"), 2),  // Detect knows the twelve methods
    Sig("LIM", B("LM\x1A\x08\x00"), 0),
    Sig("QRK", B("7\x04\x10\x00"), 0),
    Sig("RAR", B("RE~^"), 0),
    Sig("RAR", B("Rar!\x1A\x07\x00"), 0),
    Sig("SQZ", B("HLSQZ"), 0),
    Sig("UC2", B("UC2\x1A"), 0),
    Sig("UFA", B("UFA"), 0),
    Sig("ZIP", B("PK00"), 0),  // the marker some writers put before the first header
    Sig("ZIP", B("PK\x03\x04"), 0),
    Sig("ZXZ", B("ZIP"), 8),
};

const std::vector<Unscannable> kUnscannable = {
    {"AIN", "recognised by a check sum over its header, no signature"},
    {"DIR", "the DIR02 kind keeps absolute file positions (CDDIR kind 1 takes part)"},
    {"HPK", "its directory is found from a trailer at the end of the file"},
    {"INS", "reads its entry count at an absolute position (78)"},
    {"SWG", "recognised by the file name alone"},
    {"ZOO", "its header points to entries by absolute file positions"},
};

// How often a byte turns up in files by chance, roughly: the search anchors
// each signature on its rarest known byte.
int Commonness(u8 b) {
  if (b == 0x00 || b == 0xFF) return 3;
  if (b == 0x20) return 2;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 1;
  return 0;
}

struct Compiled {
  const ScanSignature* Sig;
  const Format* Fmt;
  u32 Anchor;  // index in Bytes of the byte the search looks for
};

struct Candidate {
  u32 Start;
  const Format* Fmt;
  bool Weak;
};

class Scanner {
 public:
  Scanner(const Module& module, const ScanRequest& req, const ScanCallbacks& cb)
      : module_(module), req_(req), cb_(cb) {
    for (const ScanSignature& s : kSignatures) {
      const Format* f = module.find(s.Tag);
      if (!f || (req.Only && f != req.Only)) continue;
      u32 anchor = 0;
      for (u32 i = 0; i < s.Bytes.size(); ++i)
        if (s.Mask[i] == 'x' && (s.Mask[anchor] != 'x' ||
                                 Commonness(u8(s.Bytes[i])) < Commonness(u8(s.Bytes[anchor]))))
          anchor = i;
      const u8 key = u8(s.Bytes[anchor]);
      byByte_[key].push_back(compiled_.size());
      hot_[key] = true;
      compiled_.push_back({&s, f, anchor});
      reach_ = std::max(reach_, s.At + anchor);
    }
  }

  ScanReport Run() {
    const u8* d = req_.Archive->data();
    const u32 n = req_.Archive->size();
    if (req_.ProbeStart) {
      ProbeStart();
      skipUntil_ = std::max<u32>(skipUntil_, 1);  // every reader has had offset 0
    }
    u32 segment = std::min(skipUntil_, n);
    for (u32 p = segment; p < n; ++p) {
      if (!hot_[d[p]]) continue;
      if (!pending_.empty() && pending_.front().Start + reach_ < p) {
        Settle(p - reach_);
        if (skipUntil_ > p) {  // a found archive covers the bytes up to here
          report_.BytesSearched += p + 1 - segment;
          segment = std::min(skipUntil_, n);
          p = segment - 1;
          continue;
        }
      }
      for (const size_t idx : byByte_[d[p]]) Match(compiled_[idx], d, n, p);
    }
    report_.BytesSearched += n > segment ? n - segment : 0;
    Settle(UINT32_MAX);
    return std::move(report_);
  }

 private:
  void Match(const Compiled& c, const u8* d, u32 n, u32 p) {
    const ScanSignature& s = *c.Sig;
    if (p < c.Anchor + s.At) return;  // the archive would start before the file
    const u32 q = p - c.Anchor;
    if (s.Bytes.size() > n - q) return;
    for (u32 i = 0; i < s.Bytes.size(); ++i)
      if (s.Mask[i] == 'x' && d[q + i] != u8(s.Bytes[i])) return;
    const u32 start = q - s.At;
    if (start < skipUntil_) return;
    const Candidate cand{start, c.Fmt, s.Weak};
    // Kept in start order; the same start and format from two signatures counts once.
    auto it = std::lower_bound(pending_.begin(), pending_.end(), cand, Before);
    if (it != pending_.end() && it->Start == start && it->Fmt == c.Fmt) return;
    pending_.insert(it, cand);
  }

  static bool Before(const Candidate& a, const Candidate& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Fmt->Index < b.Fmt->Index;
  }

  // Asks the candidates that start below `limit`, in offset order (at one
  // offset, in registration order).
  void Settle(u32 limit) {
    size_t i = 0;
    for (; i < pending_.size() && pending_[i].Start < limit; ++i) {
      const Candidate& c = pending_[i];
      if (c.Start < skipUntil_) continue;
      Try(c);
    }
    pending_.erase(pending_.begin(), pending_.begin() + i);
  }

  ListRequest Request(const Format* only, u32 offset) const {
    ListRequest r;
    r.FileName = req_.FileName;
    r.Archive = req_.Archive;
    r.Only = only;
    r.Offset = i32(offset);
    r.Delimiter = req_.Delimiter;
    return r;
  }

  // lastPos: where the walk stood after its last item (0 for none); prevPos:
  // after the item before it (where the last item's header began).
  void Accept(u32 start, const ListResult& r, u32 prevPos, u32 lastPos) {
    report_.Archives.push_back({i32(start), r});
    // A damaged walk may have run far into what follows (a junk size, a
    // failed read at the end of the file): only its good items are inside.
    u32 end = r.EndPos;
    if (r.Result == Outcome::BadArchive) end = lastPos ? std::min(lastPos, r.EndPos) : start + 1;
    // A last item whose data runs past the end of the file (some formats end
    // such a walk cleanly) spans the rest of an image: what follows its
    // header is searched again.
    if (lastPos > req_.Archive->size()) end = std::max(prevPos, start) + 1;
    skipUntil_ = std::max<u32>(std::max<u32>(end, start + 1), skipUntil_);
    if (cb_.Listed) cb_.Listed(i32(start), r);
  }

  // Lists straight through the callbacks; false when Detect said no.
  bool ListDirect(const Format* only, u32 start) {
    ++report_.Candidates;
    ListCallbacks lc;
    lc.Detected = [&](const ListResult& r) {
      if (r.Fmt && cb_.Found) cb_.Found(i32(start), r);
    };
    u32 prevPos = start, lastPos = 0;
    lc.OnItem = [&](const Item& it) {
      if (lastPos) prevPos = lastPos;
      lastPos = it.Pos;
      if (cb_.OnItem) cb_.OnItem(it);
    };
    const ListResult r = ListArchive(module_, Request(only, start), lc);
    if (!r.Fmt) return false;
    Accept(start, r, prevPos, lastPos);
    return true;
  }

  void ProbeStart() { ListDirect(req_.Only, 0); }

  void Try(const Candidate& c) {
    if (!c.Weak) {
      ListDirect(c.Fmt, c.Start);
      return;
    }
    // Held back until the walk shows it was an archive.
    ++report_.Candidates;
    ListResult head;
    std::vector<Item> items;
    ListCallbacks lc;
    lc.Detected = [&](const ListResult& r) { head = r; };
    lc.OnItem = [&](const Item& it) { items.push_back(it); };
    const ListResult r = ListArchive(module_, Request(c.Fmt, c.Start), lc);
    if (!r.Fmt || r.Result != Outcome::NoMoreItems || r.Items == 0) return;
    // A chance match in other data (random bytes of a disk image) tends to
    // step past the end of the file, which some formats then call a clean
    // end; taken as an archive it would hide everything behind it.
    for (const Item& it : items)
      if (it.Pos > req_.Archive->size()) return;
    if (cb_.Found) cb_.Found(i32(c.Start), head);
    if (cb_.OnItem)
      for (const Item& it : items) cb_.OnItem(it);
    Accept(c.Start, r, items.size() > 1 ? items[items.size() - 2].Pos : c.Start, items.back().Pos);
  }

  const Module& module_;
  const ScanRequest& req_;
  const ScanCallbacks& cb_;
  std::vector<Compiled> compiled_;
  std::array<std::vector<size_t>, 256> byByte_;
  std::array<bool, 256> hot_{};
  u32 reach_ = 0;  // the largest distance from an archive's start to an anchor byte
  u32 skipUntil_ = 0;  // candidates below lie inside an archive found
  std::vector<Candidate> pending_;
  ScanReport report_;
};

}  // namespace

const std::vector<ScanSignature>& ScanSignatures() { return kSignatures; }
const std::vector<Unscannable>& UnscannableFormats() { return kUnscannable; }

ScanReport ScanArchives(const Module& module, const ScanRequest& request,
                        const ScanCallbacks& callbacks) {
  return Scanner(module, request, callbacks).Run();
}

}  // namespace bfhost
