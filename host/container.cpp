#include "host/container.h"

#include <rapidjson/document.h>

#include "host/json.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <optional>

#include "host/fat.h"
#include "host/libraries.h"
#include "host/text.h"

namespace bfhost {
namespace {

const ArchiveLibrary& La() { return Libarchive(); }

constexpr size_t kChunk = 1 << 20;  // members are read in pieces of this size

// libarchive reads the source through these: a file by pread in blocks of
// 64 KiB, memory in place.
struct SourceReader {
  const ByteSource& src;
  const MemorySource* mem;
  uint64_t pos = 0;
  std::vector<uint8_t> block;
  const FileData* owner = nullptr;  // the bytes `mem` shows
  bool stream = false;              // read through a compression filter
  uint64_t last = 0;                // where the block handed over last began

  static la_ssize_t Read(archive*, void* self, const void** buf) {
    auto& r = *static_cast<SourceReader*>(self);
    const uint64_t size = r.src.Size();
    if (r.pos >= size) return 0;
    const size_t n = size_t(std::min<uint64_t>(size - r.pos, r.mem ? kChunk : 1 << 16));
    if (r.mem) {
      // A compressed stream's bytes are read once, in order, and nothing
      // points into them once the next block is asked for.
      if (r.stream && r.owner && r.pos > r.last) r.owner->LetGo(r.last, r.pos - r.last);
      r.last = r.pos;
      *buf = r.mem->data() + r.pos;
    } else {
      r.block.resize(n);
      if (!r.src.ReadAt(r.pos, r.block.data(), n)) return -1;
      *buf = r.block.data();
    }
    r.pos += n;
    return la_ssize_t(n);
  }
  static la_int64_t Skip(archive*, void* self, la_int64_t request) {
    auto& r = *static_cast<SourceReader*>(self);
    const uint64_t size = r.src.Size();
    const uint64_t n = std::min<uint64_t>(uint64_t(std::max<la_int64_t>(request, 0)),
                                          size > r.pos ? size - r.pos : 0);
    r.pos += n;
    return la_int64_t(n);
  }
  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& r = *static_cast<SourceReader*>(self);
    const la_int64_t base = whence == SEEK_SET ? 0
                            : whence == SEEK_CUR ? la_int64_t(r.pos)
                                                 : la_int64_t(r.src.Size());
    const la_int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    r.pos = uint64_t(to);
    return to;
  }
};

// The filters libarchive decompresses in-process (never by running an
// outside program).
constexpr int kFilters[] = {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ,
                            ARCHIVE_FILTER_LZMA, ARCHIVE_FILTER_ZSTD, ARCHIVE_FILTER_COMPRESS};

bool FilterBuiltIn(int code) {
  archive* probe = La().archive_read_new();
  if (!probe) throw std::bad_alloc();
  const int r = La().archive_read_support_filter_by_code(probe, code);
  La().archive_read_free(probe);
  return r == ARCHIVE_OK;
}

// The formats that are containers, the filters chosen by their bytes.
archive* NewReader() {
  archive* a = La().archive_read_new();
  if (!a) throw std::bad_alloc();
  // tar first: registered behind ISO 9660, its reader takes a cut header
  // for the end of the archive.
  La().archive_read_support_format_tar(a);
  La().archive_read_support_format_cpio(a);
  La().archive_read_support_format_7zip(a);
  La().archive_read_support_format_zip(a);
  La().archive_read_support_format_rar(a);
  La().archive_read_support_format_rar5(a);
  La().archive_read_support_format_cab(a);
  La().archive_read_support_format_lha(a);
  La().archive_read_support_format_iso9660(a);
  La().archive_read_support_format_raw(a);  // single compressed files
  for (int code : kFilters)
    if (FilterBuiltIn(code)) La().archive_read_support_filter_by_code(a, code);
  return a;
}

// Only the given filters, outermost first, and the bytes they give as one
// member: a compressed file read layer by layer.
archive* NewLayerReader(const std::vector<int>& filters) {
  archive* a = La().archive_read_new();
  if (!a) throw std::bad_alloc();
  La().archive_read_support_format_raw(a);
  for (int code : filters) La().archive_read_append_filter(a, code);
  return a;
}

// The container's kind as messages name it.
std::string KindName(archive* a) {
  // The mask drops the variant bits, so the different tar flavours all compare equal to
  // ARCHIVE_FORMAT_TAR.
  switch (La().archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ISO9660: return "ISO 9660";
    case ARCHIVE_FORMAT_TAR: return "tar";
    case ARCHIVE_FORMAT_CPIO: return "cpio";
    case ARCHIVE_FORMAT_7ZIP: return "7z";
    case ARCHIVE_FORMAT_ZIP: return "ZIP";
    case ARCHIVE_FORMAT_RAR: return "RAR";
    case ARCHIVE_FORMAT_RAR_V5: return "RAR 5";
    case ARCHIVE_FORMAT_CAB: return "CAB";
    case ARCHIVE_FORMAT_LHA: return "LHArc";
    case ARCHIVE_FORMAT_RAW: return "compressed";
    default: return "unknown";
  }
}

// libarchive out of memory is the run's condition, not a damaged container.
std::string ErrorText(archive* a) {
  if (La().archive_errno(a) == ENOMEM) throw std::bad_alloc();
  const char* s = La().archive_error_string(a);
  return s && *s ? s : "unreadable";
}

// The name a single compressed file's content goes by: the outer name
// without its compression suffix.
std::string Uncompressed(const std::string& outer) {
  const size_t slash = outer.find_last_of('/');
  std::string base = slash == std::string::npos ? outer : outer.substr(slash + 1);
  for (const char* ext : {".gz", ".bz2", ".xz", ".lzma", ".zst", ".Z", ".GZ", ".BZ2", ".XZ"}) {
    const size_t n = std::strlen(ext);
    if (base.size() > n && base.compare(base.size() - n, n, ext) == 0)
      return base.substr(0, base.size() - n);
  }
  const size_t dot = base.find_last_of('.');
  if (base.size() > 4 && dot != std::string::npos && dot > 0) {
    const std::string e = base.substr(dot);
    if (e == ".tgz" || e == ".TGZ") return base.substr(0, dot) + ".tar";
  }
  return "data";
}

// A container, opened: a FAT image or a libarchive reader standing on its
// first header.
struct Opened {
  std::vector<FatPart> fat;
  std::vector<SkippedPart> skippedParts;
  archive* la = nullptr;
  std::shared_ptr<const FileData> owner;  // the bytes read, when they are in memory
  std::optional<MemorySource> memory;     // libarchive's view of them
  std::unique_ptr<SourceReader> reader;
  archive_entry* first = nullptr;  // null: no members
  int firstStatus = ARCHIVE_OK;
  bool raw = false;  // a single compressed file
  unsigned layers = 1;  // levels its members are below it: filters, then the format
  ContainerKind kind = ContainerKind::Image;
  // Runs before the members are destroyed, so the reader still exists while libarchive closes.
  ~Opened() {
    if (la) La().archive_read_free(la);
  }
};

// The filters libarchive stacked, outermost first.
std::vector<int> Filters(archive* a) {
  std::vector<int> out;
  for (int i = La().archive_filter_count(a) - 1; i >= 0; --i)
    if (La().archive_filter_code(a, i) != ARCHIVE_FILTER_NONE) out.push_back(La().archive_filter_code(a, i));
  return out;
}

bool StartReader(Opened& o, const ByteSource& src, const MemorySource* mem, archive* a) {
  if (o.la) La().archive_read_free(o.la);
  o.la = a;
  o.reader = std::make_unique<SourceReader>(SourceReader{src, mem, 0, {}});
  La().archive_read_set_callback_data(o.la, o.reader.get());
  La().archive_read_set_read_callback(o.la, SourceReader::Read);
  La().archive_read_set_skip_callback(o.la, SourceReader::Skip);
  La().archive_read_set_seek_callback(o.la, SourceReader::Seek);
  if (La().archive_read_open1(o.la) == ARCHIVE_OK) return true;
  if (La().archive_errno(o.la) == ENOMEM) throw std::bad_alloc();
  return false;
}

// `room`: the layers that may still be read below this one. A compressed
// file with more filters than that is read through the first `room` only,
// so the depth limit holds for filters as it does for containers.
// `owner`: the bytes `src` reads, when they are in memory.
std::unique_ptr<Opened> Open(const ByteSource& src, const std::shared_ptr<const FileData>& owner,
                             unsigned room) {
  auto o = std::make_unique<Opened>();
  o->owner = owner;
  if (owner) o->memory.emplace(owner->data(), owner->size());
  const MemorySource* mem = owner ? &*o->memory : nullptr;
  o->fat = OpenFatImage(src, &o->skippedParts);
  if (!o->fat.empty()) return o;
  if (!StartReader(*o, src, mem, NewReader())) return nullptr;
  archive_entry* e = nullptr;
  int r = La().archive_read_next_header(o->la, &e);
  int format = La().archive_format(o->la) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == 0) return nullptr;  // no format took it
  std::vector<int> filters = Filters(o->la);
  // libarchive's tar reader takes a block of zeros for the end of an empty
  // archive: what follows the zeros would be lost. Such bytes are no tar;
  // compressed, they are a compressed file's content.
  const bool emptyTar = format == ARCHIVE_FORMAT_TAR && r == ARCHIVE_EOF;
  if (emptyTar && filters.empty()) return nullptr;
  const unsigned layers = unsigned(filters.size()) + (format == ARCHIVE_FORMAT_RAW || emptyTar ? 0 : 1);
  if (emptyTar || (layers > room && room > 0 && !filters.empty())) {
    if (filters.size() > room && room > 0) filters.resize(room);
    if (!StartReader(*o, src, mem, NewLayerReader(filters))) return nullptr;
    r = La().archive_read_next_header(o->la, &e);
    format = La().archive_format(o->la) & ARCHIVE_FORMAT_BASE_MASK;
  }
  o->reader->stream = !filters.empty();
  o->layers = format == ARCHIVE_FORMAT_RAW ? unsigned(filters.size())
                                           : unsigned(filters.size()) + 1;
  if (format == ARCHIVE_FORMAT_RAW) {
    if (filters.empty() || r < ARCHIVE_WARN) return nullptr;  // raw bytes: no container
    o->raw = true;
  }
  switch (format) {
    case ARCHIVE_FORMAT_ZIP: case ARCHIVE_FORMAT_RAR: case ARCHIVE_FORMAT_RAR_V5:
    case ARCHIVE_FORMAT_CAB: case ARCHIVE_FORMAT_LHA:
      o->kind = ContainerKind::Archive;
      break;
    default: break;
  }
  o->firstStatus = r;
  o->first = r >= ARCHIVE_WARN ? e : nullptr;
  return o;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// libarchive's words for what it cannot do, as opposed to bytes that are wrong.
bool SaysUnsupported(const std::string& message) {
  const std::string m = Lower(message);
  for (const char* w : {"unsupported", "not supported", "unavailable", "encrypt", "password",
                        "solid", "multivolume", "multi-volume", "unknown codec",
                        "unexpected codec"})
    if (m.find(w) != std::string::npos) return true;
  return false;
}

bool SaysEncrypted(const std::string& message) {
  const std::string m = Lower(message);
  return m.find("encrypt") != std::string::npos || m.find("password") != std::string::npos;
}

// A member's bytes as they are read: in memory up to a threshold, past it
// in an anonymous file that is mapped once whole and closed with the
// member, so the heap never holds a large member and nothing of it stays
// behind once it is handed on.
class MemberBytes {
 public:
  explicit MemberBytes(uint64_t inMemory) : inMemory_(inMemory) {}
  ~MemberBytes() {
    if (fd_ >= 0) close(fd_);
  }
  MemberBytes(const MemberBytes&) = delete;
  MemberBytes& operator=(const MemberBytes&) = delete;

