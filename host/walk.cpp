/*
 * Produces a walk one entry per call, with a stack of directory frames in place of recursion. With
 * the stack empty the next root is taken, otherwise the next name of the top frame. Enter reads a
 * directory whole, pushes it as a frame and records its device and inode, by which loops and
 * repeats are recognised. Names that are filtered out keep the loop in Next running; files, errors
 * and skipped folders end the call with a filled entry.
 */
#include "host/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "host/files.h"

namespace bfhost {

namespace {

using DirId = std::pair<dev_t, ino_t>;

struct Name {
  std::string Text;
  unsigned char Type;  // d_type: DT_REG needs no stat
};

// A directory being walked: its names were read when it was entered, and Next is the first not yet
// taken.
struct Frame {
  std::string Path;
  DirId Id;
  std::vector<Name> Names;
  size_t Next = 0;
};

std::string Join(const std::string& dir, const std::string& name) {
  // Keeps the root "/" from giving "//name".
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Trailing slashes are dropped first, so that "a/b//" gives "b"; "/" gives an empty name.
std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     end - (slash == std::string::npos ? 0 : slash + 1));
}

}  // namespace

struct FileWalk::State {
  std::vector<std::string> Roots;
  WalkOptions Opt;
  size_t NextRoot = 0;
  std::vector<Frame> Stack;
  std::map<DirId, std::string> Walked;  // the path each directory was walked under
  std::set<DirId> RootDirs;

  std::vector<Glob> Include, Exclude;  // Opt's, read once

