// Files and texts as the host hands them to the module: immutable bytes
// (mapped or in memory) and open handles with a position and an I/O status.
#pragma once
#include <cstdint>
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
  // Maps (or reads) a file; throws OpenError naming the file, TooLarge for
  // files of 2 GiB and more (positions are 32-bit and several readers and
  // FindBytes take them as signed).
  // `seenRegular`: the caller has just seen it as a regular file, so it is
  // opened without a look first (the open file is still checked).
  static std::shared_ptr<const FileData> FromPath(const std::string& path,
                                                  bool seenRegular = false);

  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;
  ~FileData();

  const u8* data() const { return data_; }
  u32 size() const { return size_; }

 private:
  FileData() = default;
  const u8* data_ = nullptr;
  u32 size_ = 0;
  std::vector<u8> owned_;
  void* map_ = nullptr;
  size_t mapLen_ = 0;
};

struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TooLarge : OpenError {
  using OpenError::OpenError;
};

// Largest file the host hands to the module.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;

// An open handle: registered in the handle table for its lifetime, never 0.
class Handle {
 public:
  explicit Handle(std::shared_ptr<const FileData> file);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  u32 id() const { return id_; }
  const FileData& file() const { return *file_; }

 private:
  std::shared_ptr<const FileData> file_;
  u32 id_ = 0;
};

// The position of an open handle (where a walk left it).
u32 HandlePosition(const Handle& h);

// The host's path delimiter for listings on the calling thread.
void SetPathDelimiter(char d);
char PathDelimiter();

// Fills the service slots the module calls (the rest stay 0).
void FillServices(tStartupInfo& info, RegisterFormatFn registerFormat);

}  // namespace bfhost