  bool Add(const uint8_t* p, size_t n) {
    if (fd_ < 0 && !noFile_ && bytes_.size() + n > inMemory_) {
      fd_ = AnonymousFile();
      noFile_ = fd_ < 0;  // then in memory, as small members are
      if (fd_ >= 0 && !WriteAll(bytes_.data(), bytes_.size())) return false;
      if (fd_ >= 0) std::vector<uint8_t>().swap(bytes_);
    }
    size_ += n;
    if (fd_ >= 0) return WriteAll(p, n);
    bytes_.insert(bytes_.end(), p, p + n);
    return true;
  }
  uint64_t size() const { return size_; }

  // The bytes as a file to list; null when the anonymous file fails.
  std::shared_ptr<const FileData> Take() {
    if (fd_ < 0) return FileData::FromBytes(std::move(bytes_));
    try {
      auto d = FileData::FromOpenFile(fd_, "a member's temporary file");
      close(fd_);  // the mapping keeps the bytes; they go when it does
      fd_ = -1;
      return d;
    } catch (const OpenError&) {
      return nullptr;
    }
  }

 private:
  static int AnonymousFile() {
#ifdef MFD_CLOEXEC
    const int fd = memfd_create("basefmt-member", MFD_CLOEXEC);
    if (fd >= 0) return fd;
#endif
    const char* dir = std::getenv("TMPDIR");
    return open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n) {
      const ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }

