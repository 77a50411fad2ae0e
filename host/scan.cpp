// How the scan finds archives inside other files.
//
// A file may hold archives anywhere: behind a self-extractor's loader, one
// after another on a disk image, inside a program's resources. Our readers
// only answer "is there an archive at this offset", so the scan has to
// choose offsets worth asking, and then decide whether what the reader
// listed there is an archive or chance bytes that happened to pass Detect.
//
// Choosing offsets. Each format with a signature (host/format_facts.cpp)
// gives the bytes its archives start with and where they sit. One pass of
// the byte search (host/search.cpp: Hyperscan, or a portable loop) gives
// every match in offset order; the matches at one offset are asked together,
// in registration order, once the search has passed it. Offset 0 is asked of
// every reader first, as `list` does, so formats without a signature are
// still found when the file is their archive.
//
// Judging a candidate. A signature of four known bytes or more is strong:
// its first plausible item is enough, and its items stream out as they
// come. A weak one (ARC's one-byte mark, HA's two letters) is found by
// chance in every large file, so its items are held until the walk ends,
// and it is reported only when every item is plausible (Implausible: inside
// the file, a DOS date, a name without control bytes, sizes in proportion),
// its format's own rules pass (host/scan_rules.cpp: what the format's
// writers always write), and the walk ended at the archive's end. ARC's
// candidates come by the million: their first header is judged without a
// walk (FormatRules::FirstItem).
//
// Where an archive ends. A walk's last call began where the end mark or the
// damage begins, so the archive's bytes end there, or at the size its header
// states (CAB). Walks without an end mark run on into whatever follows: the
// first item that would not pass as a first one ends the archive there, a
// header that holds another format's signature is asked on its own, and the
// zeros that fill a disk sector behind an archive that ends with the file
// are slack, not damage (SectorSlackAt). Candidates inside an archive found
// are passed over (weak ones only inside archives found by a weak
// signature), so every archive is reported once.
//
// The walk of one candidate is three steps: WalkItems (the reader's walk,
// each item seen by SeeItem), Judge (how it ended, and why not to report
// it) and Settle (report it, or reject it and remember the chain's headers
// so a weak chain is not walked again from inside).
//
// One large file on many cores. Which candidates are asked depends on the
// archives found before them (those inside one are passed over), so the
// judging that counts stays on the calling thread, in offset order, exactly
// as with one thread. But how a candidate is judged depends on its bytes
// alone: each worker judges ahead the candidates of the chunk it has just
// searched, and for those turned away (nearly all) the calling thread only
// hands on the counts and the reason, if it asks that candidate at all;
// those that may be reported it walks again, as their items go out in
// order. A worker passes over what lies inside the
// archives it found ahead, as the calling thread will (a strong signature's
// up to its second header: its walk ahead stops at its first plausible
// item), and stops judging ahead once the calling thread waits for its
// chunk, which then judges the rest itself. The bytes are cut into chunks
// (16 MiB); workers take them in order, each giving every match that starts
// in its chunk (reading on past its end by the longest signature, so a
// signature across a border is found by the chunk it starts in), and the
// calling thread hands each chunk's matches to the judging as one search
// would have given them. The matches below an archive found are handed
// over too and passed over there, just as the single search would not
// have given them; a worker that starts on a chunk behind an archive
// already found searches only behind it. At most four chunks a worker are
// searched ahead of the judging, and the matches they hold are bounded as
// a whole (kMatchesHeld): a chunk that finds more stops there, and the
// judging searches its rest itself, as one search does. The verdicts
// ahead are bounded too (kJudgedAhead); the candidates past them are
// judged on the calling thread.
#include "host/scan.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "host/format_facts.h"
#include "host/scan_rules.h"
#include "host/text.h"

