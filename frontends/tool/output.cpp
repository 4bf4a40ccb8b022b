// Standard output, standard error and the progress line.
#include "frontends/tool/output.h"

#include <cstdio>

#include "frontends/tool/messages.h"
#include "frontends/tool/text.h"
#include "host/tool_host.h"

namespace brimle::tool {

namespace {
// The run lasts this long before the progress line is drawn.
constexpr auto kProgressDelay = std::chrono::milliseconds(1000);
// The line is drawn again no sooner than this.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
}  // namespace

// Any descriptor but 2 goes to stdout. Empty input succeeds at once, without a flush.
bool writeStream(int fd, std::string_view bytes) {
  std::FILE* stream = fd == 2 ? stderr : stdout;
  if (bytes.empty()) return true;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  // The flush stands first so that it runs even after a short write. Buffered bytes may reach the
  // descriptor only here, so a full disk can show up at this point and not in fwrite.
  return std::fflush(stream) == 0 && ok;
}

Progress::Progress(bool enabled)
    : enabled_(enabled), started_(Clock::now()), lastDrawn_(started_), begun_(started_) {}

// started_ is left alone: the delay before the first drawing counts from the start of the run,
// while the rate counts from begun_, which is set anew here.
void Progress::begin(std::string_view label, uint64_t total) {
  label_.clear();
  appendEscaped(label_, label);
  total_ = total;
  done_ = 0;
  begun_ = Clock::now();
}

void Progress::advance(uint64_t bytes) {
  if (!enabled_) return;
  done_ += bytes;
  const Clock::time_point now = Clock::now();
  // The interval holds only while the line stands. After clear() the next call past the delay
  // draws at once, so the line returns soon after other text.
  if (now - started_ < kProgressDelay || (shown_ && now - lastDrawn_ < kProgressInterval)) return;
  lastDrawn_ = now;
  draw();
}

void Progress::archivesDone(size_t done, size_t total) {
  if (!enabled_) return;
  archivesDone_ = done;
  archivesTotal_ = total;
  const Clock::time_point now = Clock::now();
  if (now - started_ < kProgressDelay || (shown_ && now - lastDrawn_ < kProgressInterval)) return;
  lastDrawn_ = now;
  draw();
}

void Progress::draw() {
  std::string text = "\r";
  // A total of archives, once set, takes over the line for good; label and byte counts are then
  // not shown.
  if (archivesTotal_ > 0) {
    text += std::to_string(archivesDone_) + " of " + say::plural(archivesTotal_, "archive", "archives") + " done";
    show(std::move(text));
    return;
  }
  // More bytes than the stated total may come. The clamp keeps the percentage at 100 and the
  // subtraction for the time left from wrapping round.
  const uint64_t done = done_ < total_ ? done_ : total_;
  const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
  text += label_;
  text += ": ";
  text += std::to_string(percent);
  text += "% (";
  text += say::size(done);
  text += " of ";
  text += say::size(total_);
  // The rate since this work began, and the time left at that rate.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun_).count();
  if (elapsed > 0 && done > 0) {
    const uint64_t rate = done * 1000 / static_cast<uint64_t>(elapsed);
    text += ", ";
    text += say::size(rate);
    text += "/s";
    if (rate > 0) {
      // Rounded up: 5000001 bytes left at 2000000 a second give 3 seconds, not 2.
      const uint64_t left = (total_ - done + rate - 1) / rate;
      char clock[48];
      const auto h = static_cast<unsigned long long>(left / 3600), m = static_cast<unsigned long long>(left / 60 % 60),
                 sec = static_cast<unsigned long long>(left % 60);
      if (h > 0) std::snprintf(clock, sizeof clock, ", %llu:%02llu:%02llu left", h, m, sec);
      else std::snprintf(clock, sizeof clock, ", %llu:%02llu left", m, sec);
      text += clock;
    }
  }
  text += ")";
  show(std::move(text));
}

void Progress::show(std::string text) {
  // Blank out what is left of a longer earlier line.
  const size_t width = text.size();
  // The padded text becomes line_, so its length never shrinks and clear() blanks the widest line
  // drawn.
  if (line_.size() > width) text.append(line_.size() - width, ' ');
  line_ = std::move(text);
  (void)writeStream(2, line_);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::string blank = "\r";
  // One less, because the leading carriage return in line_ takes no column; shown_ guarantees that
  // line_ is not empty.
  blank.append(line_.size() - 1, ' ');
  blank += "\r";
  (void)writeStream(2, blank);
  shown_ = false;
}

Out::Out(bool streaming, Progress* progress)
    : streaming_(streaming), lineAtATime_(streaming && host::isTerminal(1)), progress_(progress) {}

void Out::data(std::string_view bytes) {
  data_.append(bytes);
  if (!streaming_) return;
  if (data_.size() >= kDataChunk || (lineAtATime_ && !data_.empty() && data_.back() == '\n')) {
    // Data and the progress line share the screen only when standard output is a terminal too.
    if (lineAtATime_ && progress_ != nullptr) progress_->clear();
    if (!writeStream(1, data_)) failed_ = true;
    data_.clear();
  }
}

void Out::diag(std::string_view text) {
  diag_.append(text);
  if (!streaming_) return;
  if (progress_ != nullptr) progress_->clear();
  (void)writeStream(2, diag_);
  diag_.clear();
}

void Out::discard() {
  data_.clear();
  data_.shrink_to_fit();
  diag_.clear();
}

// Data goes out before diagnostics. failed_ is never reset, so one failed write makes every later
// flush give false.
bool Out::flush() {
  if (progress_ != nullptr && (lineAtATime_ || !diag_.empty())) progress_->clear();
  if (!writeStream(1, data_)) failed_ = true;
  data_.clear();
  (void)writeStream(2, diag_);
  diag_.clear();
  return !failed_;
}

}  // namespace brimle::tool
