#include "cli/console.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/output.h"
#include "cli/signals.h"
#include "host/text.h"

namespace bfcli {
namespace {

Console*& Live() {
  static Console* live = nullptr;
  return live;
}
std::mutex& LiveM() {
  static std::mutex m;
  return m;
}

// A reader may follow a pipe or a terminal line by line; nobody reads a
// regular file while it is written, so there a flush per line is only cost.
bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether two descriptors lead to one file, pipe or terminal (as in
// `> log 2>&1` or `2>&1 | less`): only there can a reader see the order of
// a table and its message.
bool SamePlace(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return true;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Console::Console(bool progress, std::string separator, bool flushEach)
    : progress_(progress),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
      flushBeforeMessages_(stdoutIsTerminal_ || SamePlace(STDOUT_FILENO, STDERR_FILENO)),
      separator_(std::move(separator)),
      flushEach_(flushEach && !IsRegularFile(STDOUT_FILENO)),
      started_(std::chrono::steady_clock::now()) {
  // Listings are written in pieces of up to 64 KiB: a buffer that size
  // takes each in one write instead of sixteen.
  // (glibc takes the size only with a buffer given.)
  static char buffer[1 << 16];
  if (!stdoutIsTerminal_) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (IsRegularFile(STDOUT_FILENO) && !SamePlace(STDOUT_FILENO, STDERR_FILENO)) {
    std::fflush(stdout);
    const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at >= 0) base_ = at;
  }
  std::lock_guard<std::mutex> lock(LiveM());
  Live() = this;
  SetOutputCloser(&Console::LeaveWhole);
}

Console::~Console() {
  {
    std::lock_guard<std::mutex> lock(LiveM());
    Live() = nullptr;
  }
  EndProgress();
  Flush();
}

bool Console::DropOpenLocked() {
  if (!open_) return true;
  if (base_ < 0) return false;
  FlushOut();
  const off_t to = off_t(base_ + int64_t(elementStart_));
  if (ftruncate(STDOUT_FILENO, to) != 0 || lseek(STDOUT_FILENO, to, SEEK_SET) != to) return false;
  written_ = elementStart_;
  first_ = firstBefore_;
  open_ = false;
  return true;
}

void Console::SetClosing(std::string text) {
  std::lock_guard<std::mutex> lock(m_);
  closing_ = std::move(text);
}

bool Console::DropOpenElement() {
  std::lock_guard<std::mutex> lock(m_);
  return DropOpenLocked();
}

void Console::LeaveWhole() {
  // Not LiveM: the thread out of memory may be the one that holds it.
  Console* c = Live();
  if (!c) return;
  // The lock is held only while bytes are handed on: a writer busy for
  // longer than this is stuck, and its half element stays.
  for (int i = 0; i < 200; ++i) {
    if (c->m_.try_lock()) {
      if (c->DropOpenLocked() && !c->closing_.empty())
        WriteOut(c->closing_.data(), c->closing_.size());
      FlushOut();
      c->m_.unlock();
      return;
    }
    usleep(10000);
  }
}

void Console::ClearLocked() {
  if (!lineShown_) return;
  std::fputs("\r\033[K", stderr);
  lineShown_ = false;
}

void Console::BeginElement() {
  std::lock_guard<std::mutex> lock(m_);
  elementStart_ = written_;
  firstBefore_ = first_;
  open_ = true;
  if (!first_) {
    if (stdoutIsTerminal_) ClearLocked();
    WriteOut(separator_.data(), separator_.size());
    Wrote(separator_.size());
  }
  first_ = false;
}

void Console::Out(std::string_view s) {
  if (s.empty()) return;
  std::lock_guard<std::mutex> lock(m_);
  if (stdoutIsTerminal_) ClearLocked();
  WriteOut(s.data(), s.size());
  Wrote(s.size());
}

void Console::EndElement() {
  std::lock_guard<std::mutex> lock(m_);
  open_ = false;
  if (flushEach_) FlushOut();
}

void Console::OutHeld(std::string_view text, const std::vector<Held>& elements) {
  if (elements.empty()) return;
  std::lock_guard<std::mutex> lock(m_);
  if (stdoutIsTerminal_) ClearLocked();
  for (size_t i = 0; i < elements.size(); ++i) {
    elementStart_ = written_;
    firstBefore_ = first_;
    if (!first_) {
      WriteOut(separator_.data(), separator_.size());
      Wrote(separator_.size());
    }
    first_ = false;
    const size_t end = i + 1 < elements.size() ? elements[i + 1].Start : text.size();
    WriteOut(text.data() + elements[i].Start, end - elements[i].Start);
    Wrote(end - elements[i].Start);
    open_ = !elements[i].Complete;
    if (elements[i].Complete && flushEach_) FlushOut();
  }
}

void Console::ErrLocked(const std::string& text) {
  ClearLocked();
  // Standard output first where both reach one place: a file's message
  // comes after its table.
  if (flushBeforeMessages_) FlushOut();
  std::fwrite(text.data(), 1, text.size(), stderr);  // stderr is unbuffered: one write
}

// Messages name files and quote what users typed: no byte of theirs
// reaches the terminal raw.
void Console::Err(const std::string& line) {
  std::string text = bfhost::EscapeForTerminal(line);
  text += '\n';
  std::lock_guard<std::mutex> lock(m_);
  ErrLocked(text);
}

void Console::Err(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string text;
  for (const std::string& line : lines) {
    text += bfhost::EscapeForTerminal(line);
    text += '\n';
  }
  std::lock_guard<std::mutex> lock(m_);
  ErrLocked(text);
}

void Console::Draw(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_);
  if (stdoutIsTerminal_) FlushOut();
  std::fputs("\r", stderr);
  std::fputs(text.c_str(), stderr);
  std::fputs("\033[K", stderr);
  std::fflush(stderr);
  lineShown_ = true;
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> lock(m_);
  ClearLocked();
}

void Console::Flush() {
  std::lock_guard<std::mutex> lock(m_);
  FlushOut();
}

std::string FitFromLeft(const std::string& s, size_t width) {
  size_t columns = 0;
  for (const char c : s)
    if ((u_int8_t(c) & 0xC0) != 0x80) ++columns;
  if (columns <= width) return s;
  if (width == 0) return {};
  // Keep the last width - 1 code points behind an ellipsis.
  size_t keep = width - 1, i = s.size();
  while (i > 0 && keep > 0) {
    --i;
    if ((u_int8_t(s[i]) & 0xC0) != 0x80) --keep;
  }
  return "\xE2\x80\xA6" + s.substr(i);
}

size_t TerminalColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace bfcli