namespace bfhost {
namespace {

template <size_t N>
std::string B(const char (&s)[N]) {  // the bytes of a literal, NULs included
  return std::string(s, N - 1);
}

// The signatures of the format table, made once: `mask` where Bytes holds
// more than known bytes and '?'.
std::vector<ScanSignature> MakeSignatures() {
  std::vector<ScanSignature> out;
  for (size_t k = 0; k < kFormatFactCount; ++k)
    for (const SignatureRow& row : kFormatFacts[k].Signatures) {
      if (row.Bytes.empty()) continue;
      std::string bytes(row.Bytes), mask(bytes.size(), 'x');
      for (size_t i = 0; i < bytes.size(); ++i)
        if (row.Mask) mask[i] = row.Mask[i];
        else if (bytes[i] == '?') mask[i] = '?';
      const size_t known = size_t(std::count(mask.begin(), mask.end(), 'x'));
      const bool weak = known < 4 && row.Kind != SignatureKind::Strong;
      out.push_back({kFormatFacts[k].Tag, std::move(bytes), std::move(mask), row.At, weak,
                     row.Kind == SignatureKind::Chained, row.Starts});
    }
  return out;
}

std::vector<Unscannable> MakeUnscannable() {
  std::vector<Unscannable> out;
  for (size_t k = 0; k < kFormatFactCount; ++k)
    if (kFormatFacts[k].NoSignature) out.push_back({kFormatFacts[k].Tag, kFormatFacts[k].NoSignature});
  return out;
}

const std::vector<ScanSignature>& Signatures() {
  static const std::vector<ScanSignature> sigs = MakeSignatures();
  return sigs;
}

constexpr uint64_t kHeaderMost = 4096;  // the most of an item's header searched for signatures

// A candidate judged on a worker ahead of the judging thread. Only one
// that is not reported is judged through there: its counts and its reason
// wait for the judging thread, which hands them on if it asks that
// candidate at all. One that may be reported is walked again there, where
// its items go out in order.
struct Verdict {
  enum Kind : u8 {
    None,  // not judged ahead: the judging thread does it all
    Walk,  // the judging thread walks it (no quick look first)
    Done,  // turned away as below
  } What = None;
  uint64_t Candidates = 0, Items = 0;  // what it adds to the report's counts
  const Format* Fmt = nullptr;         // the rejection, when there is one
  bool Rejected = false;
  std::string Why;
  std::vector<uint64_t> Chain;  // the later headers of a rejected chain (ChainKey)
  uint64_t End = 0;             // Walk: where the archive would end, when reported
};

struct Candidate {
  uint64_t Start;
  const Format* Fmt;
  const ScanSignature* Sig;
  Verdict Ahead = {};
};

// Below 1 MiB the portable loop is as quick as Hyperscan. Compiling
// Hyperscan's database takes about 4 ms, which the search repays from
// about 8 MiB: files between wait for it only once it is there.
constexpr uint64_t kHyperscanFrom = uint64_t(1) << 20;
constexpr uint64_t kHyperscanCompileFrom = uint64_t(8) << 20;

// Searching side by side: the bytes a worker searches at a time, the
// chunks searched ahead of the judging per worker, the most matches held
// for the judging at once (16 bytes each: 64 MiB), and the most of them
// judged ahead on the workers (some 200 bytes a verdict with its reason:
// about 12 MiB, and the headers of the chains they rejected).
constexpr uint64_t kChunkBytes = uint64_t(16) << 20;
constexpr size_t kChunksAhead = 4;
constexpr size_t kMatchesHeld = size_t(1) << 22;
constexpr size_t kJudgedAhead = size_t(1) << 16;

// The signatures a scan looks for (those of the formats the module has, or
// of one), compiled once per process for each engine.
struct SearchSet {
  std::vector<const ScanSignature*> Sigs;
  std::vector<const Format*> Fmts;  // of Sigs
  std::shared_ptr<const SignatureSearch> Search;
};

// nullptr when `compile` is false and it has not been made yet.
std::shared_ptr<const SearchSet> SearchFor(const Module& module, const Format* only,
                                           SearchEngine engine, bool compile = true) {
  static std::mutex mu;
  static std::map<std::tuple<const Module*, const Format*, SearchEngine>,
                  std::shared_ptr<const SearchSet>>
      made;
  const std::lock_guard<std::mutex> lock(mu);
  const auto key = std::make_tuple(&module, only, engine);
  if (!compile) {
    const auto it = made.find(key);
    return it == made.end() ? nullptr : it->second;
  }
  auto& slot = made[key];
  if (slot) return slot;
  auto set = std::make_shared<SearchSet>();
  for (const ScanSignature& s : Signatures()) {
    const Format* f = module.find(s.Tag);
    if (!f || (only && f != only)) continue;
    set->Sigs.push_back(&s);
    set->Fmts.push_back(f);
  }
  set->Search = MakeSignatureSearch(set->Sigs, engine);
  if (!set->Search) set->Search = MakeSignatureSearch(set->Sigs, SearchEngine::Portable);
  slot = set;
  return slot;
}

class Scanner {
 public:
  Scanner(const Module& module, const ScanRequest& req, const ScanCallbacks& cb)
      : module_(module), req_(req), cb_(cb) {
    const SearchEngine engine = req.Engine.value_or(PreferredSearchEngine());
    const uint64_t n = req.Archive->size();
    if (engine == SearchEngine::Hyperscan && !req.Engine && n < kHyperscanCompileFrom)
      set_ = n < kHyperscanFrom ? nullptr : SearchFor(module, req.Only, engine, false);
    else
      set_ = SearchFor(module, req.Only, engine);
    if (!set_) set_ = SearchFor(module, req.Only, SearchEngine::Portable);
    // Spans of a few KiB inside a walk's headers: the portable loop.
    headerSet_ = set_->Search->Engine() == SearchEngine::Portable
                     ? set_
                     : SearchFor(module, req.Only, SearchEngine::Portable);
  }

