#include "core/progress.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "lumasift/error.h"

namespace lumasift {

namespace {
thread_local Observer* t_observer = nullptr;
thread_local std::vector<std::string>* t_recording = nullptr;
}  // namespace

ObserverScope::ObserverScope(Observer* observer) noexcept : saved_(t_observer) { t_observer = observer; }

ObserverScope::~ObserverScope() { t_observer = saved_; }

ProgressRecording::ProgressRecording(std::vector<std::string>& lines) noexcept : saved_(t_recording) {
  t_recording = &lines;
}

ProgressRecording::~ProgressRecording() { t_recording = saved_; }

void emit_progress(std::string_view line) {
  Observer* observer = t_observer;
  if (observer == nullptr) return;
  if (observer->cancelled()) throw Cancelled();
  observer->progress(line);
  if (t_recording != nullptr) t_recording->emplace_back(line);
}

bool progress_wanted() { return t_observer != nullptr && t_observer->wants_progress(); }

void emit_notice(std::string_view line) {
  if (t_observer != nullptr) t_observer->notice(line);
}

void emit_progressf(const char* format, ...) {
  if (t_observer == nullptr) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    emit_progress(std::string_view(buffer, static_cast<size_t>(n)));
    return;
  }
  std::string long_line(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(long_line.data(), long_line.size(), format, args);
  va_end(args);
  long_line.pop_back();
  emit_progress(long_line);
}

}  // namespace lumasift
