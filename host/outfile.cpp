#include "host/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bfhost {
namespace {

std::string Why(const std::string& path, const char* what, int error) {
  std::string s = path + ": " + what;
  if (error) s += std::string(what[0] ? ": " : "") + std::strerror(error);
  return s;
}

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  return true;
}

// The umask without setting it: umask() would change it for every thread
// for a moment.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// A device or FIFO keeps being what it is: the bytes go into it.
std::optional<std::string> WriteInto(const std::string& path, std::string_view data) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Why(path, "", errno);
  struct stat st;
  // Opened without O_TRUNC, a regular file put there since the look would
  // be written over in place, its tail left behind.
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    close(fd);
    return Why(path, "changed while it was being written; left as it is", 0);
  }
  if (!WriteAll(fd, data)) {
    const int e = errno;
    close(fd);
    return Why(path, "", e);
  }
  if (close(fd) != 0 && errno != EINTR) return Why(path, "", errno);
  return std::nullopt;
}

// `target` is missing or a regular file (`old` its look then).
std::optional<std::string> Replace(const std::string& shown, const std::string& target,
                                   const struct stat* old, std::string_view data) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string temp = (dir == "/" ? "" : dir) + "/.basefmt-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Why(shown, ("no temporary file could be made in " + dir).c_str(), errno);
  const auto undo = [&](const char* what, int error) {
    close(fd);
    unlink(temp.c_str());
    return Why(shown, what, error);
  };
  if (old) {
    // The owner may be given back only by root; the mode after it, as
    // fchown clears the set-id bits.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) (void)!fchown(fd, old->st_uid, old->st_gid);
    if (fchmod(fd, old->st_mode & 07777) != 0) return undo("", errno);
  } else if (fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
    return undo("", errno);
  }
  if (!WriteAll(fd, data) || fsync(fd) != 0) return undo("", errno);
  if (close(fd) != 0 && errno != EINTR) {
    const int e = errno;
    unlink(temp.c_str());
    return Why(shown, "", e);
  }
  // What was there is looked at once more: the rename must not take the
  // place of a device, link or folder put there meanwhile.
  struct stat now;
  const bool there = lstat(target.c_str(), &now) == 0;
  if (there && !S_ISREG(now.st_mode)) {
    unlink(temp.c_str());
    return Why(shown, "changed while it was being written; left as it is", 0);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return Why(shown, "", e);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteWholeFile(const std::string& path, std::string_view data) {
  if (path.empty()) return std::string("an empty file name");
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Why(path, "", errno);
    return Replace(path, path, nullptr, data);
  }
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    if (stat(path.c_str(), &st) != 0)
      return Why(path, errno == ENOENT ? "a symbolic link that leads nowhere; no file is made through it"
                                       : "",
                 errno == ENOENT ? 0 : errno);
    if (S_ISREG(st.st_mode)) {
      // Replaced where it is, so the link still leads to it.
      char* real = realpath(path.c_str(), nullptr);
      if (!real) return Why(path, "", errno);
      target = real;
      std::free(real);
    }
  }
  if (S_ISREG(st.st_mode)) return Replace(path, target, &st, data);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) return WriteInto(path, data);
  return Why(path, S_ISDIR(st.st_mode) ? "is a directory" : "is no file to write into", 0);
}

}  // namespace bfhost
