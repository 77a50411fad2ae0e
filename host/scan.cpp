#include "host/scan.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "host/scan_rules.h"

namespace bfhost {
namespace {

template <size_t N>
std::string B(const char (&s)[N]) {  // the bytes of a literal, NULs included
  return std::string(s, N - 1);
}

enum class Kind { Auto, Strong, Chained };

// Strong: Detect tests more than the signature's bytes, as much as four
// known bytes would (LHArc's five-byte method name, one of twelve).
// An ARJ header id followed by a basic header size of 0 is an end header,
// not a main header: asked, Detect would read the bytes behind it as one.
bool ArjMainHeader(const u8* d, uint64_t left) {
  if (left < 4) return false;
  const u32 size = u32(d[2]) | u32(d[3]) << 8;
  return size != 0 && size <= 2600;
}

ScanSignature Sig(const char* tag, std::string bytes, u32 at, Kind kind = Kind::Auto,
                  bool (*starts)(const u8*, uint64_t) = nullptr) {
  std::string mask(bytes.size(), 'x');
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '?') mask[i] = '?';
  const size_t known = size_t(std::count(mask.begin(), mask.end(), 'x'));
  const bool weak = known < 4 && kind != Kind::Strong;
  return {tag, std::move(bytes), std::move(mask), at, weak, kind == Kind::Chained, starts};
}

// No signature holds the byte '?' itself: every '?' below is a wildcard.
const std::vector<ScanSignature> kSignatures = {
    Sig("ACE", B("**ACE**"), 7),
    Sig("ARC", B("\x1A"), 0, Kind::Chained),  // the mark; Detect tests the method, name and sizes
    Sig("ARJ", B("\x60\xEA"), 0, Kind::Auto, ArjMainHeader),
    Sig("BS2", B("\xD4\x03SB"), 0),
    Sig("BSA", B("?\x00\xAE"), 0, Kind::Chained),  // Detect tests byte 3 too
    Sig("CAB", B("MSCF"), 0),
    Sig("CHZ", B("SChF"), 0),
    Sig("CHZ", B("SChD"), 0),
    Sig("DIR", B("CDDIR "), 0),  // the kind without absolute positions
    Sig("HA", B("HA"), 0),
    Sig("HAP", B("\x91" "3HF"), 0),
    Sig("HYP", B("\x1AHP%"), 0),
    Sig("HYP", B("\x1AST%"), 0),
    Sig("IS3", B("\x13\x5D\x65\x8C"), 0),
    Sig("LHA", B("-l?" "?-"), 2, Kind::Strong),  // Detect wants one of the twelve methods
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

// Formats whose data lies behind the items' table: their header states the
// archive's size, and the archive ends there (the cabinet size, at 8).
struct StatedSize {
  const char* Tag;
  u32 At;
};
constexpr StatedSize kStatedSizes[] = {{"CAB", 8}};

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

constexpr uint64_t kHeaderMost = 4096;  // the most of an item's header searched for signatures

struct Candidate {
  uint64_t Start;
  const Format* Fmt;
  const ScanSignature* Sig;
};

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, n > 0 ? std::min<size_t>(size_t(n), sizeof buf - 1) : 0);
}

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
    // The anchor byte and the byte behind it: most hot bytes of programs
    // (letters) are followed by one no signature allows there.
    pairs_.assign(size_t(1) << 16, 0);
    for (const Compiled& c : compiled_) {
      const ScanSignature& s = *c.Sig;
      const size_t a = u8(s.Bytes[c.Anchor]), next = c.Anchor + 1;
      if (next < s.Bytes.size() && s.Mask[next] == 'x')
        pairs_[a | size_t(u8(s.Bytes[next])) << 8] = 1;
      else
        for (size_t b = 0; b < 256; ++b) pairs_[a | b << 8] = 1;
    }
  }

  ScanReport Run() {
    const u8* d = req_.Archive->data();
    const uint64_t n = req_.Archive->size();
    if (req_.ProbeStart) {
      Walk(req_.Only, 0, nullptr);
      skipUntil_ = std::max<uint64_t>(skipUntil_, 1);  // every reader has had offset 0
    }
    size_t hole = 0;
    // Kept in locals: the loop over every byte reads nothing else.
    std::array<u8, 256> hot;
    for (int b = 0; b < 256; ++b) hot[size_t(b)] = hot_[size_t(b)] ? 1 : 0;
    const bool zeroCold = !hot[0];
    uint64_t settleAt = UINT64_MAX;  // a hot byte beyond this settles the pending candidates
    uint64_t segment = std::min(skipUntil_, n);
    const u8* pairs = pairs_.data();
    for (uint64_t p = segment; p < n; ++p) {
      const u8 b = d[p];
      if (settleAt == UINT64_MAX && p + 1 < n) {
        // Nothing pending: a byte that no signature can match at is passed
        // over, as Match would find nothing there.
        if (!pairs[b | size_t(d[p + 1]) << 8]) {
          if (b == 0 && zeroCold && p + 8 <= n && Word(d + p) == 0) {
            p = PastZeros(d, n, p, hole);
            if (p >= n) break;
            --p;  // the byte behind the zeros is looked at next
          }
          continue;
        }
      } else if (!hot[b]) {
        // Runs of zeros (disk images are full of them) are passed eight
        // bytes at a time when no signature is anchored on a zero; a lone
        // zero (programs are full of those) is passed like any cold byte.
        if (b == 0 && zeroCold && p + 8 <= n && Word(d + p) == 0) {
          p = PastZeros(d, n, p, hole);
          if (p >= n) break;
          if (!hot[d[p]]) continue;
        } else {
          continue;
        }
      }
      if (p > settleAt) {
        Settle(p - reach_);
        settleAt = NextSettle();
        if (req_.FirstOnly && !report_.Archives.empty()) break;
        if (skipUntil_ > p) {  // a found archive covers the bytes up to here
          report_.BytesSearched += p + 1 - segment;
          segment = std::min(skipUntil_, n);
          p = segment - 1;
          continue;
        }
      }
      for (const size_t idx : byByte_[d[p]]) Match(compiled_[idx], d, n, p);
      settleAt = NextSettle();
    }
    report_.BytesSearched += n > segment ? n - segment : 0;
    if (!req_.FirstOnly || report_.Archives.empty()) Settle(UINT64_MAX);
    return std::move(report_);
  }

 private:
  // Candidates that start in [from, to).
  void Signatures(uint64_t from, uint64_t to, std::vector<Candidate>& out) const {
    const u8* d = req_.Archive->data();
    const uint64_t n = req_.Archive->size();
    to = std::min(to, n);
    for (uint64_t p = from; p < to + reach_ && p < n; ++p) {
      if (!hot_[d[p]]) continue;
      for (const size_t idx : byByte_[d[p]]) {
        const Compiled& c = compiled_[idx];
        const ScanSignature& s = *c.Sig;
        if (p < c.Anchor + s.At) continue;
        const uint64_t q = p - c.Anchor;
        if (s.Bytes.size() > n - q || q < s.At) continue;
        bool all = true;
        for (u32 i = 0; i < s.Bytes.size() && all; ++i)
          all = s.Mask[i] != 'x' || d[q + i] == u8(s.Bytes[i]);
        const uint64_t start = q - s.At;
        if (!all || start < from || start >= to) continue;
        if (s.Starts && !s.Starts(d + start, n - start)) continue;
        out.push_back({start, c.Fmt, &s});
      }
    }
  }

  uint64_t NextSettle() const {
    return pending_.empty() ? UINT64_MAX : pending_.front().Start + reach_;
  }

  // The first byte at or after p that is not 0, or n; the holes of a
  // sparse file are not read at all.
  uint64_t PastZeros(const u8* d, uint64_t n, uint64_t p, size_t& hole) const {
    const auto& holes = req_.Archive->holes();
    for (;;) {
      while (hole < holes.size() && holes[hole].second <= p) ++hole;
      if (hole < holes.size() && holes[hole].first <= p) {
        p = holes[hole].second;
        if (p >= n) return n;
        continue;
      }
      const uint64_t lim = hole < holes.size() ? std::min(n, holes[hole].first) : n;
      while (p + 8 <= lim && Word(d + p) == 0) p += 8;
      while (p < lim && d[p] == 0) ++p;
      if (p == lim && lim < n) continue;  // at a hole
      return p;
    }
  }

  static uint64_t Word(const u8* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }

  void Match(const Compiled& c, const u8* d, uint64_t n, uint64_t p) {
    const ScanSignature& s = *c.Sig;
    if (p < c.Anchor + s.At) return;  // the archive would start before the file
    const uint64_t q = p - c.Anchor;
    if (s.Bytes.size() > n - q) return;
    for (u32 i = 0; i < s.Bytes.size(); ++i)
      if (s.Mask[i] == 'x' && d[q + i] != u8(s.Bytes[i])) return;
    const uint64_t start = q - s.At;
    if (start < skipUntil_ || (s.Weak && start < weakSkipUntil_)) return;
    if (s.Starts && !s.Starts(d + start, n - start)) return;
    const Candidate cand{start, c.Fmt, &s};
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
  void Settle(uint64_t limit) {
    size_t i = 0;
    for (; i < pending_.size() && pending_[i].Start < limit; ++i) {
      if (req_.FirstOnly && !report_.Archives.empty()) break;
      const Candidate& c = pending_[i];
      if (c.Start < skipUntil_ || (c.Sig->Weak && c.Start < weakSkipUntil_)) continue;
      Try(c);
    }
    pending_.erase(pending_.begin(), pending_.begin() + i);
  }

  static uint64_t ChainKey(const Format* f, uint64_t at) { return at * 32 + f->Index; }

  void Try(const Candidate& c) {
    if (c.Sig->Weak && c.Sig->Chained) {
      const auto it = chains_.find(ChainKey(c.Fmt, c.Start));
      if (it != chains_.end()) {
        ++report_.Candidates;
        Reject(c.Start, c.Fmt,
               Printf("a header of the walk rejected at offset %" PRIu64 ", whose reason holds here",
                      it->second));
        return;
      }
    }
    Walk(c.Fmt, c.Start, c.Sig);
  }

  void Reject(uint64_t start, const Format* f, std::string why) {
    ++report_.Rejected;
    if (cb_.Rejected) cb_.Rejected({start, f, std::move(why)});
  }

  // Lists the candidate at `start` (the offset-0 probe when sig is nullptr:
  // reported whatever it lists) and reports it when its listing is
  // plausible; false when Detect said no.
  bool Walk(const Format* only, uint64_t start, const ScanSignature* sig) {
    ++report_.Candidates;
    const bool probe = sig == nullptr, weak = sig && sig->Weak;
    const u8* file = req_.Archive->data();
    const uint64_t fileSize = req_.Archive->size();
    // The format's own rules count for candidates the search found; a file
    // recognised at offset 0 is reported as the reader lists it.
    const FormatRules* rules = probe ? nullptr : RulesFor(only->Tag.c_str());
    if (rules && rules->WeakOnly && !weak) rules = nullptr;
    if (rules && rules->Start)
      if (const char* no = rules->Start(file + start, fileSize - start)) {
        Reject(start, only, no);
        return true;
      }
    ListRequest req;
    req.FileName = req_.FileName;
    req.Archive = req_.Archive;
    req.Only = only;
    req.Offset = start;
    req.Delimiter = req_.Delimiter;

    ListResult head;
    std::vector<Candidate> inHeaders;
    std::vector<Item> held;  // a weak candidate's items, until the walk has ended
    bool streaming = false;  // reported: items go straight out
    const char* why = nullptr;
    uint64_t count = 0, whyAt = 0;
    // Where the item being given began, and where the first implausible one
    // began.
    uint64_t header = start, overHeader = UINT64_MAX, prevEnd = 0;
    // Set by the format's rules: why an item is none its writers made, and
    // the header at which the archive ended (the walk stops there).
    const char* ruleWhy = nullptr;
    uint64_t ruleWhyAt = 0, endsAt = UINT64_MAX;
    bool endedClean = false;
    ListCallbacks lc;
    lc.Detected = [&](const ListResult& r) {
      head = r;
      if (probe && r.Fmt) {
        streaming = true;
        if (cb_.Found) cb_.Found(start, r);
      }
    };
    lc.OnItem = [&](const Item& it) {
      if (endsAt != UINT64_MAX) return;
      // Where the reader began this item: Detect's position for the first.
      const uint64_t at = head.Base + (count == 0 ? head.StartPos : prevEnd);
      if (rules && rules->ItemRule && at <= fileSize) {
        const uint64_t data = it.Pos >= it.Packed ? head.Base + it.Pos - it.Packed : at;
        HeaderView view{file + start, fileSize - start, file + at, fileSize - at,
                        file + std::clamp(data, at, fileSize), &it, count + 1, file + at};
        const char* no = rules->ItemRule(view);
        if (no == kEndsHere || no == kNotAHeader) {
          // The archive's bytes end before this item's header; the item is
          // what lies behind them.
          endsAt = uint64_t(view.End - file);
          endedClean = no == kEndsHere;
          return;
        }
        if (no && !ruleWhy) {
          ruleWhy = no;
          ruleWhyAt = count + 1;
        }
      }
      ++count;
      ++report_.ItemsWalked;
      header = count == 1 ? start : head.Base + prevEnd;
      prevEnd = it.Pos;
      // An item that would not pass as a first one is where the search goes
      // on: walks without an end mark run into what follows them.
      if (overHeader == UINT64_MAX &&
          (Implausible(it, head.WindowSize, false, req_.Delimiter, head.Fmt->Tag.c_str()) ||
           (ruleWhy && ruleWhyAt == count)))
        overHeader = header;
      // A header that seems longer than any is a walk that searched forward
      // for its next header, over whatever lay between.
      if (overHeader == UINT64_MAX && count > 1 && it.Pos >= it.Packed &&
          head.Base + it.Pos - it.Packed > header + kHeaderMost)
        overHeader = header;
      // A later header that holds a signature: a walk without an end mark may
      // have read a gap and the next archive's header as one of its own.
      if (count > 1 && it.Pos >= it.Packed)
        Signatures(header, std::min(head.Base + it.Pos - it.Packed, header + kHeaderMost), inHeaders);
      if (streaming) {
        if (cb_.OnItem) cb_.OnItem(it);
        return;
      }
      if (!why && (why = Implausible(it, head.WindowSize, weak, req_.Delimiter, head.Fmt->Tag.c_str())))
        whyAt = count;
      if (!why && ruleWhy && ruleWhyAt == count) {
        why = ruleWhy;
        whyAt = count;
      }
      if (weak) {
        held.push_back(it);
        return;
      }
      if (why) return;  // the walk stops here
      streaming = true;  // a strong signature's first item is plausible
      if (cb_.Found) cb_.Found(start, head);
      if (cb_.OnItem) cb_.OnItem(it);
    };
    lc.Enough = [&] { return why != nullptr || endsAt != UINT64_MAX; };
    ListResult r = ListArchive(module_, req, lc);
    if (!r.Fmt) return false;
    if (endsAt != UINT64_MAX) {
      // Ended by the rules: at the format's own end, or at other bytes.
      r.Result = endedClean ? Outcome::NoMoreItems : Outcome::BadArchive;
      r.LastStart = u32(endsAt - r.Base);
      r.Items = count;
    }
    const uint64_t last = r.Base + r.LastStart;
    const uint64_t markLen =
        rules && rules->EndMark && last <= fileSize ? rules->EndMark(file + last, fileSize - last) : 0;
    // A walk that went on past the format's end mark into other bytes.
    if (r.Result == Outcome::BadArchive && markLen && count > 0) r.Result = Outcome::NoMoreItems;

    std::string reason;
    if (streaming) {
    } else if (r.Result == Outcome::NeedsListing) {
      if (cb_.Found) cb_.Found(start, head);  // a listing-text reader's signature
    } else if (why) {
      reason = Printf("item %" PRIu64 ": %s", whyAt, why);
    } else if (count == 0) {
      reason = r.Result == Outcome::NoMoreItems ? "no item" : "damaged before its first item";
    } else if (weak && r.Result != Outcome::NoMoreItems) {
      reason = Printf("a weak signature, and the walk ended with %s after %" PRIu64 " items",
                      OutcomeName(r.Result), count);
    } else if (weak && rules && rules->EndMark && !markLen && last < fileSize &&
               endsAt == UINT64_MAX) {
      // The reader ends its walk at bytes that merely resemble the end mark.
      reason = Printf("the walk ended after %" PRIu64 " items at bytes that are not the %s end mark",
                      count, r.Fmt->Tag.c_str());
    } else {
      if (cb_.Found) cb_.Found(start, head);
      if (cb_.OnItem)
        for (const Item& it : held) cb_.OnItem(it);
    }
    if (reason.empty()) {
      Accept(start, r, overHeader, weak);
      // Asked now, behind the archive they are in: one that lists is the
      // archive the walk ran into.
      // Those at or behind the archive's end the search meets anyway.
      const uint64_t end = report_.Archives.back().End;
      uint64_t innerEnd = start + 1;
      for (const Candidate& c : inHeaders) {
        if (c.Start >= end) break;
        // The format's own headers are its own: readers may leave the file
        // anywhere behind one, so its position is not known exactly.
        if (c.Start < innerEnd || c.Fmt == r.Fmt) continue;
        const size_t before = report_.Archives.size();
        Try(c);
        if (report_.Archives.size() > before) innerEnd = report_.Archives.back().End;
      }
      return true;
    }
    Reject(start, r.Fmt, reason);
    // The chain's later headers would walk the same tail: remember them,
    // where every window reaches the end of the file.
    if (sig && sig->Chained && weak &&
        r.Base + r.WindowSize == req_.Archive->size()) {
      const uint64_t upTo = why ? whyAt : count;
      for (uint64_t k = 1; k < upTo && k <= held.size(); ++k) {
        const uint64_t at = r.Base + held[k - 1].Pos;
        if (at > start) chains_.emplace(ChainKey(r.Fmt, at), start);
      }
    }
    return true;
  }

  void Accept(uint64_t start, const ListResult& r, uint64_t overHeader, bool weak) {
    // The walk's last call began where the end mark (or the damage) begins:
    // the archive's bytes end there, whatever the reader read ahead.
    uint64_t end = r.Base + r.LastStart;
    if (r.Result == Outcome::NeedsListing) end = start + 1;
    // A walk that read on into other bytes (an item whose data runs past the
    // end of the file, a nameless one, one with control bytes or no date:
    // the gap or the next archive read as items) covers only the items
    // before: the search goes on from that item's header, which may be the
    // next archive's.
    if (overHeader != UINT64_MAX) end = std::min(end, overHeader);
    for (const StatedSize& s : kStatedSizes) {
      if (r.Fmt->Tag != s.Tag) continue;
      const uint64_t n = req_.Archive->size(), at = start + s.At;
      if (at + 4 > n) continue;
      const u8* d = req_.Archive->data() + at;
      const uint64_t stated = u32(d[0]) | u32(d[1]) << 8 | u32(d[2]) << 16 | u32(d[3]) << 24;
      if (stated <= n - start) end = std::max(end, start + stated);
    }
    end = std::max(end, start + 1);
    // An archive found by a weak signature may still be chance: strong
    // signatures inside it are asked all the same.
    if (weak) {
      weakSkipUntil_ = std::max(weakSkipUntil_, end);
      skipUntil_ = std::max(skipUntil_, start + 1);
    } else {
      skipUntil_ = std::max(skipUntil_, end);
    }
    report_.Archives.push_back({start, end, r});
    if (cb_.Listed) cb_.Listed(start, r);
  }

  const Module& module_;
  const ScanRequest& req_;
  const ScanCallbacks& cb_;
  std::vector<Compiled> compiled_;
  std::array<std::vector<size_t>, 256> byByte_;
  std::array<bool, 256> hot_{};
  std::vector<u8> pairs_;  // 1 at (anchor | next << 8) when a signature may match there
  u32 reach_ = 0;  // the largest distance from an archive's start to an anchor byte
  uint64_t skipUntil_ = 0;  // candidates below lie inside an archive found
  uint64_t weakSkipUntil_ = 0;  // weak ones below lie inside one found by a weak signature
  std::vector<Candidate> pending_;
  // Headers of rejected chained walks (format and offset), with the offset
  // of the walk that went through them.
  std::unordered_map<uint64_t, uint64_t> chains_;
  ScanReport report_;
};

}  // namespace

