#include "host/search.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#ifdef BASEFMT_HYPERSCAN
#include <hs/hs.h>
#endif

namespace bfhost {
namespace {

// How often a byte turns up in files by chance, roughly: the portable loop
// anchors each signature on its rarest known byte.
int Commonness(u8 b) {
  if (b == 0x00 || b == 0xFF) return 3;
  if (b == 0x20) return 2;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 1;
  return 0;
}

bool Matches(const ScanSignature& s, const u8* at) {
  for (size_t i = 0; i < s.Bytes.size(); ++i)
    if ((s.Mask[i] == 'x' && at[i] != u8(s.Bytes[i])) ||
        (s.Mask[i] == '<' && at[i] >= u8(s.Bytes[i])))
      return false;
  return true;
}

bool Before(const SignatureMatch& a, const SignatureMatch& b) {
  return a.Start != b.Start ? a.Start < b.Start : a.Index < b.Index;
}

// Matches found out of order (each engine finds a match where one of its
// bytes is, not where it starts), given in order once no later find can
// start before them.
class Reorder {
 public:
  Reorder(uint64_t from, uint64_t to, SignatureSearch::OnMatch on, void* context)
      : want_(from), to_(to), on_(on), context_(context) {}

  void Add(const SignatureMatch& m) {
    if (m.Start < want_ || m.Start >= to_) return;
    auto it = pending_.end();
    while (it != pending_.begin() && Before(m, *(it - 1))) --it;
    pending_.insert(it, m);
  }
  // Gives the matches that start below `limit`.
  void GiveBelow(uint64_t limit) {
    size_t i = 0;
    for (; i < pending_.size() && pending_[i].Start < limit; ++i) {
      if (pending_[i].Start < want_) continue;
      want_ = std::max(want_, on_(context_, pending_[i]));
      if (want_ == UINT64_MAX) break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(std::min(i, pending_.size())));
    if (want_ == UINT64_MAX) pending_.clear();
  }
  bool Empty() const { return pending_.empty(); }
  uint64_t FirstStart() const { return pending_.front().Start; }
  uint64_t Want() const { return want_; }

