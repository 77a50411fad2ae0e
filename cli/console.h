// Standard output and standard error for many threads, with a progress line
// on a terminal that other writes clear first.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bfcli {

class Console {
 public:
  // `progress`: draw a progress line on stderr (the caller has checked that
  // stderr is a terminal and that nobody asked for quiet).
  // `flushEach`: every element reaches stdout when it ends (JSON Lines, for
  // readers that consume them as they come), unless stdout is a regular file.
  Console(bool progress, std::string separator, bool flushEach);
  ~Console();

  // Output elements (a table, a JSON object, a JSON line) with the separator
  // between them; Out writes within the current element.
  void BeginElement();
  void Out(std::string_view s);
  void EndElement();

  // One message line on stderr (the newline is added), escaped for the
  // terminal; where stdout reaches the same place (one log, a terminal),
  // after whatever stdout holds.
  void Err(const std::string& line);
  // Several message lines in one write.
  void Err(const std::vector<std::string>& lines);

  // Output elements held back and written at once: elements[i] starts at
  // Start within `text` and runs to the next one's start (the last one to
  // the end); an element not Complete goes on with later Out calls.
  struct Held {
    size_t Start;
    bool Complete;
  };
  void OutHeld(std::string_view text, const std::vector<Held>& elements);

  // Takes back the element begun and not ended (a file whose listing
  // failed half-way), separator included: true when there is none or it
  // is gone. Bytes that reached a pipe or a terminal cannot be taken back:
  // false there, and then only a regular file's can.
  bool DropOpenElement();
  // For a run that must end at once (out of memory): leaves standard
  // output with whole elements only, as far as it can, and flushed. The
  // console that is open gets this from any thread.
  static void LeaveWhole();
  // What LeaveWhole writes after the last whole element (the end of a JSON
  // document), set by the run while its output is open.
  void SetClosing(std::string text);

  bool ShowsProgress() const { return progress_; }
  // Redraws the progress line when the last drawing is old enough; `text`
  // is called only then.
  template <class MakeText>
  void Progress(MakeText text) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < kFirstDraw || now - drawn_ < kRedraw) return;
    drawn_ = now;
    Draw(text());
  }
  void EndProgress();
  void Flush();

 private:
  static constexpr auto kFirstDraw = std::chrono::milliseconds(300);
  static constexpr auto kRedraw = std::chrono::milliseconds(200);  // at most 5 a second
  void Draw(const std::string& text);
  void ClearLocked();
  void ErrLocked(const std::string& text);
  void Wrote(size_t n) { written_ += n; }
  bool DropOpenLocked();

  std::mutex m_;
  const bool progress_;
  const bool stdoutIsTerminal_;
  const bool flushBeforeMessages_;
  const std::string separator_;
  const bool flushEach_;
  bool first_ = true;
  bool lineShown_ = false;
  // Where the element being written started: bytes given to stdout before
  // it (its separator comes after), and whether it was the first.
  uint64_t written_ = 0, elementStart_ = 0;
  bool open_ = false, firstBefore_ = true;
  // stdout's offset at start where it is a regular file of its own (not
  // shared with stderr): there an element can be cut off again. -1: not.
  int64_t base_ = -1;
  std::string closing_;
  std::chrono::steady_clock::time_point started_, drawn_;
};

// A text cut to `width` columns from the left ("…tail"), counting one
// column per code point.
std::string FitFromLeft(const std::string& s, size_t width);

// Columns of the terminal on stderr (80 when it cannot be told).
size_t TerminalColumns();

}  // namespace bfcli
