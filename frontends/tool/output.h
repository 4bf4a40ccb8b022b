// Where brimle-tool's texts go: data on standard output, diagnostics on
// standard error, and the progress line on standard error when it is a
// terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brimle::tool {

// Writes all the bytes to the descriptor (1 or 2); gives false when it fails.
bool writeStream(int fd, std::string_view bytes);

// The progress line: "LABEL: NN% (DONE of TOTAL, RATE/s, M:SS left)", the
// sizes in KiB, MiB, GiB, the rate since the work began, drawn with a
// carriage return on standard error, only when it is enabled (a terminal,
// not quiet) and the run has lasted about a second; redrawn at most ten
// times a second.
class Progress {
 public:
  explicit Progress(bool enabled);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  [[nodiscard]] bool enabled() const { return enabled_; }
  // Starts counting towards `total` bytes; `label` names the work (an
  // archive's path as given: it is escaped as every outside text is).
  void begin(std::string_view label, uint64_t total);
  void advance(uint64_t bytes);
  // Under --jobs: the line becomes "DONE of TOTAL archives done", drawn by
  // the same rules (after about a second, at most ten times a second).
  void archivesDone(size_t done, size_t total);
  // Erases the line when it is shown (before any other text on the terminal).
  void clear();

 private:
  void draw();
  // Writes `text` (it begins with a carriage return) over the line shown.
  void show(std::string text);
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  Clock::time_point started_;    // the start of the run
  Clock::time_point lastDrawn_;  // the last time the line was drawn
  Clock::time_point begun_;      // the start of the current work (begin())
  std::string label_;
  std::string line_;             // the text last drawn
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  size_t archivesDone_ = 0;
  size_t archivesTotal_ = 0;     // 0: the line shows bytes, not archives
  bool shown_ = false;           // the line stands on the terminal
};

// The texts of one archive's work.  Streaming: data goes out as it comes
// (a line at a time when standard output is a terminal, otherwise in large
// pieces) and diagnostics at once.  Collecting: both are kept until flush(),
// so that archives worked on at once come out in the order of the arguments.
class Out {
 public:
  Out(bool streaming, Progress* progress);
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { flush(); }

  void data(std::string_view bytes);
  void diag(std::string_view text);
  // Writes what is collected; gives false when standard output failed.
  bool flush();
  // Drops what is collected, unwritten (the work it came from was given up).
  void discard();
  [[nodiscard]] bool failed() const { return failed_; }
  // The progress line this work may draw: null when it is not shown, and
  // for work on a --jobs thread (the line belongs to the main thread).
  [[nodiscard]] Progress* progress() const {
    return progress_ != nullptr && progress_->enabled() ? progress_ : nullptr;
  }

 private:
  static constexpr size_t kDataChunk = 1 << 16;  // bytes collected before a streaming write
  bool streaming_;
  bool lineAtATime_;  // standard output is a terminal
  Progress* progress_;
  std::string data_;
  std::string diag_;
  bool failed_ = false;
};

}  // namespace brimle::tool