  static bool AnyMatch(const std::vector<Glob>& globs, const std::string& name) {
    return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.Matches(name); });
  }
  // The caller's stat has followed the link, so the link itself shows only in d_type or through
  // lstat. If lstat fails, the answer is no.
  static bool IsLink(const Name& n, const std::string& path) {
    if (n.Type == DT_LNK) return true;
    if (n.Type != DT_UNKNOWN) return false;  // file systems that do not say
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // An Exclude wins over an Include.
  bool KeepFile(const std::string& name) const {
    if (!Include.empty() && !AnyMatch(Include, name)) return false;
    return !AnyMatch(Exclude, name);
  }

  // Enters a directory: its names, sorted, become the next frame. Answers
  // false (with the entry filled) when the directory is not walked.
  bool Enter(const std::string& path, const struct stat& st, WalkEntry& e, bool root) {
    const DirId id{st.st_dev, st.st_ino};
    // The insert runs for roots alone, so a root reached earlier from below another root does not
    // count as named twice.
    const bool namedTwice = root && !RootDirs.insert(id).second;
    if (const auto seen = Walked.find(id); seen != Walked.end()) {
      // A directory still on the stack is an ancestor of this path, hence a loop; one walked and
      // popped is merely a second way to the same folder.
      const bool onPath = std::any_of(Stack.begin(), Stack.end(),
                                      [&](const Frame& f) { return f.Id == id; });
      e = {WalkEntry::Kind::Skipped, path,
           namedTwice               ? "named twice; walked once"
           : onPath                 ? "a link loop: the folder is already being walked as " + seen->second
           : seen->second == path   ? std::string("already walked")
                                    : "the same folder as " + seen->second + ", walked there"};
      return false;
    }
    DIR* d = nullptr;
    if (!RetryWhileShort([&] { return (d = opendir(path.c_str())) != nullptr; })) {
      // Saved at once, because building the message may change errno.
      const int err = errno;
      e = {WalkEntry::Kind::Error, path, std::string("cannot open directory: ") + std::strerror(err)};
      e.Shortage = IsResourceShortage(err);
      return false;
    }
    // Recorded only after the open succeeded, so a folder that failed to open is tried again if
    // another path reaches it.
    Walked.emplace(id, path);
    Frame f{path, id, {}, 0};
    // errno right after readdir: an allocation that succeeds may leave
    // ENOMEM behind from a first try.
    int readErr = 0;
    for (;;) {
      // readdir returns null both at the end and on failure; a zeroed errno tells them apart.
      errno = 0;
      const dirent* de = readdir(d);
      if (!de) {
        readErr = errno;
        break;
      }
      if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
      // The text is copied, as the next readdir may overwrite the entry.
      f.Names.push_back({de->d_name, de->d_type});
    }
    // Closed before any subfolder is entered, so a deep tree does not hold a descriptor per level.
    closedir(d);
    std::sort(f.Names.begin(), f.Names.end(),
              [](const Name& a, const Name& b) { return a.Text < b.Text; });
    // Pushed before readErr is looked at: after the Error entry, the next call goes on with the
    // names that could be read.
    Stack.push_back(std::move(f));
    if (readErr) {
      e = {WalkEntry::Kind::Error, path,
           std::string("cannot read the whole directory: ") + std::strerror(readErr)};
      e.Shortage = IsResourceShortage(readErr);
      return false;
    }
    return true;
  }

  bool Next(WalkEntry& e) {
    for (;;) {
      if (Stack.empty()) {
        if (NextRoot == Roots.size()) return false;
        const std::string& root = Roots[NextRoot++];
        if (root == "-") {  // standard input, for the lister to read
          e = {WalkEntry::Kind::File, root, {}};
          return true;
        }
        struct stat st;
        const bool known = stat(root.c_str(), &st) == 0;
        if (Opt.Recursive && known && S_ISDIR(st.st_mode)) {
          // A false answer means e is filled and is to be handed out; after true the loop goes on
          // with the new frame's names.
          if (!Enter(root, st, e, true)) return true;
          continue;
        }
        if (!KeepFile(BaseName(root))) continue;
        // A pipe or device named as a root is a file the lister refuses (it
        // looks before it opens), counted as a missing one is.
        e = {WalkEntry::Kind::File, root, {}};
        e.Regular = known && S_ISREG(st.st_mode);
        return true;
      }
      Frame& top = Stack.back();
      if (top.Next == top.Names.size()) {
        // The parent goes on from its own Next, already past this folder.
        Stack.pop_back();
        continue;
      }
      // Next moves on before anything is decided, so no way out of this pass can meet the same
      // name twice.
      const Name& n = top.Names[top.Next++];
      const std::string path = Join(top.Path, n.Text);
      if (n.Type == DT_REG) {
        if (!KeepFile(n.Text)) continue;
        e = {WalkEntry::Kind::File, path, {}};
        // Set after the assignment, which resets every field of the caller's reused entry.
        e.Regular = true;
        return true;
      }
      struct stat st;
      // Follows links, so a dangling link fails here and is reported as an error.
      if (stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (!KeepFile(n.Text)) continue;  // filtered out, whatever it was
        e = {WalkEntry::Kind::Error, path, std::strerror(err)};
        return true;
      }
      if (S_ISDIR(st.st_mode)) {
        // Only Exclude applies to folders: an Include of "*.zip" must not stop the walk from
        // descending.
        if (AnyMatch(Exclude, n.Text)) continue;
        if (!Opt.Follow && IsLink(n, path)) {
          e = {WalkEntry::Kind::Skipped, path, "a link to a folder, not followed (-L follows it)"};
          return true;
        }
        // Handed out without being entered, so it is not recorded as walked.
        if (Opt.Split && !Opt.Follow) {
          e = {WalkEntry::Kind::Folder, path, {}};
          return true;
        }
        // Enter may push onto Stack and move the frames, so top and n must not be used after it.
        if (!Enter(path, st, e, false)) return true;
        continue;
      }
      // Judged by a link's target: links to regular files pass, while devices and pipes are
      // dropped silently.
      if (!S_ISREG(st.st_mode) || !KeepFile(n.Text)) continue;
      e = {WalkEntry::Kind::File, path, {}};
      e.Regular = true;
      return true;
    }
  }
};

FileWalk::FileWalk(std::vector<std::string> roots, WalkOptions options)
    : s_(std::make_unique<State>()) {
  s_->Roots = std::move(roots);
  s_->Opt = std::move(options);
  // Read from s_->Opt, since options has been moved from by now.
  for (const std::string& g : s_->Opt.Include) s_->Include.emplace_back(g);
  for (const std::string& g : s_->Opt.Exclude) s_->Exclude.emplace_back(g);
}

// Defined here, where State is complete, as unique_ptr needs in order to delete it.
FileWalk::~FileWalk() = default;

bool FileWalk::Next(WalkEntry& entry) { return s_->Next(entry); }

bool FileWalk::NextIsQuick() const {
  // The next root may need a stat, so the answer is no; likewise below when the top frame has no
  // names left.
  if (s_->Stack.empty()) return false;
  const Frame& top = s_->Stack.back();
  return top.Next < top.Names.size() && top.Names[top.Next].Type == DT_REG;
}

std::vector<WalkEntry> WalkAll(const std::vector<std::string>& roots, const WalkOptions& options) {
  FileWalk walk(roots, options);
  std::vector<WalkEntry> all;
  for (WalkEntry e; walk.Next(e);) all.push_back(e);
  return all;
}

}  // namespace bfhost
