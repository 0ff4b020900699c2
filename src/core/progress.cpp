// Progress lines and the cancellation they check (progress.h).
#include "core/progress.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/context_state.h"
#include "lumasift/error.h"

namespace lumasift {

// The context's cancellation is looked at even without an observer. A line is recorded only after
// the observer has taken it, so one stopped by Cancelled is in no recording.
void Progress::line(std::string_view text) {
  check_cancelled();
  if (observer_ == nullptr) return;
  if (observer_->cancelled()) throw Cancelled();
  observer_->progress(text);
  if (recording_ != nullptr) recording_->emplace_back(text);
}

bool Progress::wanted() const { return observer_ != nullptr && observer_->wants_progress(); }

void Progress::notice(std::string_view text) const {
  if (observer_ != nullptr) observer_->notice(text);
}

void Progress::check_cancelled() const {
  if (context_ != nullptr) lumasift::check_cancelled(*context_);
}

void Progress::linef(const char* format, ...) {
  // Skips the formatting, but the call can still be cancelled here.
  if (observer_ == nullptr) {
    check_cancelled();
    return;
  }
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // The count excludes the terminating zero: 511 characters still fit the buffer, 512 do not.
  if (static_cast<size_t>(n) < sizeof buffer) {
    line(std::string_view(buffer, static_cast<size_t>(n)));
    return;
  }
  std::string long_line(static_cast<size_t>(n) + 1, '\0');
  // The first formatting used up the arguments, so they are started afresh.
  va_start(args, format);
  std::vsnprintf(long_line.data(), long_line.size(), format, args);
  va_end(args);
  long_line.pop_back();
  line(long_line);
}

// Recordings may nest: the inner one alone gets the lines until its end puts the outer one back,
// so they must end in reverse order.
Progress::Recording::Recording(Progress& progress, std::vector<std::string>& lines) noexcept
    : progress_(progress), saved_(progress.recording_) {
  progress_.recording_ = &lines;
}

Progress::Recording::~Recording() { progress_.recording_ = saved_; }

}  // namespace lumasift
