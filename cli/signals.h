// Runs that end before their files do: SIGINT and SIGTERM, and conditions
// of the run rather than of a file (out of memory, out of descriptors).
// A signal only sets a flag; the run stops taking files, finishes what it
// is writing, closes its output and says how far it got.
#pragma once
#include <string>

#include "cli/exit_status.h"

namespace bfcli {

// Exit status when memory or descriptors ran out (sysexits' EX_OSERR).
// kOutOfResources, 71: cli/exit_status.h.

// SIGINT and SIGTERM set the stop flag; a second one ends the program at
// once, as if nothing had been caught.
void CatchStopSignals();
// The signal that asked the run to stop (0: none).
int StopSignal();
// A signal came, or a run-ending condition was noted.
bool Stopping();
// Ends the run for a reason of its own (the first one counts): the files
// not yet taken are not listed, and the run ends with `status`.
void StopRun(int status, const std::string& message);
// The status and message of StopRun (0 and empty: none).
int StopStatus();
std::string StopMessage();

// The file this thread is listing, for the message of a run that runs out
// of memory (shown as "while listing FILE").
void SetCurrentFile(const std::string& path);

// At start: keeps a little memory back for the last words, and makes an
// allocation failure anywhere (the module's, an exception nobody caught,
// libarchive's own exit) end the run as OutOfMemory does.
void PrepareForOutOfMemory();
// Until FinishedRun, an exit() from a library is taken for one from its
// allocator giving up (libarchive has no other way to end on its own).
void StartedRun();
void FinishedRun();

// "basefmt: out of memory while listing FILE", after standard output has
// been left with whole elements only, and the process ends with
// kOutOfResources.
[[noreturn]] void OutOfMemory();

// Called by OutOfMemory first, on the failing thread, to leave the output
// whole (set by the console that writes it); null: nothing to leave.
using OutputCloser = void (*)();
void SetOutputCloser(OutputCloser closer);

}  // namespace bfcli
