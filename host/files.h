// Files and texts as the host hands them to the module: immutable bytes
// (mapped or in memory) and open handles with a position and an I/O status.
#pragma once
#include <cstdint>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/records.h"

namespace bfhost {

// The bytes of one file or listing text.
class FileData {
 public:
  static std::shared_ptr<const FileData> FromBytes(std::vector<u8> bytes);
  // Maps (or reads) a file of any size; throws OpenError naming the file
  // (TooLarge where the host cannot hold it: a 32-bit host's 2 GiB).
  // `seenRegular`: the caller has just seen it as a regular file, so it is
  // opened without a look first (the open file is still checked).
  static std::shared_ptr<const FileData> FromPath(const std::string& path,
                                                  bool seenRegular = false);
  // An open regular file, mapped (or read when small) as FromPath does;
  // the descriptor stays the caller's. `name` names it in errors.
  static std::shared_ptr<const FileData> FromOpenFile(int fd, const std::string& name);
  // Reads an open descriptor (standard input, a pipe) to its end into
  // memory; `name` names it in errors.
  static std::shared_ptr<const FileData> FromDescriptor(int fd, const std::string& name);
  // `length` bytes of `whole` from `at`, sharing its memory (a file on a
  // disk image, listed without a copy); Changed when `whole` is.
  static std::shared_ptr<const FileData> Slice(std::shared_ptr<const FileData> whole, uint64_t at,
                                               uint64_t length);

  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;
  ~FileData();

  const u8* data() const { return data_; }
  uint64_t size() const { return size_; }
  // Large holes of a sparse file ([start, end), in order): bytes known to
  // be zero without reading them. Empty for most files.
  const std::vector<std::pair<uint64_t, uint64_t>>& holes() const { return holes_; }

  // Bytes [at, at + length) will not be read again soon: the pages of a
  // mapping wholly inside them are given back (they read again as they
  // were, from the file). Nothing for bytes in memory.
  void LetGo(uint64_t at, uint64_t length) const;
  // Whether LetGo gives anything back: the bytes are a mapping's.
  bool CanLetGo() const { return whole_ ? whole_->CanLetGo() : map_ != nullptr; }

  // The file shrank while it was mapped and read: the bytes from the first
  // page past its new end on read as zeros, so what was listed from them
  // is not the file's.
  bool Changed() const;

  // The first place in [p, end) (inside these bytes) where the four bytes
  // at `four` begin, or nullptr. Long stretches searched are remembered, so
  // walks that search the same tail again (a reader looking for its next
  // header from an archive's end, the walk again for its names) do not
  // read it again.
  const u8* FindFour(const u8* p, const u8* end, const u8* four) const;

 private:
  FileData() = default;
  // Nothing of `Four` begins in [From, To); with Found, one begins at To.
  struct Searched {
    uint32_t Four = 0;
    const u8* From = nullptr;
    const u8* To = nullptr;
    bool Found = false;
  };
  mutable std::atomic_flag searchedLock_ = ATOMIC_FLAG_INIT;
  mutable std::array<Searched, 4> searched_{};
  mutable unsigned nextSearched_ = 0;
  const u8* data_ = nullptr;
  uint64_t size_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> holes_;
  std::vector<u8> owned_;
  void* map_ = nullptr;
  size_t mapLen_ = 0;
  int watch_ = -1;  // its slot among the watched mappings
  std::shared_ptr<const FileData> whole_;  // a slice's file
};

struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TooLarge : OpenError {
  using OpenError::OpenError;
};
// The system, not the file: out of descriptors or memory (EMFILE, ENFILE,
// ENOMEM, EAGAIN) after waiting for them. The run's condition: the file is
// not unreadable, and listing it again later may well work.
struct ResourceShortage : std::runtime_error {
  using std::runtime_error::runtime_error;
};
bool IsResourceShortage(int error);
// Calls `attempt` (false with errno set when it fails) again while it fails
// for want of descriptors or memory, waiting 5 ms, then twice as long each
// time: other threads close their files meanwhile. About 2.5 s in all;
// false (errno set) when it still fails.
bool RetryWhileShort(const std::function<bool()>& attempt);

// Files up to this size are handed to the module whole, with offsets as
// they are; positions stay below 2 GiB, which readers may take as signed.
constexpr uint64_t kWholeFileLimit = 0x7FFFFFFFu;
// The most of a file one handle shows: positions are 32-bit.
constexpr uint64_t kMaxWindow = 0xFFFFFFFFu;

// The part of a file the module sees for one listing: positions inside it
// are counted from Base, and Offset is the archive's offset in it.
struct FileWindow {
  uint64_t Base = 0;
  u32 Size = 0;
  i32 Offset = 0;
};
// Files up to kWholeFileLimit: the whole file, offset as given. Larger ones:
// a window of at most 4 GiB - 1 from the byte before the offset (or from 0),
// so a reader sees offset 1 (or 0) and behaves as it does in a small file.
FileWindow WindowAt(uint64_t fileSize, uint64_t offset);

// An open handle: registered in the handle table for its lifetime, never 0.
// It shows the file's bytes [base, base + size) as a file of its own.
class Handle {
 public:
  explicit Handle(std::shared_ptr<const FileData> file);
  Handle(std::shared_ptr<const FileData> file, const FileWindow& window);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  u32 id() const { return id_; }
  u32 size() const { return size_; }  // the window's size
  const FileData& file() const { return *file_; }

 private:
  std::shared_ptr<const FileData> file_;
  u32 id_ = 0;
  u32 size_ = 0;
};

// The position of an open handle (where a walk left it).
u32 HandlePosition(const Handle& h);

// The host's path delimiter for listings on the calling thread.
void SetPathDelimiter(char d);
char PathDelimiter();

// Fills the service slots the module calls (the rest stay 0).
void FillServices(tStartupInfo& info, RegisterFormatFn registerFormat);

}  // namespace bfhost
