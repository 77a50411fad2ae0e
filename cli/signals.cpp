#include "cli/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "host/memory.h"
#include "host/text.h"

namespace bfcli {
namespace {

std::atomic<int> gSignal{0};
std::atomic<bool> gStopped{false};
std::mutex gStopM;
int gStopStatus = 0;
std::string* gStopMessage = nullptr;  // made on first use, never freed: threads may outlive statics

// Plain bytes, not a std::string: exit() runs this thread's thread_local
// destructors before the handlers, and a long path is cut in the message
// rather than copied with an allocation per file.
constexpr size_t kCurrentMax = 4096;
thread_local char tCurrent[kCurrentMax];
thread_local size_t tCurrentLen = 0;
std::atomic<bool> gInRun{false};
std::atomic<OutputCloser> gCloser{nullptr};
void* gReserve = nullptr;  // let go for the last words
std::terminate_handler gTerminateBefore = nullptr;

void OnStopSignal(int sig) {
  int none = 0;
  gSignal.compare_exchange_strong(none, sig);
}

void OnTerminate() {
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    } catch (...) {
    }
  }
  if (gTerminateBefore) gTerminateBefore();
  std::abort();
}

void OnExit() {
  if (gInRun.load()) OutOfMemory();
}

void Write(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    const ssize_t n = write(STDERR_FILENO, s.data() + at, s.size() - at);
    if (n <= 0) return;
    at += size_t(n);
  }
}

}  // namespace

void CatchStopSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // the second one is not caught: it ends the program
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int StopSignal() { return gSignal.load(std::memory_order_relaxed); }

bool Stopping() {
  return gSignal.load(std::memory_order_relaxed) != 0 || gStopped.load(std::memory_order_relaxed);
}

void StopRun(int status, const std::string& message) {
  std::lock_guard<std::mutex> lock(gStopM);
  if (gStopped.load()) return;
  if (!gStopMessage) gStopMessage = new std::string;
  *gStopMessage = message;
  gStopStatus = status;
  gStopped.store(true);
}

int StopStatus() {
  std::lock_guard<std::mutex> lock(gStopM);
  return gStopStatus;
}

std::string StopMessage() {
  std::lock_guard<std::mutex> lock(gStopM);
  return gStopMessage ? *gStopMessage : std::string();
}

void SetCurrentFile(const std::string& path) {
  tCurrentLen = std::min(path.size(), kCurrentMax);
  std::memcpy(tCurrent, path.data(), tCurrentLen);
}

void PrepareForOutOfMemory() {
  if (!gReserve) gReserve = std::malloc(1 << 20);
  gTerminateBefore = std::set_terminate(OnTerminate);
  bfhost::OnAllocationFailure([] { OutOfMemory(); });
}

void StartedRun() {
  static std::once_flag registered;
  // Registered now, after what the run loads: it runs before their
  // destructors, which other threads may still be using.
  std::call_once(registered, [] { std::atexit(OnExit); });
  gInRun.store(true);
}

void FinishedRun() { gInRun.store(false); }

void SetOutputCloser(OutputCloser closer) { gCloser.store(closer); }

void OutOfMemory() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    // Another thread is saying it: this one waits to be ended with it.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  gInRun.store(false);
  std::free(gReserve);
  gReserve = nullptr;
  if (const OutputCloser close = gCloser.load()) close();
  try {
    if (!tCurrentLen) Write("basefmt: out of memory\n");
    else
      Write("basefmt: out of memory while listing " +
            bfhost::EscapeForTerminal(std::string_view(tCurrent, tCurrentLen)) + "\n");
  } catch (...) {
    Write("basefmt: out of memory\n");
  }
  _exit(kOutOfResources);
}

}  // namespace bfcli
