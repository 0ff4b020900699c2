// Work in bands run in any order on a context's threads, and the one error
// of them to report: the first that a run band after band would meet.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/context_state.h"
#include "core/diagnostics.h"

namespace lumasift {

// Runs fn(part, band) over `bands` bands in as many parts as the context
// has threads, each part taking the next band left until none is.
template <typename Fn>
void each_band(RunContext& context, int64_t bands, Fn&& fn) {
  const int parts = static_cast<int>(std::clamp<int64_t>(bands, 1, context.threads()));
  std::atomic<int64_t> next{0};
  run_parts(context, parts, [&](int part) {
    for (int64_t k = next++; k < bands; k = next++) fn(part, k);
  });
}

// The error of the least order noted, from any thread.
class FirstError {
 public:
  void note(int64_t order, ErrorCode code, const char* message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (order < order_) {
      order_ = order;
      code_ = code;
      message_ = message;
    }
    met_.store(true, std::memory_order_relaxed);
  }
  [[nodiscard]] bool met() const noexcept { return met_.load(std::memory_order_relaxed); }
  void throw_if_met() const {
    if (met()) fail(code_, message_);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> met_{false};
  int64_t order_ = INT64_MAX;
  ErrorCode code_ = ErrorCode::internal;
  std::string message_;
};

}  // namespace lumasift
