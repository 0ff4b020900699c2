// Progress lines of a run go to the observer of the thread that runs it,
// set for the length of a call by ObserverScope; without one they go
// nowhere. Every line is also a point where the run can be cancelled. A
// ProgressRecording keeps a copy of the lines sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lumasift/observer.h"

namespace lumasift {

class ObserverScope {
 public:
  explicit ObserverScope(Observer* observer) noexcept;
  ~ObserverScope();
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

 private:
  Observer* saved_;
};

// Sends one line (with its line feed) to the current observer; throws
// Cancelled when the observer asks to stop.
void emit_progress(std::string_view line);

// Whether the current observer takes progress lines (Observer::
// wants_progress); false without an observer.
[[nodiscard]] bool progress_wanted();

// Copies every progress line this thread sends to its observer into
// `lines` while it lives.
class ProgressRecording {
 public:
  explicit ProgressRecording(std::vector<std::string>& lines) noexcept;
  ~ProgressRecording();
  ProgressRecording(const ProgressRecording&) = delete;
  ProgressRecording& operator=(const ProgressRecording&) = delete;

 private:
  std::vector<std::string>* saved_;
};

// Sends one notice line (Observer::notice) to the current observer.
void emit_notice(std::string_view line);

// The same, formatted as printf formats.
[[gnu::format(printf, 1, 2)]] void emit_progressf(const char* format, ...);

}  // namespace lumasift
