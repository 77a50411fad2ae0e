#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/outfile.h"
#include "host/text.h"

namespace bfcli {
namespace {

std::atomic<int> g_error{0};  // the first failure's errno, 0 while none

}  // namespace

void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);  // the lowest free number: this one
    if (held != fd && held >= 0) close(held);
  }
}

void NoteOutputFailure(int error) {
  int none = 0;
  g_error.compare_exchange_strong(none, error ? error : EIO);
}

bool OutputFailed() { return g_error.load() != 0; }

void WriteOut(const void* data, size_t size) {
  // A listing's pieces of 64 KiB go to the file as they are: through stdio
  // each would first be copied into its buffer (about 10% of a large
  // listing's time). What stdio holds goes first, to keep the order.
  constexpr size_t kDirect = 1 << 14;
  if (size >= kDirect) {
    if (std::fflush(stdout) != 0) {
      NoteOutputFailure(errno);
      return;
    }
    const char* p = static_cast<const char*>(data);
    while (size) {
      const ssize_t n = write(STDOUT_FILENO, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        NoteOutputFailure(n < 0 ? errno : EIO);
        return;
      }
      p += n;
      size -= size_t(n);
    }
    return;
  }
  if (size && std::fwrite(data, 1, size, stdout) != size) NoteOutputFailure(errno);
}

void FlushOut() {
  if (std::fflush(stdout) != 0) NoteOutputFailure(errno);
}

int WriteOutputFile(const std::string& path, std::string_view data) {
  if (path == "-") {
    WriteOut(data.data(), data.size());
    return 0;  // a failure is FinishOutput's to tell
  }
  if (const auto error = bfhost::WriteWholeFile(path, data)) {
    std::fprintf(stderr, "basefmt: cannot write %s\n", bfhost::EscapeForTerminal(*error).c_str());
    return kOutputFailed;
  }
  return 0;
}

int FinishOutput(int status) {
  FlushOut();
  if (std::ferror(stdout)) NoteOutputFailure(EIO);  // lost without a failing call we saw
  if (std::fclose(stdout) != 0) NoteOutputFailure(errno);
  if (!OutputFailed()) return status;
  std::fprintf(stderr, "basefmt: writing the output failed: %s\n", std::strerror(g_error.load()));
  return kOutputFailed;
}

}  // namespace bfcli
