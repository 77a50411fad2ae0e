#include "host/files.h"

#include "host/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bfhost {

#if !defined(_WIN32)
constexpr size_t kReadLimit = 256 * 1024;  // larger files are mapped

// Reading a mapped file past its end raises SIGBUS, and a file can shrink
// while it is mapped (a copy or download in progress, a network share). The
// mappings are watched: on SIGBUS inside one, the handler maps zero pages
// over it from the faulting page to its end and marks it changed, and the
// read goes on there. A fault anywhere else goes to the handler before ours.
namespace {

struct Watched {
  std::atomic<uintptr_t> start{0};  // 0: a free slot
  std::atomic<size_t> len{0};
  std::atomic<bool> changed{false};
  std::atomic<bool> taken{false};
};
constexpr int kWatchSlots = 4096;
Watched gWatched[kWatchSlots];
struct sigaction gBefore;  // the SIGBUS action found when ours went in
uintptr_t gPageMask = ~uintptr_t(4095);
std::mutex gInstallM;

void OnSigbus(int sig, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Watched& w : gWatched) {
    const uintptr_t start = w.start.load(std::memory_order_acquire);
    const size_t len = w.len.load(std::memory_order_acquire);
    if (!start || at < start || at - start >= len) continue;
    const uintptr_t page = at & gPageMask;
    if (mmap(reinterpret_cast<void*>(page), start + len - page, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      break;
    w.changed.store(true, std::memory_order_release);
    return;
  }
  if (gBefore.sa_flags & SA_SIGINFO) {
    gBefore.sa_sigaction(sig, info, context);
  } else if (gBefore.sa_handler != SIG_DFL && gBefore.sa_handler != SIG_IGN) {
    gBefore.sa_handler(sig);
  } else {
    // As without us: the default action ends the process.
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
  }
}

// Ours, in front of whatever handler is there (one installed after ours,
// such as Python's faulthandler, is put behind it).
void InstallSigbusHandler() {
  std::lock_guard<std::mutex> lock(gInstallM);
  gPageMask = ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
  struct sigaction now;
  if (sigaction(SIGBUS, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnSigbus) return;
  struct sigaction ours = {};
  ours.sa_sigaction = OnSigbus;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&ours.sa_mask);
  gBefore = now;
  sigaction(SIGBUS, &ours, nullptr);
}

// A slot for the mapping, or -1 when all are taken (the file is read then).
int Watch(const void* start, size_t len) {
  for (int i = 0; i < kWatchSlots; ++i) {
    bool free = false;
    if (!gWatched[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) continue;
    gWatched[i].changed.store(false, std::memory_order_relaxed);
    gWatched[i].len.store(len, std::memory_order_release);
    gWatched[i].start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
    InstallSigbusHandler();
    return i;
  }
  return -1;
}

void Unwatch(int i) {
  gWatched[i].start.store(0, std::memory_order_release);
  gWatched[i].len.store(0, std::memory_order_release);
  gWatched[i].taken.store(false, std::memory_order_release);
}

}  // namespace
#endif

FileData::~FileData() {
#if !defined(_WIN32)
  if (watch_ >= 0) Unwatch(watch_);
  if (map_) munmap(map_, mapLen_);
#endif
}

#if SIZE_MAX <= 0xFFFFFFFFu
// A 32-bit host cannot hold more than this in its address space.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;
#else
constexpr uint64_t kMaxFileSize = UINT64_MAX;
#endif

bool FileData::Changed() const {
  if (whole_) return whole_->Changed();
#if !defined(_WIN32)
  return watch_ >= 0 && gWatched[watch_].changed.load(std::memory_order_acquire);
#else
  return false;
#endif
}

void FileData::LetGo(uint64_t at, uint64_t length) const {
  if (whole_) {
    whole_->LetGo(uint64_t(data_ - whole_->data_) + at, length);
    return;
  }
#if !defined(_WIN32)
  // Only a mapping's pages: they read again from the file (or as the zeros
  // a shrunk file's tail was given), never as lost bytes of memory.
  if (!map_ || at >= mapLen_) return;
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t from = (at + page - 1) / page * page;
  const uint64_t to = std::min<uint64_t>(at + std::min(length, mapLen_ - at), mapLen_) / page * page;
  if (to > from) madvise(static_cast<char*>(map_) + from, size_t(to - from), MADV_DONTNEED);
#endif
}

namespace {

struct FlagLock {
  std::atomic_flag& f;
  explicit FlagLock(std::atomic_flag& x) : f(x) {
    while (f.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~FlagLock() { f.clear(std::memory_order_release); }
};

// Searches shorter than this are not worth remembering.
constexpr ptrdiff_t kRememberFrom = 1 << 16;

}  // namespace

const u8* FileData::FindFour(const u8* p, const u8* end, const u8* four) const {
  uint32_t key;
  std::memcpy(&key, four, 4);
  const u8* from = p;  // where this search must begin
  int extend = -1;     // the stretch it carries on, if any
  {
    const FlagLock lock(searchedLock_);
    for (int i = 0; i < int(searched_.size()); ++i) {
      const Searched& s = searched_[size_t(i)];
      if (!s.From || s.Four != key || p < s.From || p > s.To) continue;
      // Nothing begins in [p, To): what lies there is the answer, or past
      // this window.
      if (s.Found || end - s.To < 4) return s.Found && end - s.To >= 4 ? s.To : nullptr;
      from = s.To;
      extend = i;
      break;
    }
  }
  const u8* at = FindFourBytes(from, end, four);
  const u8* to = at ? at : end - std::min<ptrdiff_t>(3, end - from);
  if (to - from < kRememberFrom) return at;
  const FlagLock lock(searchedLock_);
  Searched* slot = nullptr;  // the pattern's own stretch, else the oldest
  for (Searched& s : searched_)
    if (s.From && s.Four == key) slot = &s;
  if (slot && extend >= 0 && slot->To == from) {
    slot->To = to;
    slot->Found = at != nullptr;
  } else {
    if (!slot) slot = &searched_[nextSearched_++ % searched_.size()];
    *slot = {key, p, to, at != nullptr};
  }
  return at;
}

std::shared_ptr<const FileData> FileData::FromBytes(std::vector<u8> bytes) {
  if (bytes.size() > kMaxFileSize) throw TooLarge("in-memory file is 2 GiB or larger");
  std::shared_ptr<FileData> f(new FileData);
  f->owned_ = std::move(bytes);
  f->data_ = f->owned_.data();
  f->size_ = f->owned_.size();
  return f;
}

std::shared_ptr<const FileData> FileData::Slice(std::shared_ptr<const FileData> whole, uint64_t at,
                                                uint64_t length) {
  std::shared_ptr<FileData> f(new FileData);
  at = std::min(at, whole->size());
  f->data_ = whole->data() + at;
  f->size_ = std::min(length, whole->size() - at);
  f->whole_ = std::move(whole);
  return f;
}

std::shared_ptr<const FileData> FileData::FromPath(const std::string& path, bool seenRegular) {
  const auto tooLarge = [&] {
    throw TooLarge(path + ": file is 2 GiB or larger, more than this host can map");
  };
#if !defined(_WIN32)
  // Only regular files: opening a FIFO or a device could block or never end.
  struct stat st;
  if (!seenRegular) {
    if (stat(path.c_str(), &st) != 0) throw OpenError(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw OpenError(path + ": is a directory");
    if (!S_ISREG(st.st_mode)) throw OpenError(path + ": not a regular file");
    if (uint64_t(st.st_size) > kMaxFileSize) tooLarge();
  }
  int fd = -1;
  if (!RetryWhileShort([&] { return (fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) >= 0; })) {
    const int err = errno;
    if (IsResourceShortage(err)) throw ResourceShortage(path + ": " + std::strerror(err));
    throw OpenError(path + ": " + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  return FromOpenFile(fd, path);
#else
  (void)seenRegular;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OpenError(path + ": cannot open");
  in.seekg(0, std::ios::end);
  const auto size = uint64_t(in.tellg());
  if (size > kMaxFileSize) tooLarge();
  in.seekg(0);
  std::vector<u8> bytes(size);
  if (size && !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
    throw OpenError(path + ": read failed");
  return FromBytes(std::move(bytes));
#endif
}

#if !defined(_WIN32)
std::shared_ptr<const FileData> FileData::FromOpenFile(int fd, const std::string& path) {
  const auto tooLarge = [&] {
    throw TooLarge(path + ": file is 2 GiB or larger, more than this host can map");
  };
  struct stat st;
  if (fstat(fd, &st) != 0) throw OpenError(path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw OpenError(path + ": not a regular file");
  if (uint64_t(st.st_size) > kMaxFileSize) tooLarge();
  std::shared_ptr<FileData> f(new FileData);
  const size_t size = size_t(st.st_size);
  void* m = MAP_FAILED;
  if (size > kReadLimit) {
    if (!RetryWhileShort([&] { return (m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) != MAP_FAILED; })) {
      const int err = errno;
      // No room to map this file: its own want of memory, as for a file
      // read into memory (the run goes on with the next).
      if (IsResourceShortage(err)) throw std::bad_alloc();
      throw OpenError(path + ": " + std::strerror(err));
    }
    f->watch_ = Watch(m, size);
    if (f->watch_ < 0) {  // no slot left to watch it: read it
      munmap(m, size);
      m = MAP_FAILED;
    }
  }
  if (m == MAP_FAILED) {
    // Small files are read: mapping costs more than copying them, and
    // parallel listings contend on unmapping.
    f->owned_.resize(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = read(fd, f->owned_.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw OpenError(path + ": " + std::strerror(errno));
      if (n == 0) break;  // the file shrank: list what is there
      got += size_t(n);
    }
    f->owned_.resize(got);
    f->data_ = f->owned_.data();
    f->size_ = got;
  } else {
    f->map_ = m;
    f->mapLen_ = size;
#if defined(SEEK_HOLE) && defined(SEEK_DATA)
    // Where a sparse file has no blocks: the scan steps over those zeros.
    for (off_t pos = 0; uint64_t(pos) < size;) {
      const off_t hole = lseek(fd, pos, SEEK_HOLE);
      if (hole < 0 || uint64_t(hole) >= size) break;
      off_t data = lseek(fd, hole, SEEK_DATA);
      if (data < 0 || uint64_t(data) > size) data = off_t(size);
      if (data - hole >= (1 << 16)) f->holes_.emplace_back(uint64_t(hole), uint64_t(data));
      if (data <= hole) break;
      pos = data;
    }
#endif
    f->data_ = static_cast<const u8*>(m);
    f->size_ = size;
  }
  return f;
}
#else
std::shared_ptr<const FileData> FileData::FromOpenFile(int, const std::string& path) {
  throw OpenError(path + ": cannot be mapped here");
}
#endif

bool IsResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

bool RetryWhileShort(const std::function<bool()>& attempt) {
  auto wait = std::chrono::milliseconds(5);
  for (int tries = 0;; ++tries) {
    if (attempt()) return true;
    const int error = errno;
    if (!IsResourceShortage(error) || tries == 9) {
      errno = error;
      return false;
    }
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

std::shared_ptr<const FileData> FileData::FromDescriptor(int fd, const std::string& name) {
#if !defined(_WIN32)
  std::vector<u8> bytes;
  for (;;) {
    if (bytes.size() > kMaxFileSize)
      throw TooLarge(name + ": 2 GiB or more; archive positions are 32-bit");
    const size_t at = bytes.size();
    bytes.resize(at + (1 << 16));
    const ssize_t n = read(fd, bytes.data() + at, 1 << 16);
    if (n < 0 && errno == EINTR) {
      bytes.resize(at);
      continue;
    }
    if (n < 0) throw OpenError(name + ": " + std::strerror(errno));
    bytes.resize(at + size_t(n));
    if (n == 0) break;
  }
  return FromBytes(std::move(bytes));
#else
  (void)fd;
  throw OpenError(name + ": cannot be read here");
#endif
}

namespace {

struct OpenFile {
  const FileData* file;
  const u8* data;
  u32 size;
  u32 pos;
  i32 status;  // last read, line read or seek: 0 ok
};

// Handle h is slot h - 1; lookups are one atomic load, so one-byte reads
// stay cheap from any thread.
constexpr u32 kSlots = 1u << 16;
std::array<std::atomic<OpenFile*>, kSlots> gSlots{};
std::atomic<u32> gNextSlot{0};
// Each thread takes its handles from a run of slots of its own first, so
// threads listing side by side do not write one another's cache lines
// (every service call reads its slot).
constexpr u32 kRun = 256;
std::atomic<u32> gNextRun{0};
thread_local u32 tRun = kSlots;  // kSlots: none yet
thread_local u32 tInRun = 0;
thread_local char tDelimiter = '/';

OpenFile& At(u32 h) {
  OpenFile* f = (h - 1 < kSlots) ? gSlots[h - 1].load(std::memory_order_acquire) : nullptr;
  if (!f) {
    std::fputs("basefmt: the module used a handle that is not open\n", stderr);
    std::abort();
  }
  return *f;
}

char BF_CALL SvcGetPathDelimiter() { return tDelimiter; }

void BF_CALL SvcReadBlock(u32 count, void* buffer, u32 h) {
  OpenFile& f = At(h);
  u8* out = static_cast<u8*>(buffer);
  const u32 avail = f.pos < f.size ? f.size - f.pos : 0;
  if (count <= avail) {
    if (count) std::memcpy(out, f.data + f.pos, count);
    f.pos += count;
    f.status = 0;
    return;
  }
  // Short read: the bytes that exist, zeros for the rest, position at the
  // end of the file, and a failure.
  if (avail) std::memcpy(out, f.data + f.pos, avail);
  std::memset(out + avail, 0, count - avail);
  f.pos = f.size;
  f.status = 1;
}

void BF_CALL SvcReadLine(u8* s, u32 h) {
  OpenFile& f = At(h);
  s[0] = 0;
  if (f.pos >= f.size) {
    f.status = 1;
    return;
  }
  const u8* p = f.data + f.pos;
  const u8* end = f.data + f.size;
  const u8* nl = static_cast<const u8*>(std::memchr(p, '\n', size_t(end - p)));
  const u8* lineEnd = nl ? nl : end;
  f.pos = u32((nl ? nl + 1 : end) - f.data);
  if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
  const size_t n = std::min<size_t>(size_t(lineEnd - p), 255);  // the rest is skipped
  std::memcpy(s + 1, p, n);
  s[0] = u8(n);
  f.status = 0;
}

i32 BF_CALL SvcIoStatus(u32 h) { return At(h).status; }
u32 BF_CALL SvcGetFileSize(u32 h) { return At(h).size; }
u32 BF_CALL SvcGetFilePos(u32 h) { return At(h).pos; }

void BF_CALL SvcSeekTo(u32 position, u32 h) {
  OpenFile& f = At(h);
  f.pos = position;
  f.status = position > f.size ? 1 : 0;
}

i32 BF_CALL SvcAtEof(u32 h) {
  const OpenFile& f = At(h);
  return f.pos >= f.size ? 1 : 0;
}

i32 BF_CALL SvcFindBytes(u32 start, const void* pattern4, u32 h) {
  const OpenFile& f = At(h);
  if (f.size < 4 || start > f.size - 4) return -1;
  const u8* at =
      f.file->FindFour(f.data + start, f.data + f.size, static_cast<const u8*>(pattern4));
  return at ? i32(at - f.data) : -1;
}

}  // namespace

FileWindow WindowAt(uint64_t fileSize, uint64_t offset) {
  FileWindow w;
  if (fileSize <= kWholeFileLimit && offset <= kWholeFileLimit) {
    w.Size = u32(fileSize);
    w.Offset = i32(offset);
    return w;
  }
  w.Base = offset ? offset - 1 : 0;
  w.Offset = offset ? 1 : 0;
  const uint64_t rest = fileSize > w.Base ? fileSize - w.Base : 0;
  w.Size = u32(std::min<uint64_t>(rest, kMaxWindow));
  return w;
}

Handle::Handle(std::shared_ptr<const FileData> file)
    : Handle(file, FileWindow{0, u32(std::min<uint64_t>(file->size(), kMaxWindow)), 0}) {}

Handle::Handle(std::shared_ptr<const FileData> file, const FileWindow& window)
    : file_(std::move(file)) {
  const u32 size = window.Base < file_->size()
                       ? u32(std::min<uint64_t>(window.Size, file_->size() - window.Base))
                       : 0;
  size_ = size;
  auto* of = new OpenFile{file_.get(), file_->data() + (size ? window.Base : 0), size, 0, 0};
  if (tRun == kSlots) tRun = (gNextRun.fetch_add(1, std::memory_order_relaxed) * kRun) % kSlots;
  for (u32 tries = 0; tries < kRun; ++tries) {
    const u32 slot = tRun + tInRun++ % kRun;
    OpenFile* expected = nullptr;
    if (gSlots[slot].compare_exchange_strong(expected, of, std::memory_order_acq_rel)) {
      id_ = slot + 1;
      return;
    }
  }
  for (u32 tries = 0; tries < kSlots; ++tries) {
    const u32 slot = gNextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    OpenFile* expected = nullptr;
    if (gSlots[slot].compare_exchange_strong(expected, of, std::memory_order_acq_rel)) {
      id_ = slot + 1;
      return;
    }
  }
  delete of;
  throw std::runtime_error("too many open handles");
}

Handle::~Handle() { delete gSlots[id_ - 1].exchange(nullptr, std::memory_order_acq_rel); }

u32 HandlePosition(const Handle& h) { return At(h.id()).pos; }

void SetPathDelimiter(char d) { tDelimiter = d; }
char PathDelimiter() { return tDelimiter; }

void FillServices(tStartupInfo& info, RegisterFormatFn registerFormat) {
  std::memset(&info, 0, sizeof info);
  info.StructSize = sizeof info;
  info.GetPathDelimiter = SvcGetPathDelimiter;
  info.ReadBlock = SvcReadBlock;
  info.ReadLine = SvcReadLine;
  info.IoStatus = SvcIoStatus;
  info.GetFileSize = SvcGetFileSize;
  info.GetFilePos = SvcGetFilePos;
  info.SeekTo = SvcSeekTo;
  info.AtEof = SvcAtEof;
  info.FindBytes = SvcFindBytes;
  info.RegisterFormat = registerFormat;
}

}  // namespace bfhost