  uint64_t inMemory_;
  std::vector<uint8_t> bytes_;
  int fd_ = -1;
  bool noFile_ = false;
  uint64_t size_ = 0;
};


// libarchive turns names stored as UTF-16 (Joliet, 7z, ZIP's Unicode
// fields) into the thread's locale: UTF-8 on every thread that walks,
// whatever the process's.
struct Utf8Locale {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  locale_t old = utf8 ? uselocale(utf8) : locale_t(0);
  Utf8Locale() = default;
  Utf8Locale(const Utf8Locale&) = delete;
  ~Utf8Locale() {
    if (!utf8) return;
    uselocale(old);
    freelocale(utf8);
  }
};

// ---- Members listed side by side.
//
// With workers, the thread that walks the file reads its members (the
// part that cannot be shared: a tar.gz unpacks in one stream) and hands
// each to a worker, which opens it, has it prepared (listed) and walks the
// containers inside it. What every member's walk says is kept and told on
// the walking thread in the walk's order, so the callbacks hear exactly
// what one thread would have told them. The one thing a worker cannot know
// is how much the members before its own unpacked, which the limit on
// bytes unpacked from one file counts: each is walked as though they
// unpacked nothing, and when that could have changed a check (its walk came
// within those bytes of the limit) it is walked again, in order, with them.

struct Task;

// One thing a walk said, kept to be told in order.
struct Said {
  enum class Kind { Problem, Group, Member, Check, Task };
  Kind kind;
  MemberPath path;
  IntoProblem what{};
  std::string text;
  std::shared_ptr<void> prepared;  // Member: what Prepare made of it
  uint64_t value = 0;              // Check: the bytes the limit was checked for
  uint64_t before = 0;             // Check: the bytes unpacked before the member
  std::unique_ptr<Task> task = {};
};

// Work for the member threads. The fields are the pool's, under its lock.
struct Job {
  std::function<void()> run;
  bool started = false, done = false;
  bool owned = false;                        // nobody waits for it: the pool deletes it when done
  std::condition_variable* waiter = nullptr;  // the thread waiting for it, woken alone
};

// A member of the file itself, walked on a worker.
struct Task {
  Job job;
  MemberPath path;
  std::shared_ptr<const FileData> data;
  uint64_t held = 0, copied = 0, unpackedAt = 0;
  unsigned level = 0;
  // What its walk said and came to.
  std::vector<Said> said;
  uint64_t members = 0, containers = 0, nested = 0, peak = 0;
  bool stopped = false;
  std::exception_ptr error;
};

// The member threads: one set for the process, started as work waits with
// none of them free, up to what the walk handing it on asks for and
// LimitMemberThreads allows, and kept for the next container (a thread is
// dearer to start than most members are to list).
std::atomic<unsigned> gMostThreads{UINT_MAX};

class Pool {
 public:
  static Pool& Shared() {
    static Pool& pool = *new Pool;  // never torn down: its threads wait to the process's end
    return pool;
  }
  // `want`: the threads the walk would use. With no thread to be had at
  // all, the job is done here and now.
  void Submit(Job& j, unsigned want) {
    std::unique_lock<std::mutex> lock(m_);
    if (idle_ <= queue_.size() && threads_ < std::min(want, gMostThreads.load())) {
      try {
        std::thread([this] { Work(); }).detach();
        ++threads_;
        ++idle_;  // about to wait for work
      } catch (const std::system_error&) {
      }
    }
    if (threads_ == 0) {
      j.started = true;
      lock.unlock();
      Run(j);
      return;
    }
    queue_.push_back(&j);
    lock.unlock();
    more_.notify_one();
  }
  bool Done(const Job& j) {
    std::lock_guard<std::mutex> lock(m_);
    return j.done;
  }
  // Waits for the job; one no thread has taken yet is done here instead.
  void Wait(Job& j) { Finish(j, true); }
  // The job will not be waited for: not started, it is dropped.
  void Drop(Job& j) { Finish(j, false); }

