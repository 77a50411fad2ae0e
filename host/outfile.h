// Writing a whole file the way nobody else's file gets hurt: a new or
// regular file is replaced at once by a private temporary beside it, and
// anything else that was there (a device, a FIFO) is written to as it is.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bfhost {

// Writes `data` as the file at `path`; nothing on success, else the reason
// ("PATH: reason", for a message). Where PATH is:
// - missing: a temporary made by mkstemp in PATH's folder is written, synced
//   and renamed to PATH, with the mode a new file gets (0666 less the umask);
// - a regular file: the same, renamed over it, keeping its mode (and its
//   owner where that may be given);
// - a symbolic link: the file it leads to, the same ways; a link that leads
//   nowhere is refused, so a planted link cannot make a file somewhere else;
// - a device or FIFO: opened without O_CREAT and written to directly;
// - a folder or socket: refused.
// The temporary's name is never opened but by mkstemp (O_CREAT | O_EXCL),
// so a link planted under any such name is not followed. When the write
// fails, the temporary is removed and PATH is as it was.
std::optional<std::string> WriteWholeFile(const std::string& path, std::string_view data);

}  // namespace bfhost
