// Walking a collection: the files named on a command line and, with
// Recursive, every regular file below the directories among them, in one
// stable order (the roots as given, each directory's entries sorted by their
// bytes, depth first). As find does, a symbolic link to a directory below
// a root is not followed unless Follow is set (roots are always followed);
// a link to a file is listed. A directory already walked is not walked
// again, so a link loop ends.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/glob.h"  // the globs of Include and Exclude

namespace bfhost {

struct WalkOptions {
  bool Recursive = false;  // walk the directories among the roots
  // Globs (host/glob.h) on a file's base name, letter case ignored (DOS
  // collections are often upper case). A file is kept when it matches an
  // Include (or there is none) and no Exclude; an Exclude that matches a
  // directory's name keeps the walk out of it.
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  // Follow symbolic links to directories (-L): each directory is walked
  // once, under the first path that reaches it.
  bool Follow = false;
  // Stop below the roots: each folder the walk would enter inside a root is
  // a Folder entry, left for a walk of its own (the cluster hands folders,
  // not their paths, to its workers). Not with Follow: a folder reached by
  // two links is walked once only by one walk.
  bool Split = false;
};

struct WalkEntry {
  enum class Kind {
    File,   // a file to list: a regular file found in a directory, or a root
    Error,    // an entry that could not be read: Message says why; it is skipped
    Skipped,  // a directory not walked (a link not followed, one reached again,
              // one named twice): Message says why
    Folder,   // with Split: a directory inside a root, to walk as a root of its own
  };
  Kind What = Kind::File;
  std::string Path;
  std::string Message;
  // A File the walk saw as a regular file: opening it cannot block or touch
  // a device, so the lister need not look at it before opening.
  bool Regular = false;
  // An Error for want of descriptors or memory: the run's condition, not
  // the folder's (see ResourceShortage).
  bool Shortage = false;
};

// A pull iterator over the walk. Roots that are not directories (or that
// cannot be examined, or every root without Recursive) come out as File
// entries and are left to the lister to open, so a missing file is reported
// where it is listed, as is a root that is a device, pipe or socket (such
// entries below a root are passed over). The root "-" (standard input)
// is always a File entry.
class FileWalk {
 public:
  FileWalk(std::vector<std::string> roots, WalkOptions options);
  ~FileWalk();
  FileWalk(const FileWalk&) = delete;
  FileWalk& operator=(const FileWalk&) = delete;

  // The next entry in walk order; false when the walk is over.
  bool Next(WalkEntry& entry);
  // Whether the next call can answer without a system call (the next name
  // is a regular file of the directory already read): a caller handing
  // entries on in batches need not hand them on before it.
  bool NextIsQuick() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Every entry of a walk at once.
std::vector<WalkEntry> WalkAll(const std::vector<std::string>& roots, const WalkOptions& options);

}  // namespace bfhost