 private:
  void Finish(Job& j, bool runHere) {
    std::unique_lock<std::mutex> lock(m_);
    if (!j.started) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &j));
      if (!runHere) return;
      j.started = true;
      lock.unlock();
      Run(j);
      return;
    }
    std::condition_variable woken;
    j.waiter = &woken;
    woken.wait(lock, [&] { return j.done; });
  }
  void Run(Job& j) {
    j.run();
    if (j.owned) {
      delete &j;
      return;
    }
    std::lock_guard<std::mutex> lock(m_);
    j.done = true;
    if (j.waiter) j.waiter->notify_one();
  }
  void Work() {
    const Utf8Locale locale;
    std::unique_lock<std::mutex> lock(m_);
    for (bool first = true;; first = false) {
      if (!first) ++idle_;  // a new thread was counted idle when it was started
      more_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      Job& j = *queue_.front();
      queue_.pop_front();
      j.started = true;
      lock.unlock();
      Run(j);
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable more_;
  std::deque<Job*> queue_;
  unsigned threads_ = 0, idle_ = 0;
};

// The walking thread's side of it.
struct Side {
  unsigned workers = 1;
  std::deque<Said> pending;   // said or handed on, not yet told
  unsigned inFlight = 0;      // tasks handed on, not yet told
  uint64_t handed = 0;        // tasks handed on so far
  uint64_t copied = 0;        // their bytes in memory or temporary files
  uint64_t nested = 0;        // bytes unpacked inside the members told
  bool stop = false;          // the walk stopped at a member told
  uint64_t stopUnpacked = 0;  // then: the bytes one thread would have unpacked by then
  bool closed = false;        // every member told: the file's own groups are said at once
  // `before`: the file's own members' bytes read before this one.
  void Check(const MemberPath& path, uint64_t value, uint64_t before) {
    if (!pending.empty() && pending.back().kind == Said::Kind::Check && pending.back().path == path) {
      pending.back().value = std::max(pending.back().value, value);
      return;
    }
    pending.push_back({Said::Kind::Check, path, {}, {}, nullptr, value, before});
  }
  // A walk that ends early (an exception on its way out) leaves no task
  // behind on a thread.
  ~Side() {
    for (Said& s : pending)
      if (s.task) Pool::Shared().Drop(s.task->job);
  }
};

class Walker {
 public:
  Walker(const IntoLimits& limits, const IntoCallbacks& cb) : limits_(limits), cb_(cb) {}

  IntoReport Run(const ByteSource& src, const std::shared_ptr<const FileData>& owner,
                 const std::string& name) {
    const Utf8Locale locale;
    IntoReport rep;
    std::unique_ptr<Opened> o = Open(src, owner, limits_.Depth);
    if (cb_.Opened) cb_.Opened(o ? o->kind : ContainerKind::None);
    if (!o) return rep;
    rep.Container = true;
    name_ = name;
    Side side;
    if (cb_.Workers > 1 && cb_.Prepare && cb_.Commit) {
      side.workers = cb_.Workers;
      side_ = &side;
    }
    top_ = owner.get();
    topOwner_ = owner;
    if (o->layers > limits_.Depth) DepthReached();
    else Walk(*o, 0);
    LetGoDone();
    rep.Containers = containers_;
    rep.Members = members_;
    // Stopped at a member told, the file's own walk may have read on.
    rep.Unpacked = side.stop ? side.stopUnpacked : unpacked_ + side.nested;
    return rep;
  }

 private:
  void Problem(IntoProblem what, const std::string& message) { Emit(path_, what, message); }

  // What the walk says: told at once, or, on a worker or ahead of the
  // workers, kept to be told in the walk's order.
  void Emit(const MemberPath& path, IntoProblem what, const std::string& message) {
    if (log_) log_->push_back({Said::Kind::Problem, path, what, message, nullptr});
    else if (side_ && !side_->closed) side_->pending.push_back({Said::Kind::Problem, path, what, message, nullptr});
    else if (cb_.Problem) cb_.Problem(path, what, message);
  }

  // Said once per container and reason, when the container's walk ends.
  struct Grouped {
    IntoProblem what;
    std::string reason;
    MemberPath first;
    uint64_t count = 0;
  };
  void Group(IntoProblem what, const std::string& reason) {
    // A member of the file itself, on a worker or ahead of the workers: its
    // problem is grouped with its siblings' in the walk's order.
    if ((log_ && groups_.empty()) || (side_ && !side_->closed && groups_.size() == 1)) {
      Said said{Said::Kind::Group, path_, what, reason, nullptr};
      if (log_) log_->push_back(std::move(said));
      else side_->pending.push_back(std::move(said));
      return;
    }
    GroupAt(path_, what, reason);
  }
  void GroupAt(const MemberPath& path, IntoProblem what, const std::string& reason) {
    if (groups_.empty()) {
      Emit(path, what, reason);
      return;
    }
    for (Grouped& g : groups_.back()) {
      if (g.what == what && g.reason == reason) {
        ++g.count;
        return;
      }
    }
    groups_.back().push_back({what, reason, path, 1});
  }
  void Flush() {
    std::vector<Grouped> done = std::move(groups_.back());
    groups_.pop_back();
    for (const Grouped& g : done) {
      if (g.count == 1) {
        const std::string prefix = g.what == IntoProblem::NotOpened ? "not opened: " : "";
        Emit(g.first, g.what, prefix + g.reason);
        continue;
      }
      const std::string n = std::to_string(g.count) + " members ";
      Emit(path_, g.what,
           g.what == IntoProblem::NotOpened ? n + "not opened: " + g.reason : n + g.reason);
    }
  }

  void DepthReached() {
    Problem(IntoProblem::Depth, "a container at the depth limit (" +
                                    std::to_string(limits_.Depth) + "); not opened");
  }

  // Hands a member on and opens it when it is a container.
  void Visit(MemberBytes& bytes, unsigned level) {
    const uint64_t size = bytes.size();
    const std::shared_ptr<const FileData> data = bytes.Take();
    if (!data) {
      Group(IntoProblem::NotOpened, "no room for its bytes in memory or a temporary file");
      return;
    }
    Visit(data, size, level, size);
  }
  // `size` bytes of it are held (a slice of the container's own bytes is
  // counted as a copy would be, so the limits say what they said of one);
  // `copied` of them are in memory or a temporary file of their own.
  void Visit(const std::shared_ptr<const FileData>& data, uint64_t size, unsigned level,
             uint64_t copied) {
    if (side_ && path_.size() == 1) {
      HandOn(data, size, level, copied);
      return;
    }
    ++members_;
    held_ += size;
    MemorySource src(data->data(), data->size());
    const unsigned room = level < limits_.Depth ? limits_.Depth - level : 0;
    std::unique_ptr<Opened> inner = Open(src, data, room);
    const ContainerKind kind = inner ? inner->kind : ContainerKind::None;
    if (log_) log_->push_back({Said::Kind::Member, path_, {}, {}, cb_.Prepare(path_, data, kind)});
    else if (cb_.Member) cb_.Member(path_, data, kind);
    if (inner) {
      if (inner->layers <= room) Walk(*inner, level);
      else DepthReached();
    }
    held_ -= size;
    if (!copied && path_.size() == 1 && !log_) Done(*data);
  }

  // A member of the file itself read in place is done with: its pages of
  // the file go, so a CD image walked whole holds no more of itself than
  // the members in hand. Given back a stretch at a time, since each time
  // pauses every thread of the process.
  void Done(const FileData& member) {
    if (!top_ || member.data() < top_->data() || member.data() > top_->data() + top_->size())
      return;
    const uint64_t from = uint64_t(member.data() - top_->data());
    if (from != doneTo_) {
      LetGoDone();
      doneFrom_ = from;
    }
    doneTo_ = from + member.size();
    if (doneTo_ - doneFrom_ >= kLetGoAtOnce) LetGoDone();
  }
  void LetGoDone() {
    if (top_ && top_->CanLetGo() && doneTo_ > doneFrom_) {
      const uint64_t at = doneFrom_, length = doneTo_ - doneFrom_;
      // With workers, one of them does it, while this thread reads on.
      if (side_) {
        auto* j = new Job;
        j->owned = true;
        j->run = [top = topOwner_, at, length] { top->LetGo(at, length); };
        Pool::Shared().Submit(*j, side_->workers);
      } else {
        top_->LetGo(at, length);
      }
    }
    doneFrom_ = doneTo_;
  }
  static constexpr uint64_t kLetGoAtOnce = uint64_t(32) << 20;

  // Room for one more member below those held.
  uint64_t Room() const { return held_ < limits_.MaxMember ? limits_.MaxMember - held_ : 0; }

  bool Over(uint64_t size) {
    if (size > Room()) {
      Problem(IntoProblem::TooLarge,
              "larger than the " + std::to_string(limits_.MaxMember) +
                  "-byte member limit (with the members around it); skipped");
      return true;
    }
    return false;
  }
  bool TotalReached(uint64_t more) {
    if (unpacked_ + more > limits_.MaxTotal) {
      Problem(IntoProblem::Total, TotalText());
      stopped_ = true;
      return true;
    }
    // Ahead of the workers, the bytes their members unpack are not yet
    // known: the check is made again, in order, with them (Commit).
    if (side_ && !side_->closed) side_->Check(path_, unpacked_ + more, unpacked_);
    peak_ = std::max(peak_, unpacked_ + more);
    return false;
  }
  std::string TotalText() const {
    return "the " + std::to_string(limits_.MaxTotal) +
           "-byte limit on bytes unpacked from one file is reached; the rest is not read";
  }

  void Walk(Opened& o, unsigned level) {
    ++containers_;
    groups_.emplace_back();
    for (const SkippedPart& p : o.skippedParts)
      Problem(p.Lost ? IntoProblem::Damaged : IntoProblem::NotOpened,
              p.Label + " " + p.Reason + "; skipped");
    if (!o.fat.empty()) WalkFat(o, level + o.layers);
    else WalkArchive(o, level + o.layers);
    if (side_ && groups_.size() == 1) {  // the file itself: its members are all told first
      while (Commit(true)) {
      }
      side_->closed = true;
    }
    Flush();
  }

  void WalkFat(Opened& o, unsigned level) {
    for (const FatPart& part : o.fat) {
      uint64_t count = 0;
      std::string error;
      const bool ok = part.Volume->Walk(
          [&](const FatFile& f) {
            if (stopped_) return false;
            path_.push_back(part.Label.empty() ? f.Path : part.Label + "/" + f.Path);
            ReadFat(o, *part.Volume, f, level);
            path_.pop_back();
            ++count;
            return !stopped_;
          },
          error);
      if (!ok)
        Problem(IntoProblem::Damaged, "damaged FAT" + std::to_string(part.Volume->Bits()) +
                                          " volume: " + error + " (after " +
                                          std::to_string(count) + " files)");
    }
  }

  void ReadFat(const Opened& o, const FatVolume& v, const FatFile& f, unsigned level) {
    if (Over(f.Size) || TotalReached(f.Size)) return;
    // A file in one run of clusters on an image in memory is read in place.
    std::vector<Extent> runs;
    std::string why;
    if (o.owner && f.Size && v.Extents(f, runs, why) && runs.size() == 1 &&
        runs[0].Length == f.Size && runs[0].At <= o.owner->size() &&
        f.Size <= o.owner->size() - runs[0].At) {
      unpacked_ += f.Size;
      Visit(FileData::Slice(o.owner, runs[0].At, f.Size), f.Size, level, 0);
      return;
    }
    MemberBytes bytes(limits_.InMemoryMember);
    bool stored = true;
    std::string error;
    if (!v.Read(f, [&](const uint8_t* p, size_t n) { return stored = bytes.Add(p, n); }, error)) {
      Problem(IntoProblem::Damaged, "cannot be read: " + error);
      return;
    }
    if (!stored) {
      Group(IntoProblem::NotOpened, "no room for its bytes in a temporary file");
      return;
    }
    unpacked_ += f.Size;
    Visit(bytes, level);
  }

  // What a failure of libarchive's reader means. Of an archive our readers
  // list themselves (ZIP, RAR, CAB, LHArc) it is the reader's limit: the
  // listing of the archive says whether its bytes are damaged. Of the
  // others it is damage unless libarchive says it cannot do what is asked.
  // A member's data failing its check sum is damage whatever holds it.
  IntoProblem Failure(const Opened& o, const std::string& message) const {
    const std::string m = Lower(message);
    if (m.find("crc") != std::string::npos && m.find("header crc") == std::string::npos)
      return IntoProblem::Damaged;
    if (o.kind == ContainerKind::Archive || SaysUnsupported(message)) return IntoProblem::NotOpened;
    return IntoProblem::Damaged;
  }

  void WalkArchive(Opened& o, unsigned level) {
    archive_entry* e = o.first;
    int status = o.firstStatus;
    uint64_t count = 0;
    for (int retries = 0; !stopped_;) {
      if (status == ARCHIVE_EOF) return;
      if (status == ARCHIVE_RETRY && ++retries < 16) {
        status = La().archive_read_next_header(o.la, &e);
        continue;
      }
      if (status < ARCHIVE_WARN) {
        const std::string why = ErrorText(o.la);
        if (SaysEncrypted(why)) {
          Problem(IntoProblem::NamesHidden,
                  count ? "encrypted: the names after " + std::to_string(count) +
                              " members are hidden"
                        : "encrypted: names hidden");
          return;
        }
        const IntoProblem what = Failure(o, why);
        const std::string head =
            what == IntoProblem::Damaged ? "damaged " : "not opened: libarchive cannot read this ";
        Problem(what, head + KindName(o.la) + " container: " + why + " (after " +
                          std::to_string(count) + (count == 1 ? " member)" : " members)"));
        return;
      }
      retries = 0;
      if (La().archive_entry_filetype(e) == AE_IFREG && !La().archive_entry_hardlink(e)) {
        ++count;
        const char* utf8 = La().archive_entry_pathname_utf8(e);
        const char* bytes = La().archive_entry_pathname(e);
        std::string name = utf8 ? utf8 : bytes ? bytes : "";
        if (o.raw) {
          // One suffix off per filter read: n.arj.gz.gz is n.arj.
          name = path_.empty() ? name_ : path_.back();
          for (unsigned i = 0; i < o.layers; ++i) {
            const std::string inner = Uncompressed(name);
            if (inner == "data" && i > 0) break;
            name = inner;
          }
        }
        path_.push_back(name);
        const bool more = ReadEntry(o, e, level);
        path_.pop_back();
        if (stopped_) return;
        if (!more) {
          const std::string why = ErrorText(o.la);
          const IntoProblem what = Failure(o, why);
          const std::string head = what == IntoProblem::Damaged
                                       ? "damaged "
                                       : "not opened: libarchive cannot read on in this ";
          Problem(what, head + KindName(o.la) + " container: " + why + " (in member " +
                            std::to_string(count) + ")");
          return;
        }
      }
      status = La().archive_read_next_header(o.la, &e);
    }
  }

  // A member that could not be read to its end, `read` bytes (in whole
  // pieces) in; the container goes on.
  bool Failed(Opened& o, uint64_t read) {
    unpacked_ += read;
    const std::string why = ErrorText(o.la);
    if (Failure(o, why) == IntoProblem::NotOpened) Group(IntoProblem::NotOpened, why);
    else Problem(IntoProblem::Damaged, "cannot be read: " + why + " (" + std::to_string(read) + " bytes in)");
    return true;
  }

  // False when the container cannot go on.
  bool ReadEntry(Opened& o, archive_entry* e, unsigned level) {
    if (La().archive_entry_is_data_encrypted(e) || La().archive_entry_is_metadata_encrypted(e)) {
      Group(IntoProblem::Encrypted, "encrypted; skipped");
      return true;
    }
    const bool sized = La().archive_entry_size_is_set(e) && La().archive_entry_size(e) >= 0;
    const uint64_t declared = sized ? uint64_t(La().archive_entry_size(e)) : 0;
    if (Over(declared) || TotalReached(declared)) return true;
    MemberBytes bytes(limits_.InMemoryMember);
    // The member's bytes as libarchive hands them over, block by block. A
    // member stored as it is (ISO 9660, tar, a stored ZIP entry) comes in
    // blocks of the container's own bytes: while they follow one another
    // there, the member is a slice of them, never copied. The limits are
    // looked at every kChunk bytes and at the end, however the blocks fall.
    uint64_t size = 0;     // bytes of the member so far
    uint64_t checked = 0;  // bytes the limits were last looked at for
    const uint8_t* begin = nullptr;  // the member in place: [begin, end)
    const uint8_t* end = nullptr;
    bool inPlace = o.owner != nullptr;
    const uint8_t* const lo = o.owner ? o.owner->data() : nullptr;
    const uint8_t* const hi = o.owner ? lo + o.owner->size() : nullptr;
    // Copies what lay in place, once the member stops lying in place.
    const auto copy = [&](const uint8_t* p, size_t n) {
      if (inPlace) {
        inPlace = false;
        if (begin && !bytes.Add(begin, size_t(end - begin))) return false;
      }
      return bytes.Add(p, n);
    };
    // False when the member's walk ends here (a limit, no room).
    const auto look = [&](uint64_t at) {
      checked = at;
      if (at > Room()) {
        unpacked_ += at;
        Over(at);
        return false;
      }
      return !TotalReached(at);
    };
    bool stored = true;
    for (;;) {
      const void* block = nullptr;
      size_t n = 0;
      la_int64_t at = 0;
      const int r = La().archive_read_data_block(o.la, &block, &n, &at);
      if (r == ARCHIVE_EOF) break;
      if (r == ARCHIVE_FATAL) {  // the container cannot go on: its error says so
        unpacked_ += checked;
        return false;
      }
      if (r < ARCHIVE_OK) return Failed(o, checked);
      const auto* p = static_cast<const uint8_t*>(block);
      if (at < 0 || uint64_t(at) < size) {  // as libarchive's own reading says it
        La().archive_set_error(o.la, -1, "Encountered out-of-order sparse blocks");
        return Failed(o, checked);
      }
      // A hole in a sparse member reads as zeros.
      for (uint64_t gap = uint64_t(at) - size; gap && stored;) {
        static const uint8_t kZeros[4096] = {};
        const size_t z = size_t(std::min<uint64_t>(gap, sizeof kZeros));
        stored = copy(kZeros, z);
        size += z;
        gap -= z;
      }
      if (stored && n) {
        if (inPlace && p >= lo && p <= hi && n <= size_t(hi - p) && (!begin || p == end)) {
          if (!begin) begin = p;
          end = p + n;
        } else {
          stored = copy(p, n);
        }
        size += n;
      }
      if (!stored) {
        unpacked_ += size;
        Group(IntoProblem::NotOpened, "no room for its bytes in a temporary file");
        return true;
      }
      // A member may be larger than its header says: the limits hold still.
      while (size - checked >= kChunk)
        if (!look(checked + kChunk)) return true;
    }
    if (size != checked && !look(size)) return true;
    unpacked_ += size;
    if (inPlace && begin)
      Visit(FileData::Slice(o.owner, uint64_t(begin - lo), size), size, level, 0);
    else
      Visit(bytes, level);
    return true;
  }

  // A member of the file itself, handed to a worker.
  void HandOn(const std::shared_ptr<const FileData>& data, uint64_t size, unsigned level,
              uint64_t copied) {
    Side& s = *side_;
    // Bounded: two members a worker, and the copied ones within the
    // member limit together, as one thread would hold them.
    while (s.inFlight > 0 &&
           (s.inFlight >= 2 * s.workers || (copied && s.copied + copied > limits_.MaxMember)))
      Commit(true);
    if (stopped_) return;
    auto t = std::make_unique<Task>();
    t->path = path_;
    t->data = data;
    t->held = size;
    t->copied = copied;
    t->unpackedAt = unpacked_;
    t->level = level;
    Task& task = *t;
    task.job.run = [this, &task] { RunTask(task); };
    s.pending.push_back({Said::Kind::Task, path_, {}, {}, nullptr, 0, 0, std::move(t)});
    ++s.inFlight;
    s.copied += copied;
    // The first member is listed here: a container of one member (a .gz,
    // most ZIPs) hands nothing on.
    if (s.handed++ == 0) {
      task.job.started = true;
      RunTask(task);
      task.job.done = true;
    } else {
      Pool::Shared().Submit(task.job, s.workers);
    }
    while (Commit(false)) {
    }
  }

  // Tells the first thing kept, once it is ready (or waits for it); false
  // when there is nothing to tell, or it is not ready and `wait` is false.
  bool Commit(bool wait) {
    Side& s = *side_;
    if (s.pending.empty()) return false;
    if (Task* t = s.pending.front().task.get()) {
      if (!wait && !Pool::Shared().Done(t->job)) return false;
      Pool::Shared().Wait(t->job);  // even after a stop: a thread may hold it
      --s.inFlight;
      s.copied -= t->copied;
    }
    Said said = std::move(s.pending.front());
    s.pending.pop_front();
    if (!s.stop) Tell(said);  // after a stop nothing more is told
    return true;
  }

  // Tells one thing kept, as one thread would have said it there.
  void Tell(Said& said) {
    Side& s = *side_;
    switch (said.kind) {
      case Said::Kind::Problem:
        if (cb_.Problem) cb_.Problem(said.path, said.what, said.text);
        break;
      case Said::Kind::Group: GroupAt(said.path, said.what, said.text); break;
      case Said::Kind::Member: cb_.Commit(std::move(said.prepared)); break;
      case Said::Kind::Check:
        if (said.value + s.nested > limits_.MaxTotal) {
          if (cb_.Problem) cb_.Problem(said.path, IntoProblem::Total, TotalText());
          s.stop = stopped_ = true;
          s.stopUnpacked = said.before + s.nested;  // the member is not read
        }
        break;
      case Said::Kind::Task: TellTask(*said.task); break;
    }
  }

  void TellTask(Task& t) {
    Side& s = *side_;
    if (t.error) std::rethrow_exception(t.error);
    // Walked as though the members before it unpacked nothing: right
    // unless their bytes would have taken one of its checks past the limit.
    if (s.nested > 0 && (t.stopped || t.peak + s.nested > limits_.MaxTotal)) {
      t.said.clear();
      RunTask(t, s.nested);
      if (t.error) std::rethrow_exception(t.error);
    }
    for (Said& x : t.said) Tell(x);  // a task keeps problems, groups and members only
    members_ += t.members;
    containers_ += t.containers;
    s.nested += t.nested;
    if (!t.copied) Done(*t.data);
    if (t.stopped) {
      s.stop = stopped_ = true;
      s.stopUnpacked = t.unpackedAt + s.nested;  // what one thread had read when it stopped
    }
  }

  // A member's walk as it would go on this thread, what it says kept;
  // `before`: the bytes the members before it unpacked inside them.
  void RunTask(Task& t, uint64_t before = 0) const {
    Walker w(limits_, cb_);
    w.log_ = &t.said;
    w.path_ = t.path;
    w.unpacked_ = t.unpackedAt + before;
    w.name_ = name_;
    try {
      w.Visit(t.data, t.held, t.level, t.copied);
    } catch (...) {
      t.error = std::current_exception();
    }
    t.members = w.members_;
    t.containers = w.containers_;
    t.nested = w.unpacked_ - (t.unpackedAt + before);
    t.peak = w.peak_;
    t.stopped = w.stopped_;
  }

  IntoLimits limits_;
  const IntoCallbacks& cb_;
  std::string name_;  // the file's own name
  MemberPath path_;
  std::vector<std::vector<Grouped>> groups_;  // per container being walked
  uint64_t held_ = 0;  // bytes of the members in memory now
  uint64_t unpacked_ = 0, members_ = 0, containers_ = 0;
  uint64_t peak_ = 0;  // the most bytes the unpacked limit was checked for
  bool stopped_ = false;
  std::vector<Said>* log_ = nullptr;  // a worker's walk: what it says is kept here
  Side* side_ = nullptr;              // the walking thread, with workers
  const FileData* top_ = nullptr;     // the file's own bytes, when in memory
  std::shared_ptr<const FileData> topOwner_;
  uint64_t doneFrom_ = 0, doneTo_ = 0;  // of them, members done with, not yet given back
};

}  // namespace

