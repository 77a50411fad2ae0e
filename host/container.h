// Going into containers: CD images (ISO 9660), tar and cpio (also
// compressed), 7z, the archives libarchive can unpack (ZIP, RAR, CAB,
// LHArc), single gz/bz2/xz/zstd files, and FAT disk images. Each member is
// read whole (a large one into an anonymous file, mapped) and handed on to
// be listed exactly as a file would be; a member that is itself a
// container is opened in turn.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"

namespace bfhost {

struct IntoLimits {
  // A member, with the members holding it that are in memory at the same
  // time, stays within this many bytes. Members larger than
  // InMemoryMember are kept in an anonymous file, mapped, and given back
  // when their walk ends, so the peak stays near MaxMember whatever the
  // number of members.
  uint64_t MaxMember = uint64_t(256) << 20;
  uint64_t InMemoryMember = uint64_t(1) << 20;
  uint64_t MaxTotal = uint64_t(4) << 30;  // bytes unpacked per top-level file
  // Layers read below the file: each container and each compression
  // filter is one (a .tar.gz is two, twelve nested .gz are twelve).
  unsigned Depth = 3;
};

enum class IntoProblem {
  Damaged,    // a container or member could not be read to its end
  TooLarge,   // a member over MaxMember: skipped
  Total,      // MaxTotal reached: the file's walk stops
  Encrypted,  // skipped
  Depth,      // a container at the depth limit: not opened
  // What the container's reader cannot do (an unsupported method, a solid
  // or multi-volume member, an archive libarchive misreads that our own
  // readers list): nothing says the bytes are damaged.
  NotOpened,
  NamesHidden,  // an archive whose names are encrypted: no member can be named
};

// What a file or member is, as a container.
enum class ContainerKind {
  None,
  Image,    // a disk or CD image, tar, cpio, 7z, a compressed file: only a container
  Archive,  // ZIP, RAR, CAB, LHArc: an archive our readers list, opened for its members too
};

// The names that lead to a member, one per level, as the containers store
// them (bytes; usually UTF-8).
using MemberPath = std::vector<std::string>;

struct IntoCallbacks {
  // Once, before any member: what the file itself is.
  std::function<void(ContainerKind kind)> Opened;
  // A member read whole, to be listed or scanned as a file. A container's
  // members follow it (unless the depth limit is reached).
  std::function<void(const MemberPath& path, const std::shared_ptr<const FileData>& data,
                     ContainerKind kind)>
      Member;
  // `path` names the container (empty: the file itself) or the member.
  // Members of one container skipped or not opened for the same reason are
  // reported once, when the container's walk ends: at the member when it
  // is one, else at the container with the count in the message.
  std::function<void(const MemberPath& path, IntoProblem what, const std::string& message)> Problem;

  // Members on several threads: with Workers above 1 and both of these
  // set, each member is given to Prepare on one of Workers threads (the
  // work of listing it), and what Prepare made is given to Commit on the
  // walking thread, in the walk's order, in place of Member. Problem and
  // Commit then hear exactly what Member and Problem would have heard on
  // one thread; Prepare must be safe to call from several threads at once.
  unsigned Workers = 1;
  std::function<std::shared_ptr<void>(const MemberPath& path,
                                      const std::shared_ptr<const FileData>& data,
                                      ContainerKind kind)>
      Prepare;
  std::function<void(std::shared_ptr<void> prepared)> Commit;
};

struct IntoReport {
  bool Container = false;   // the file itself is a container
  uint64_t Containers = 0;  // containers opened, the file included
  uint64_t Members = 0;     // members read and handed on
  uint64_t Unpacked = 0;    // bytes of members read
};

// Opens the file on disk as a container (read as needed, never mapped
// whole) and walks its members; Container false and nothing called when it
// is none. Throws OpenError when the file cannot be opened.
IntoReport WalkInto(const std::string& path, const IntoLimits& limits, const IntoCallbacks& cb);
// The same over bytes in memory.
IntoReport WalkInto(const std::shared_ptr<const FileData>& data, const std::string& name,
                    const IntoLimits& limits, const IntoCallbacks& cb);

// The most threads, all walks of the process together, that list members
// side by side (each walk also keeps to its own Workers); by default no
// more than each walk's. A walk that gets none lists on its own thread.
void LimitMemberThreads(unsigned most);

// The member's name to hand to Detect: its last level.
inline const std::string& MemberFileName(const MemberPath& p) { return p.back(); }

}  // namespace bfhost

namespace bfhost {

// The way to a member for a terminal: the file, then each level quoted,
// `disk.img > "GAMES/DOOM.ZIP" > "DOOM.ARJ"`. Names are escaped as
// EscapeForTerminal does, and a '"' in them becomes \x22, so the quotes
// always delimit and the way reads back unambiguously.
std::string ShownPath(const std::string& file, const MemberPath& member);
// The same way unescaped, for messages that are escaped as a whole.
std::string MemberWay(const std::string& file, const MemberPath& member);
// The way as one text for a catalogue column: a JSON array of the levels,
// empty for the file itself; MemberFromText reads it back (a text that is
// no array stands for one level).
std::string MemberText(const MemberPath& member);
MemberPath MemberFromText(const std::string& text);
// The levels of a member column's text joined by " > " (unescaped, for
// CSV cells and pages that escape on their own).
std::string MemberJoined(const std::string& text);

}  // namespace bfhost
