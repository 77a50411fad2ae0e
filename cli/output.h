// Standard output as a catalogue: a listing that did not reach its reader
// in full must not end as a success.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bfcli {

// Exit status when writing the output failed (sysexits' EX_IOERR).
constexpr int kOutputFailed = 74;

// At start: a closed standard stream is held by /dev/null opened for
// reading, so a file the program opens cannot take its number and every
// write to it fails (EBADF) instead of landing elsewhere.
void HoldClosedStandardStreams();

// Records a failed write to stdout (errno at the time); the first counts.
void NoteOutputFailure(int error);
bool OutputFailed();

// fwrite and fflush on stdout, checked.
void WriteOut(const void* data, size_t size);
void FlushOut();

// Writes a whole file the tool makes (a report, a man page): "-" is
// standard output, anything else goes through bfhost::WriteWholeFile. 0, or
// kOutputFailed after a message naming the file.
int WriteOutputFile(const std::string& path, std::string_view data);

// At exit: flushes and closes stdout; when anything written was lost,
// prints "basefmt: writing the output failed: <reason>" once and gives
// kOutputFailed, else `status`.
int FinishOutput(int status);

}  // namespace bfcli