void LimitMemberThreads(unsigned most) { gMostThreads = most; }

IntoReport WalkInto(const std::string& path, const IntoLimits& limits, const IntoCallbacks& cb) {
  FileSource src(path);
  // The null mem makes Read fetch blocks from disk.
  return Walker(limits, cb).Run(src, nullptr, path);
}

IntoReport WalkInto(const std::shared_ptr<const FileData>& data, const std::string& name,
                    const IntoLimits& limits, const IntoCallbacks& cb) {
  MemorySource src(data->data(), data->size());
  return Walker(limits, cb).Run(src, data, name);
}

}  // namespace bfhost

namespace bfhost {

// The delimiting quotes go in after the escaping. A member x"y in a.iso gives a.iso > "x\x22y".
std::string ShownPath(const std::string& file, const MemberPath& member) {
  std::string out = EscapeForTerminal(file);
  for (const std::string& m : member) {
    out += " > \"";
    for (const char c : EscapeForTerminal(m)) {
      if (c == '"') out += "\\x22";
      else out += c;
    }
    out += '"';
  }
  return out;
}

// A '"' inside a name stays as it is here.
std::string MemberWay(const std::string& file, const MemberPath& member) {
  std::string out = file;
  for (const std::string& m : member) out += " > \"" + m + "\"";
  return out;
}

std::string MemberText(const MemberPath& member) {
  if (member.empty()) return "";
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  w.StartArray();
  for (const std::string& m : member) WriteString(w, m);
  w.EndArray();
  return std::string(b.GetString(), b.GetSize());
}

MemberPath MemberFromText(const std::string& text) {
  MemberPath out;
  if (text.empty()) return out;
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  if (d.IsArray()) {
    for (const auto& v : d.GetArray())
      if (v.IsString()) out.emplace_back(v.GetString(), v.GetStringLength());
  } else {
    out.push_back(text);  // one level, written as plain text
  }
  return out;
}

std::string MemberJoined(const std::string& text) {
  std::string out;
  for (const std::string& m : MemberFromText(text)) out += (out.empty() ? "" : " > ") + m;
  return out;
}

}  // namespace bfhost