  ScanReport Run() {
    const uint64_t n = req_.Archive->size();
    if (req_.ProbeStart) {
      Walk(req_.Only, 0, nullptr);
      skipUntil_ = std::max<uint64_t>(skipUntil_, 1);  // every reader has had offset 0
    }
    if (req_.FirstOnly && !report_.Archives.empty()) return std::move(report_);
    const uint64_t from = std::min(skipUntil_, n);
    const uint64_t chunk = req_.ChunkBytes ? req_.ChunkBytes : kChunkBytes;
    if (req_.Workers <= 1 || req_.FirstOnly || n - from < 2 * chunk ||
        !SearchSideBySide(from, chunk))
      report_.BytesSearched += set_->Search->Find(req_.Archive->data(), n, req_.Archive->holes(),
                                                  from, UINT64_MAX, &Heard, this);
    if (!stopped_) SettleGroup();
    return std::move(report_);
  }

 private:
  // The matches that start in [From, To), as one worker found them; those
  // from Rest on are not among them (the chunk held as many as it may).
  struct Chunk {
    uint64_t From = 0, To = 0, Rest = 0;
    std::vector<SignatureMatch> Found;
    std::vector<Verdict> Ahead;  // of the first of Found (fewer: the rest judged later)
    uint64_t Searched = 0;
    bool Ready = false;
  };

  struct Collector {
    std::vector<SignatureMatch>* Out;
    size_t Most;
    uint64_t Cut = UINT64_MAX;
  };
  // Stops at the first start past the most a chunk may hold: the matches
  // at one start are kept together.
  static uint64_t Collect(void* context, const SignatureMatch& m) {
    Collector& c = *static_cast<Collector*>(context);
    if (c.Out->size() >= c.Most && m.Start != c.Out->back().Start) {
      c.Cut = m.Start;
      return UINT64_MAX;
    }
    c.Out->push_back(m);
    return m.Start;
  }

  // A worker's search of one chunk, from `skip` on (what lies below lies in
  // an archive found). A chunk that could not be searched is left to the
  // judging whole.
  // `wanted` is true once the judging thread waits for this chunk: what is
  // not judged ahead by then it judges itself.
  template <class Wanted>
  void SearchChunk(Chunk& c, size_t most, size_t judged, uint64_t skip,
                   const Wanted& wanted) const noexcept {
    const uint64_t from = std::max(c.From, skip);
    c.Rest = c.To;
    if (from >= c.To) return;
    try {
      Collector col{&c.Found, most};
      c.Searched = set_->Search->Find(req_.Archive->data(), req_.Archive->size(),
                                      req_.Archive->holes(), from, c.To, &Collect, &col);
      c.Rest = std::min(c.To, col.Cut);
    } catch (...) {  // memory
      c.Found.clear();
      c.Searched = 0;
      c.Rest = from;
      return;
    }
    try {
      JudgeAhead(c, judged, wanted);
    } catch (...) {  // memory: the judging thread judges them
      std::vector<Verdict>().swap(c.Ahead);
    }
  }

  // The candidates of a chunk judged on the worker that found them: each
  // on its own bytes alone, as the judging thread would judge it, whatever
  // was found before it. A chain rejected here
  // is not walked again from inside (the judging thread walks those of its
  // headers it asks, unless it rejected the chain itself).
  template <class Wanted>
  void JudgeAhead(Chunk& c, size_t most, const Wanted& wanted) const {
    const size_t n = std::min(c.Found.size(), most);
    c.Ahead.resize(n);
    std::unordered_set<uint64_t> chained;
    // As the judging thread passes over candidates inside archives found
    // (those found here: it may find others, or not these).
    uint64_t skip = 0, weakSkip = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i % 16 == 0 && wanted()) break;
      const SignatureMatch& m = c.Found[i];
      const Candidate cand{m.Start, set_->Fmts[m.Index], set_->Sigs[m.Index]};
      if (m.Start < skip || (cand.Sig->Weak && m.Start < weakSkip)) continue;
      // The same start and format from two signatures: the first counts.
      bool again = false;
      for (size_t j = i; j-- > 0 && c.Found[j].Start == m.Start;)
        again = again || set_->Fmts[c.Found[j].Index] == cand.Fmt;
      if (again) continue;
      if (cand.Sig->Weak && cand.Sig->Chained && chained.count(ChainKey(cand.Fmt, cand.Start)))
        continue;
      Verdict& v = c.Ahead[i];
      if (!QuickLook(cand, v)) WalkAhead(cand, v);
      chained.insert(v.Chain.begin(), v.Chain.end());
      if (v.What == Verdict::Walk && cand.Sig->Weak) {
        weakSkip = std::max(weakSkip, v.End);
        skip = std::max(skip, m.Start + 1);
      } else if (v.What == Verdict::Walk) {
        skip = std::max(skip, v.End);
      }
    }
  }