namespace {

// 0, or a time of day and a calendar date DOS can hold.
bool DosDateTimeOk(u32 v) {
  if (v == 0) return true;
  const u32 t = v & 0xFFFF, d = v >> 16;
  const u32 sec2 = t & 31, min = (t >> 5) & 63, hour = t >> 11;
  const u32 day = d & 31, month = (d >> 5) & 15, year = 1980 + (d >> 9);
  static constexpr u8 kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (sec2 >= 30 || min >= 60 || hour >= 24 || month < 1 || month > 12 || day < 1) return false;
  if (month == 2 && day == 29) return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= kDays[month - 1];
}

// Readers that give no packed size of their own (CAB's folders are packed
// as a whole; ZXZip counts sectors).
bool GivesPackedSizes(const char* tag) {
  return std::strcmp(tag, "CAB") != 0 && std::strcmp(tag, "ZXZ") != 0;
}

}  // namespace

const char* Implausible(const Item& it, u32 window, bool weak, char delimiter, const char* tag) {
  if (it.Pos > window) return "its data runs past the end of the file";
  if (it.Packed > window) return "its packed size is larger than the file";
  if (!DosDateTimeOk(it.DateTime)) return "its date and time are not a DOS date and time";
  if (it.Name.empty()) return "it has no name";
  for (const char ch : it.Name) {
    const u8 b = u8(ch);
    if (b < 0x20 && ch != delimiter) return "its name holds control bytes";
  }
  // No packer of these formats shrinks data more than about 1000 to 1 (a
  // volume of a multi-volume archive may hold a sliver of a large file, so
  // a strong signature's first item may).
  if (weak && it.Packed > 0 && it.Size > uint64_t(it.Packed) * 2048 + 65536)
    return "its size is more than 2048 times its packed size";
  if (weak && it.Packed == 0 && it.Size > 0 && GivesPackedSizes(tag))
    return "it has a size but no packed data";
  // Packers store what does not shrink: packed data hardly outgrows it.
  if (weak && GivesPackedSizes(tag) && it.Packed > uint64_t(it.Size) + it.Size / 4 + 4096)
    return "its packed size is far larger than its size";
  if (weak && it.DateTime == 0 && GivesPackedSizes(tag)) return "it has no date";
  // An ARC name field is 13 bytes with its NUL: 12 bytes at most, listed
  // behind a space.
  if (std::strcmp(tag, "ARC") == 0 && it.Name.size() > 13) return "its ARC name has no NUL";
  return nullptr;
}

const std::vector<ScanSignature>& ScanSignatures() { return kSignatures; }
const std::vector<Unscannable>& UnscannableFormats() { return kUnscannable; }

ScanReport ScanArchives(const Module& module, const ScanRequest& request,
                        const ScanCallbacks& callbacks) {
  return Scanner(module, request, callbacks).Run();
}

}  // namespace bfhost