 private:
  std::vector<SignatureMatch> pending_;
  uint64_t want_, to_;
  SignatureSearch::OnMatch on_;
  void* context_;
};

uint64_t Word(const u8* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The bytes of [lo, hi) outside the holes, in order.
template <class F>
void EachDataRange(const HoleList& holes, uint64_t lo, uint64_t hi, F&& f) {
  for (const auto& [a, b] : holes) {
    if (lo >= hi) return;
    if (b <= lo) continue;
    if (a >= hi) break;
    if (a > lo && !f(lo, a)) return;
    lo = std::max(lo, b);
  }
  if (lo < hi) f(lo, hi);
}

// A byte table of pairs of bytes: each signature is anchored on its rarest
// two known bytes side by side (BSA's 00 AE, not AE alone), or on its
// rarest byte followed by any; most pairs of bytes in programs and data
// are none of these.
class PortableSearch final : public SignatureSearch {
 public:
  explicit PortableSearch(const std::vector<const ScanSignature*>& sigs) {
    pairs_.assign(size_t(1) << 16, 0);
    for (u32 k = 0; k < sigs.size(); ++k) {
      const ScanSignature& s = *sigs[k];
      const auto known = [&](size_t i) { return i < s.Bytes.size() && s.Mask[i] == 'x'; };
      const auto at = [&](size_t i) { return u8(s.Bytes[i]); };
      const auto below = [&](size_t i) { return i < s.Bytes.size() && s.Mask[i] == '<'; };
      // A known byte and a known one or a range behind it, never two zeros
      // (runs of zeros are passed a word at a time): the rarest such pair
      // (a range counts as a common byte). Else the rarest byte.
      int best = -1, bestScore = 0;
      for (size_t i = 0; i + 1 < s.Bytes.size(); ++i) {
        const bool zeros = at(i) == 0 && (below(i + 1) || at(i + 1) == 0);
        if (!known(i) || !(known(i + 1) || below(i + 1)) || zeros) continue;
        const int score = Commonness(at(i)) + (below(i + 1) ? 2 : Commonness(at(i + 1)));
        if (best < 0 || score < bestScore) best = int(i), bestScore = score;
      }
      u32 anchor = 0;
      if (best >= 0) {
        anchor = u32(best);
        if (below(anchor + 1))
          for (size_t b = 0; b < at(anchor + 1); ++b) pairs_[at(anchor) | b << 8] = 1;
        else
          pairs_[at(anchor) | size_t(at(anchor + 1)) << 8] = 1;
      } else {
        for (u32 i = 0; i < s.Bytes.size(); ++i)
          if (known(i) && (!known(anchor) || Commonness(at(i)) < Commonness(at(anchor))))
            anchor = i;
        for (size_t b = 0; b < 256; ++b) pairs_[at(anchor) | b << 8] = 1;
      }
      byByte_[at(anchor)].push_back(u32(sigs_.size()));
      hot_[at(anchor)] = 1;
      sigs_.push_back({&s, k, anchor, s.At + anchor});
      reach_ = std::max(reach_, s.At + anchor);
      least_ = std::min(least_, s.At + anchor);
    }
    // Only where two zeros side by side may be an anchor must the zeros
    // be read one by one, holes too.
    zerosHot_ = pairs_[0] != 0;
    if (sigs_.empty()) least_ = 0;
  }

  SearchEngine Engine() const override { return SearchEngine::Portable; }

  uint64_t Find(const u8* d, uint64_t n, const HoleList& holes, uint64_t from, uint64_t to,
                OnMatch on, void* context) const override {
    if (sigs_.empty() || from >= n || from >= to) return 0;
    Reorder out(from, to, on, context);
    // Where the anchor byte of a match starting in [from, to) can be.
    const uint64_t lo = from + least_, hi = to >= n ? n : std::min(n, to + reach_);
    uint64_t searched = 0, p = lo;
    const u8* pairs = pairs_.data();
    static const HoleList kNone;
    EachDataRange(zerosHot_ ? kNone : holes, lo, hi, [&](uint64_t a, uint64_t b) {
      // A zero just before the data may be an anchor (00 AE).
      p = std::max(p, a > lo ? a - 1 : a);
      uint64_t first = p;
      while (p < b) {
        if (!out.Empty() && out.FirstStart() + reach_ < p) {
          out.GiveBelow(p - reach_);
          if (out.Want() == UINT64_MAX) break;
          if (out.Want() + least_ > p) {  // the bytes up to there lie in an archive found
            searched += p - first;
            p = out.Want() + least_;
            first = std::min(p, b);
          }
          if (p >= b) break;
        }
        if (p + 9 <= n && p + 8 <= b) {
          const u8* q = d + p;
          // Runs of zeros (disk images are full of them) eight at a time: no
          // signature is anchored on two zeros; the last may start a pair.
          if (!zerosHot_ && Word(q) == 0) {
            if (pairs[size_t(q[8]) << 8]) Probe(d, n, p + 7, out);
            p += 8;
            continue;
          }
          const u8 any = pairs[q[0] | q[1] << 8] | pairs[q[1] | q[2] << 8] |
                         pairs[q[2] | q[3] << 8] | pairs[q[3] | q[4] << 8] |
                         pairs[q[4] | q[5] << 8] | pairs[q[5] | q[6] << 8] |
                         pairs[q[6] | q[7] << 8] | pairs[q[7] | q[8] << 8];
          if (any)
            for (int i = 0; i < 8; ++i)
              if (pairs[q[i] | q[i + 1] << 8]) Probe(d, n, p + uint64_t(i), out);
          p += 8;
          continue;
        }
        if (hot_[d[p]]) Probe(d, n, p, out);  // the last bytes: no pair behind
        ++p;
      }
      searched += std::min(p, b) - first;
      return out.Want() != UINT64_MAX;
    });
    if (out.Want() != UINT64_MAX) out.GiveBelow(UINT64_MAX);
    return searched;
  }

 private:
  struct Compiled {
    const ScanSignature* Sig;
    u32 Index;
    u32 Anchor;  // index in Bytes of the byte the search looks for
    u32 Back;    // At + Anchor: from the archive's start to that byte
  };

  void Probe(const u8* d, uint64_t n, uint64_t p, Reorder& out) const {
    for (const u32 k : byByte_[d[p]]) {
      const Compiled& c = sigs_[k];
      const ScanSignature& s = *c.Sig;
      if (p < c.Back) continue;  // the archive would start before the file
      const uint64_t q = p - c.Anchor;
      if (s.Bytes.size() > n - q || !Matches(s, d + q)) continue;
      const uint64_t start = q - s.At;
      if (start < out.Want()) continue;
      if (s.Starts && !s.Starts(d + start, n - start)) continue;
      out.Add({start, c.Index});
    }
  }

  std::vector<Compiled> sigs_;
  std::array<std::vector<u32>, 256> byByte_;
  std::array<u8, 256> hot_{};
  std::vector<u8> pairs_;  // 1 at (anchor | next << 8) when a signature may match there
  u32 reach_ = 0;           // the largest Back
  u32 least_ = UINT32_MAX;  // the smallest Back
  bool zerosHot_ = false;
};

#ifdef BASEFMT_HYPERSCAN

// One scratch space per thread, grown for every database it meets.
struct Scratch {
  hs_scratch_t* S = nullptr;
  ~Scratch() {
    if (S) hs_free_scratch(S);
  }
};

class HyperscanSearch final : public SignatureSearch {
 public:
  static std::unique_ptr<HyperscanSearch> Make(const std::vector<const ScanSignature*>& sigs) {
    auto h = std::unique_ptr<HyperscanSearch>(new HyperscanSearch);
    std::vector<std::string> exprs;
    std::vector<const char*> ptrs;
    std::vector<unsigned> flags, ids;
    for (u32 k = 0; k < sigs.size(); ++k) {
      const ScanSignature& s = *sigs[k];
      std::string e;
      bool zeroOnly = true;
      for (size_t i = 0; i < s.Bytes.size(); ++i) {
        static const char kHex[] = "0123456789abcdef";
        const auto hex = [&](u8 b) {
          e += "\\x";
          e += kHex[b >> 4];
          e += kHex[b & 15];
        };
        const u8 b = u8(s.Bytes[i]);
        if (s.Mask[i] == '<') {  // a byte below b (never 0: b is above)
          e += '[';
          hex(0);
          e += '-';
          hex(u8(b - 1));
          e += ']';
          continue;
        }
        if (s.Mask[i] != 'x') {
          e += '.';
          continue;
        }
        hex(b);
        if (b != 0) zeroOnly = false;
      }
      if (zeroOnly) h->zeroOnly_ = true;
      exprs.push_back(std::move(e));
      flags.push_back(HS_FLAG_DOTALL);
      ids.push_back(k);
      h->sigs_.push_back({&s, u32(s.Bytes.size())});
      h->span_ = std::max(h->span_, u32(s.At + s.Bytes.size()));
      h->longest_ = std::max(h->longest_, u32(s.Bytes.size()));
    }
    if (sigs.empty()) return h;
    for (const std::string& e : exprs) ptrs.push_back(e.c_str());
    hs_compile_error_t* err = nullptr;
    if (hs_compile_multi(ptrs.data(), flags.data(), ids.data(), unsigned(ptrs.size()),
                         HS_MODE_BLOCK, nullptr, &h->db_, &err) != HS_SUCCESS) {
      if (err) hs_free_compile_error(err);
      return nullptr;
    }
    return h;
  }

  ~HyperscanSearch() override {
    if (db_) hs_free_database(db_);
  }

  SearchEngine Engine() const override { return SearchEngine::Hyperscan; }

  uint64_t Find(const u8* d, uint64_t n, const HoleList& holes, uint64_t from, uint64_t to,
                OnMatch on, void* context) const override {
    if (!db_ || from >= n || from >= to) return 0;
    thread_local Scratch scratch;
    if (hs_alloc_scratch(db_, &scratch.S) != HS_SUCCESS) return 0;
    Run run{this, d, n, Reorder(from, to, on, context)};
    // The bytes of matches that start in [from, to).
    const uint64_t hi = to >= n ? n : std::min(n, to + span_);
    // Around each run of data the few bytes of the holes a match reaching
    // into them may take; runs closer than that are searched as one.
    HoleList spans;
    static const HoleList kNone;
    const uint64_t edge = longest_ - 1;
    EachDataRange(zeroOnly_ ? kNone : holes, from, hi, [&](uint64_t a, uint64_t b) {
      a = a > from + edge ? a - edge : from;
      b = std::min(hi, b + edge);
      if (!spans.empty() && spans.back().second >= a)
        spans.back().second = b;
      else
        spans.push_back({a, b});
      return true;
    });
    uint64_t searched = 0;
    for (auto [a, b] : spans) {
      // Hyperscan takes at most 4 GiB - 1 bytes at a time: pieces that
      // overlap by a match's length, each giving the matches that end in it.
      while (a < b && run.Out.Want() != UINT64_MAX) {
        a = std::max(a, std::min(b, run.Out.Want()));
        if (a >= b) break;
        const uint64_t piece = std::min<uint64_t>(b - a, kPiece);
        const uint64_t lead = std::min<uint64_t>(a - std::min(a, from), edge);
        run.Base = a - lead;
        run.EndsAfter = a;
        run.Resume = 0;
        const hs_error_t r = hs_scan(db_, reinterpret_cast<const char*>(d + run.Base),
                                     unsigned(piece + lead), 0, scratch.S, &OnHs, &run);
        if (r == HS_SCAN_TERMINATED) {
          searched += run.Stopped - a;
          if (run.Out.Want() == UINT64_MAX) break;
          a = run.Resume;  // the bytes between lie in an archive found
          continue;
        }
        if (r != HS_SUCCESS) break;
        searched += piece;
        a += piece;
      }
      if (run.Out.Want() == UINT64_MAX) break;
    }
    if (run.Out.Want() != UINT64_MAX) run.Out.GiveBelow(UINT64_MAX);
    return searched;
  }

 private:
  HyperscanSearch() = default;

  static constexpr uint64_t kPiece = uint64_t(1) << 30;
  // A jump over fewer bytes than this is not worth a new scan.
  static constexpr uint64_t kJump = 4096;

  struct Sig {
    const ScanSignature* S;
    u32 Len;
  };

  struct Run {
    const HyperscanSearch* Self;
    const u8* D;
    uint64_t N;
    Reorder Out;
    uint64_t Base = 0;       // the file offset of the piece's first byte
    uint64_t EndsAfter = 0;  // matches ending at or before it were given by the piece before
    uint64_t Resume = 0;     // where to go on after a jump
    uint64_t Stopped = 0;    // where the scan stopped for it
  };

  static int OnHs(unsigned id, unsigned long long, unsigned long long to, unsigned, void* ctx) {
    Run& r = *static_cast<Run*>(ctx);
    const Sig& g = r.Self->sigs_[id];
    const ScanSignature& s = *g.S;
    const uint64_t end = r.Base + to;
    if (end <= r.EndsAfter || end < uint64_t(g.Len) + s.At) return 0;
    const uint64_t start = end - g.Len - s.At;
    if (start >= r.Out.Want() && (!s.Starts || s.Starts(r.D + start, r.N - start)))
      r.Out.Add({start, id});
    // Later matches end here or later, so they start at end - span or later.
    const uint64_t span = r.Self->span_;
    if (!r.Out.Empty() && r.Out.FirstStart() + span < end) {
      r.Out.GiveBelow(end - span);
      const uint64_t want = r.Out.Want();
      if (want == UINT64_MAX || want > end + kJump) {
        r.Resume = want;
        r.Stopped = end;
        return 1;
      }
    }
    return 0;
  }

  hs_database_t* db_ = nullptr;
  std::vector<Sig> sigs_;
  u32 span_ = 0;     // the most of At + length
  u32 longest_ = 1;  // the longest signature
  bool zeroOnly_ = false;
};

#endif  // BASEFMT_HYPERSCAN

uint64_t Collect(void* ctx, const SignatureMatch& m) {
  auto& all = *static_cast<std::vector<SignatureMatch>*>(ctx);
  all.push_back(m);
  return m.Start;
}

}  // namespace

const char* SearchEngineName(SearchEngine e) {
  return e == SearchEngine::Hyperscan ? "hyperscan" : "portable";
}

bool HyperscanUsable() {
#ifdef BASEFMT_HYPERSCAN
  static const bool usable = hs_valid_platform() == HS_SUCCESS;
  return usable;
#else
  return false;
#endif
}

SearchEngine PreferredSearchEngine() {
  static const SearchEngine e = [] {
    const char* v = std::getenv("BASEFMT_SEARCH");
    if (v && std::strcmp(v, "portable") == 0) return SearchEngine::Portable;
    return HyperscanUsable() ? SearchEngine::Hyperscan : SearchEngine::Portable;
  }();
  return e;
}

std::vector<SignatureMatch> SignatureSearch::FindAll(const u8* d, uint64_t n,
                                                     const HoleList& holes, uint64_t from,
                                                     uint64_t to) const {
  std::vector<SignatureMatch> all;
  Find(d, n, holes, from, to, &Collect, &all);
  return all;
}

std::unique_ptr<SignatureSearch> MakeSignatureSearch(
    const std::vector<const ScanSignature*>& sigs, SearchEngine engine) {
  if (engine == SearchEngine::Portable) return std::make_unique<PortableSearch>(sigs);
#ifdef BASEFMT_HYPERSCAN
  if (HyperscanUsable()) return HyperscanSearch::Make(sigs);
#endif
  return nullptr;
}

}  // namespace bfhost