  // The search shared out over the workers, the matches judged here in
  // offset order. False when no worker could be started (nothing was
  // searched).
  bool SearchSideBySide(uint64_t from, uint64_t chunkBytes) {
    const uint64_t n = req_.Archive->size();
    const size_t count = size_t((n - from + chunkBytes - 1) / chunkBytes);
    std::vector<Chunk> chunks(count);
    for (size_t k = 0; k < count; ++k) {
      chunks[k].From = from + k * chunkBytes;
      chunks[k].To = std::min(n, chunks[k].From + chunkBytes);
    }
    const size_t workers = std::min<size_t>(req_.Workers, count);
    const size_t ahead = workers * kChunksAhead;
    const size_t most =
        std::max<size_t>(1, (req_.MatchesHeld ? req_.MatchesHeld : kMatchesHeld) / ahead);
    const size_t verdicts = (req_.JudgedAhead ? req_.JudgedAhead : kJudgedAhead) / ahead;
    std::mutex m;
    std::condition_variable cv;
    size_t next = 0, judged = 0;
    bool stop = false;
    std::atomic<uint64_t> skip{from};
    // The chunk the judging thread waits for: its worker stops judging ahead.
    std::atomic<size_t> waiting{SIZE_MAX};
    const auto work = [&] {
      for (;;) {
        size_t k;
        {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return stop || next >= count || next < judged + ahead; });
          if (stop || next >= count) return;
          k = next++;
        }
        SearchChunk(chunks[k], most, verdicts, skip.load(std::memory_order_relaxed),
                    [&] {
                      return !req_.JudgeAheadAll && waiting.load(std::memory_order_relaxed) == k;
                    });
        {
          const std::lock_guard<std::mutex> lock(m);
          chunks[k].Ready = true;
        }
        cv.notify_all();
      }
    };
    std::vector<std::thread> threads;
    struct Joiner {  // also when a callback throws
      std::vector<std::thread>& threads;
      std::mutex& m;
      std::condition_variable& cv;
      bool& stop;
      ~Joiner() {
        {
          const std::lock_guard<std::mutex> lock(m);
          stop = true;
        }
        cv.notify_all();
        for (std::thread& t : threads) t.join();
      }
    } joiner{threads, m, cv, stop};
    try {
      while (threads.size() < workers) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // goes on with the workers it has
    }
    if (threads.empty()) return false;

    const u8* d = req_.Archive->data();
    for (size_t k = 0; k < count && !stopped_; ++k) {
      Chunk& c = chunks[k];
      {
        std::unique_lock<std::mutex> lock(m);
        if (!c.Ready) {
          waiting.store(k, std::memory_order_relaxed);
          cv.wait(lock, [&] { return c.Ready; });
        }
      }
      report_.BytesSearched += c.Searched;
      for (size_t i = 0; i < c.Found.size(); ++i)
        if (OnMatch(c.Found[i], i < c.Ahead.size() ? &c.Ahead[i] : nullptr) == UINT64_MAX) break;
      if (!stopped_ && c.Rest < c.To) {
        const uint64_t rest = std::max(c.Rest, std::min(skipUntil_, c.To));
        report_.BytesSearched +=
            set_->Search->Find(d, n, req_.Archive->holes(), rest, c.To, &Heard, this);
      }
      std::vector<SignatureMatch>().swap(c.Found);
      std::vector<Verdict>().swap(c.Ahead);
      skip.store(skipUntil_, std::memory_order_relaxed);
      {
        const std::lock_guard<std::mutex> lock(m);
        judged = k + 1;
      }
      cv.notify_all();
    }
    return true;
  }

  static uint64_t Heard(void* self, const SignatureMatch& m) {
    return static_cast<Scanner*>(self)->OnMatch(m);
  }

  // The search gives matches in offset order; those at one offset are asked
  // together, in registration order, once the search has passed it.
  uint64_t OnMatch(const SignatureMatch& m, Verdict* ahead = nullptr) {
    if (!group_.empty() && group_.front().Start != m.Start) {
      SettleGroup();
      if (req_.FirstOnly && !report_.Archives.empty()) {
        stopped_ = true;
        return UINT64_MAX;
      }
    }
    const ScanSignature* s = set_->Sigs[m.Index];
    Candidate cand{m.Start, set_->Fmts[m.Index], s};
    if (m.Start >= skipUntil_ && !(s->Weak && m.Start < weakSkipUntil_)) {
      // The same start and format from two signatures counts once.
      auto it = group_.begin();
      while (it != group_.end() && it->Fmt->Index < cand.Fmt->Index) ++it;
      if (it == group_.end() || it->Fmt != cand.Fmt) {
        if (ahead) cand.Ahead = std::move(*ahead);
        group_.insert(it, std::move(cand));
      }
    }
    return std::max(skipUntil_, m.Start);
  }

  void SettleGroup() {
    for (const Candidate& c : group_) {
      if (req_.FirstOnly && !report_.Archives.empty()) break;
      if (c.Start < skipUntil_ || (c.Sig->Weak && c.Start < weakSkipUntil_)) continue;
      Try(c);
    }
    group_.clear();
  }

  // Candidates that start in [from, to).
  void Signatures(uint64_t from, uint64_t to, std::vector<Candidate>& out) const {
    const auto& a = *req_.Archive;
    for (const SignatureMatch& m :
         headerSet_->Search->FindAll(a.data(), a.size(), a.holes(), from, to))
      out.push_back({m.Start, headerSet_->Fmts[m.Index], headerSet_->Sigs[m.Index]});
  }

  // The first header of a format whose candidates come by the million,
  // judged as its walk would judge it, without the walk: true when the
  // candidate was turned away here, with the walk's reason and counts.
  bool QuickLook(const Candidate& c, Verdict& v) const {
    if (!req_.QuickLook) return false;
    const FormatRules* own = RulesFor(c.Fmt->Tag.c_str());
    if (!own || !own->FirstItem) return false;
    const uint64_t n = req_.Archive->size();
    const u8* d = req_.Archive->data() + c.Start;
    const FormatRules* rules = RulesFor(c.Fmt->Tag.c_str(), c.Sig->Weak);
    // Turned away by the rules for first bytes, or refused by Detect: the
    // walk says so.
    if (rules && rules->Start && rules->Start(d, n - c.Start)) return false;
    Item it;
    const QuickItem first = own->FirstItem(d, n - c.Start, req_.Delimiter, it);
    if (first == QuickItem::Ask) return false;
    const FileWindow w = WindowAt(n, c.Start);
    const auto reject = [&](std::string why, uint64_t items) {
      v.What = Verdict::Done;
      v.Candidates = 1;
      v.Items = items;
      v.Fmt = c.Fmt;
      v.Rejected = true;
      v.Why = std::move(why);
      return true;
    };
    if (first == QuickItem::NoItem) return reject("no item", 0);
    const u32 len = it.Pos;
    const uint64_t next = uint64_t(u32(w.Offset)) + len + it.Packed;
    if (next > 0xFFFFFFFFu) return reject("damaged before its first item", 0);
    it.Pos = u32(next);
    const char* ruled = nullptr;
    if (rules && rules->ItemRule) {
      HeaderView view{d, n - c.Start, d, n - c.Start, d + std::min<uint64_t>(len, n - c.Start),
                      &it, 1, d};
      ruled = rules->ItemRule(view);
      // The walk judges where it ends.
      if (ruled == kEndsHere || ruled == kNotAHeader) return false;
    }
    const char* why = Implausible(it, w.Size, c.Sig->Weak, req_.Delimiter, c.Fmt->Tag.c_str());
    if (!why) why = ruled;
    if (!why) return false;
    return reject(Printf("item 1: %s", why), 1);
  }

  // What a verdict reached ahead (or by the quick look) adds to the report.
  void Apply(uint64_t start, const Verdict& v) {
    report_.Candidates += v.Candidates;
    report_.ItemsWalked += v.Items;
    if (v.Rejected) Reject(start, v.Fmt, v.Why);
    for (const uint64_t key : v.Chain) chains_.emplace(key, start);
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
    if (c.Ahead.What == Verdict::Done) {
      ++report_.JudgedAhead;
      Apply(c.Start, c.Ahead);
      return;
    }
    if (c.Ahead.What == Verdict::None) {  // else the quick look let it through ahead
      Verdict quick;
      if (QuickLook(c, quick)) {
        Apply(c.Start, quick);
        return;
      }
    }
    Walk(c.Fmt, c.Start, c.Sig);
  }

  void Reject(uint64_t start, const Format* f, std::string why) {
    ++report_.Rejected;
    if (cb_.Rejected) cb_.Rejected({start, f, std::move(why)});
  }

  // What one candidate's walk saw, item by item, for Judge and Settle.
  struct WalkSeen {
    const Format* Only = nullptr;
    uint64_t Start = 0;
    const ScanSignature* Sig = nullptr;  // nullptr: the offset-0 probe
    bool Probe = false, Weak = false;
    // Walked ahead on a worker: nothing goes out, and a strong signature's
    // walk stops at its first plausible item (Reportable).
    bool Ahead = false, Reportable = false;
    uint64_t Walked = 0;  // items given
    const FormatRules* Rules = nullptr;
    ListResult Head;                  // Detect's answer
    ListResult Result;                // the walk's end, as the rules read it
    std::vector<Candidate> InHeaders;  // signatures inside its later headers
    std::vector<Item> Held;            // a weak candidate's items, until the walk has ended
    bool Streaming = false;            // reported: items go straight out
    const char* Why = nullptr;         // why an item is implausible, and which
    uint64_t Count = 0, WhyAt = 0;
    // Where the item being given began, and where the first implausible one
    // began.
    uint64_t Header = 0, OverHeader = UINT64_MAX, PrevEnd = 0;
    // Set by the format's rules: why an item is none its writers made, and
    // the header at which the archive ended (the walk stops there).
    const char* RuleWhy = nullptr;
    uint64_t RuleWhyAt = 0, EndsAt = UINT64_MAX;
    bool EndedClean = false;
    uint64_t MarkLen = 0;  // the format's end mark where the walk ended
  };

  // Lists the candidate at `start` (the offset-0 probe when sig is nullptr:
  // reported whatever it lists) and reports it when its listing is
  // plausible; false when Detect said no. Three steps: the walk, the
  // judgement of how it ended, and the report or rejection.
  bool Walk(const Format* only, uint64_t start, const ScanSignature* sig) {
    ++report_.Candidates;
    WalkSeen w = BeginWalk(only, start, sig);
    if (const char* no = StartRule(w)) {
      Reject(start, only, no);
      return true;
    }
    const bool detected = WalkItems(w);
    report_.ItemsWalked += w.Walked;
    if (!detected) return false;
    const std::string reason = Judge(w);
    Settle(w, reason);
    return true;
  }

  // The same walk ahead, on a worker: the verdict of a candidate that is
  // not reported; one that may be is left to be walked again (Walk).
  void WalkAhead(const Candidate& c, Verdict& v) const {
    v.What = Verdict::Walk;
    WalkSeen w = BeginWalk(c.Fmt, c.Start, c.Sig);
    w.Ahead = true;
    const auto done = [&](const Format* rejected, std::string why) {
      v.What = Verdict::Done;
      v.Candidates = 1;
      v.Items = w.Walked;
      v.Fmt = rejected;
      v.Rejected = rejected != nullptr;
      v.Why = std::move(why);
    };
    if (const char* no = StartRule(w)) return done(c.Fmt, no);
    if (!WalkItems(w)) return done(nullptr, {});
    std::string reason = Judge(w);
    if (reason.empty()) {
      // A strong signature's archive is passed over up to its second
      // header: a header further in is walked here for one item only.
      v.End = w.Reportable ? std::max(c.Start + 1, w.Result.Base + w.PrevEnd)
                           : ArchiveEnd(c.Start, w.Result, w.OverHeader);
      return;
    }
    done(w.Result.Fmt, std::move(reason));
    ChainHeaders(w, [&](uint64_t key) { v.Chain.push_back(key); });
  }

  WalkSeen BeginWalk(const Format* only, uint64_t start, const ScanSignature* sig) const {
    WalkSeen w;
    w.Only = only;
    w.Start = start;
    w.Sig = sig;
    w.Probe = sig == nullptr;
    w.Weak = sig && sig->Weak;
    w.Header = start;
    // The format's own rules count for candidates the search found; a file
    // recognised at offset 0 is reported as the reader lists it.
    w.Rules = w.Probe ? nullptr : RulesFor(only->Tag.c_str(), w.Weak);
    return w;
  }

  // Why the format's rules for first bytes turn the candidate away, or nullptr.
  const char* StartRule(const WalkSeen& w) const {
    if (!w.Rules || !w.Rules->Start) return nullptr;
    return w.Rules->Start(req_.Archive->data() + w.Start, req_.Archive->size() - w.Start);
  }

  // The walk itself: each item is held to the format's rules and to what a
  // first item must be, and a reported candidate's items go straight out.
  // False when Detect said no.
  bool WalkItems(WalkSeen& w) const {
    const u8* file = req_.Archive->data();
    const uint64_t fileSize = req_.Archive->size();
    ListRequest req;
    req.FileName = req_.FileName;
    req.Archive = req_.Archive;
    req.Only = w.Only;
    req.Offset = w.Start;
    req.Delimiter = req_.Delimiter;
    ListCallbacks lc;
    lc.Detected = [&](const ListResult& r) {
      w.Head = r;
      if (w.Probe && r.Fmt) {
        w.Streaming = true;
        if (cb_.Found) cb_.Found(w.Start, r);
      }
    };
    lc.OnItem = [&](const Item& it) { SeeItem(w, it, file, fileSize); };
    lc.Enough = [&] { return w.Why != nullptr || w.EndsAt != UINT64_MAX || w.Reportable; };
    w.Result = ListArchive(module_, req, lc);
    return w.Result.Fmt != nullptr;
  }

  void SeeItem(WalkSeen& w, const Item& it, const u8* file, uint64_t fileSize) const {
    if (w.EndsAt != UINT64_MAX) return;
    const ListResult& head = w.Head;
    // Where the reader began this item: Detect's position for the first.
    const uint64_t at = head.Base + (w.Count == 0 ? head.StartPos : w.PrevEnd);
    if (w.Rules && w.Rules->ItemRule && at <= fileSize) {
      const uint64_t data = it.Pos >= it.Packed ? head.Base + it.Pos - it.Packed : at;
      HeaderView view{file + w.Start, fileSize - w.Start, file + at, fileSize - at,
                      file + std::clamp(data, at, fileSize), &it, w.Count + 1, file + at};
      const char* no = w.Rules->ItemRule(view);
      if (no == kEndsHere || no == kNotAHeader) {
        // The archive's bytes end before this item's header; the item is
        // what lies behind them.
        w.EndsAt = uint64_t(view.End - file);
        w.EndedClean = no == kEndsHere;
        return;
      }
      if (no && !w.RuleWhy) {
        w.RuleWhy = no;
        w.RuleWhyAt = w.Count + 1;
      }
    }
    ++w.Count;
    ++w.Walked;
    w.Header = w.Count == 1 ? w.Start : head.Base + w.PrevEnd;
    w.PrevEnd = it.Pos;
    const char* tag = head.Fmt->Tag.c_str();
    // An item that would not pass as a first one is where the search goes
    // on: walks without an end mark run into what follows them.
    if (w.OverHeader == UINT64_MAX &&
        (Implausible(it, head.WindowSize, false, req_.Delimiter, tag) ||
         (w.RuleWhy && w.RuleWhyAt == w.Count)))
      w.OverHeader = w.Header;
    // A header that seems longer than any is a walk that searched forward
    // for its next header, over whatever lay between.
    if (w.OverHeader == UINT64_MAX && w.Count > 1 && it.Pos >= it.Packed &&
        head.Base + it.Pos - it.Packed > w.Header + kHeaderMost)
      w.OverHeader = w.Header;
    // A later header that holds a signature: a walk without an end mark may
    // have read a gap and the next archive's header as one of its own.
    if (!w.Ahead && w.Count > 1 && it.Pos >= it.Packed)
      Signatures(w.Header, std::min(head.Base + it.Pos - it.Packed, w.Header + kHeaderMost),
                 w.InHeaders);
    if (w.Streaming) {
      if (!w.Ahead && cb_.OnItem) cb_.OnItem(it);
      return;
    }
    if (!w.Why && (w.Why = Implausible(it, head.WindowSize, w.Weak, req_.Delimiter, tag)))
      w.WhyAt = w.Count;
    if (!w.Why && w.RuleWhy && w.RuleWhyAt == w.Count) {
      w.Why = w.RuleWhy;
      w.WhyAt = w.Count;
    }
    if (w.Weak) {
      w.Held.push_back(it);
      return;
    }
    if (w.Why) return;  // the walk stops here
    w.Streaming = true;  // a strong signature's first item is plausible
    if (w.Ahead) {
      w.Reportable = true;
      return;
    }
    if (cb_.Found) cb_.Found(w.Start, head);
    if (cb_.OnItem) cb_.OnItem(it);
  }

  // How the walk ended, as the format's end reads (its rules, its end mark,
  // the slack of a disk's sector), and why the candidate is not reported
  // (empty: it is).
  std::string Judge(WalkSeen& w) const {
    const u8* file = req_.Archive->data();
    const uint64_t fileSize = req_.Archive->size();
    ListResult& r = w.Result;
    if (w.EndsAt != UINT64_MAX) {
      // Ended by the rules: at the format's own end, or at other bytes.
      r.Result = w.EndedClean ? Outcome::NoMoreItems : Outcome::BadArchive;
      r.LastStart = u32(w.EndsAt - r.Base);
      r.Items = w.Count;
    }
    const uint64_t last = r.Base + r.LastStart;
    w.MarkLen = w.Rules && w.Rules->EndMark && last <= fileSize
                    ? w.Rules->EndMark(file + last, fileSize - last)
                    : 0;
    // A walk that went on past the format's end mark into other bytes.
    if (r.Result == Outcome::BadArchive && w.MarkLen && w.Count > 0) r.Result = Outcome::NoMoreItems;
    // A walk that read the zeros filling the disk sector behind the archive
    // as a header, right where the last item's data ended.
    if (r.Result == Outcome::BadArchive && w.Count > 0 && r.LastStart == w.PrevEnd &&
        w.PrevEnd <= r.WindowSize && SectorSlackAt(r.Fmt->Tag.c_str(), file, fileSize, last))
      r.Result = Outcome::NoMoreItems;

    if (w.Streaming) return "";
    if (r.Result == Outcome::NeedsListing) {
      // A listing-text reader's signature.
      if (!w.Ahead && cb_.Found) cb_.Found(w.Start, w.Head);
      return "";
    }
    if (w.Why) return Printf("item %" PRIu64 ": %s", w.WhyAt, w.Why);
    if (w.Count == 0)
      return r.Result == Outcome::NoMoreItems ? "no item" : "damaged before its first item";
    if (w.Weak && r.Result != Outcome::NoMoreItems)
      return Printf("a weak signature, and the walk ended with %s after %" PRIu64 " items",
                    OutcomeName(r.Result), w.Count);
    if (w.Weak && w.Rules && w.Rules->EndMark && !w.MarkLen && last < fileSize &&
        w.EndsAt == UINT64_MAX)
      // The reader ends its walk at bytes that merely resemble the end mark.
      return Printf("the walk ended after %" PRIu64 " items at bytes that are not the %s end mark",
                    w.Count, r.Fmt->Tag.c_str());
    if (w.Ahead) return "";
    if (cb_.Found) cb_.Found(w.Start, w.Head);
    if (cb_.OnItem)
      for (const Item& it : w.Held) cb_.OnItem(it);
    return "";
  }

  // Reports the candidate (and asks the signatures found inside its
  // headers), or rejects it and remembers the headers its chain went
  // through.
  void Settle(const WalkSeen& w, const std::string& reason) {
    const ListResult& r = w.Result;
    if (reason.empty()) {
      Accept(w.Start, r, w.OverHeader, w.Weak);
      // Asked now, behind the archive they are in: one that lists is the
      // archive the walk ran into.
      // Those at or behind the archive's end the search meets anyway.
      const uint64_t end = report_.Archives.back().End;
      uint64_t innerEnd = w.Start + 1;
      for (const Candidate& c : w.InHeaders) {
        if (c.Start >= end) break;
        // The format's own headers are its own: readers may leave the file
        // anywhere behind one, so its position is not known exactly.
        if (c.Start < innerEnd || c.Fmt == r.Fmt) continue;
        const size_t before = report_.Archives.size();
        Try(c);
        if (report_.Archives.size() > before) innerEnd = report_.Archives.back().End;
      }
      return;
    }
    Reject(w.Start, r.Fmt, reason);
    ChainHeaders(w, [&](uint64_t key) { chains_.emplace(key, w.Start); });
  }

  // The chain's later headers of a rejected walk would walk the same tail:
  // they are remembered, where every window reaches the end of the file.
  template <class F>
  void ChainHeaders(const WalkSeen& w, F&& f) const {
    const ListResult& r = w.Result;
    if (!w.Sig || !w.Sig->Chained || !w.Weak || r.Base + r.WindowSize != req_.Archive->size())
      return;
    const uint64_t upTo = w.Why ? w.WhyAt : w.Count;
    for (uint64_t k = 1; k < upTo && k <= w.Held.size(); ++k) {
      const uint64_t at = r.Base + w.Held[k - 1].Pos;
      if (at > w.Start) f(ChainKey(r.Fmt, at));
    }
  }

  void Accept(uint64_t start, const ListResult& r, uint64_t overHeader, bool weak) {
    const uint64_t end = ArchiveEnd(start, r, overHeader);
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

  // Where the bytes of an archive reported at `start` end.
  uint64_t ArchiveEnd(uint64_t start, const ListResult& r, uint64_t overHeader) const {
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
    // Formats whose data lies behind the items' table: their header states
    // the archive's size, and the archive ends there.
    if (const FormatFacts* facts = FactsFor(r.Fmt->Tag); facts && facts->StatedSizeAt) {
      const uint64_t n = req_.Archive->size(), at = start + facts->StatedSizeAt;
      if (at + 4 <= n) {
        const u8* d = req_.Archive->data() + at;
        const uint64_t stated = u32(d[0]) | u32(d[1]) << 8 | u32(d[2]) << 16 | u32(d[3]) << 24;
        if (stated <= n - start) end = std::max(end, start + stated);
      }
    }
    return std::max(end, start + 1);
  }

  const Module& module_;
  const ScanRequest& req_;
  const ScanCallbacks& cb_;
  std::shared_ptr<const SearchSet> set_, headerSet_;
  std::vector<Candidate> group_;  // the candidates at one offset, in registration order
  bool stopped_ = false;          // the first archive found ends the search
  uint64_t skipUntil_ = 0;  // candidates below lie inside an archive found
  uint64_t weakSkipUntil_ = 0;  // weak ones below lie inside one found by a weak signature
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
  const FormatFacts* f = FactsFor(tag);
  return !f || f->GivesPackedSizes;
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
  // A fixed name field (ARC's 13 bytes with its NUL: 12 bytes at most,
  // listed behind a space) holds no longer name.
  if (const FormatFacts* f = FactsFor(tag); f && f->NameField && it.Name.size() > f->NameField)
    return "its name is longer than its name field holds";
  return nullptr;
}

const std::vector<ScanSignature>& ScanSignatures() { return Signatures(); }
const std::vector<Unscannable>& UnscannableFormats() {
  static const std::vector<Unscannable> none = MakeUnscannable();
  return none;
}

ScanReport ScanArchives(const Module& module, const ScanRequest& request,
                        const ScanCallbacks& callbacks) {
  return Scanner(module, request, callbacks).Run();
}

}  // namespace bfhost
