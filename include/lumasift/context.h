// The run context: what one call of the library works with, created and
// owned by the caller and passed to every call that works (forward,
// inverse, choose, estimate_bits, the codecs). It holds
// - the thread budget: the most threads that compute at once for the call,
//   the caller's own thread included; every thread the call uses comes out
//   of it, nested work included (candidates and their searches, a search's
//   passes, compressor measurements, the checksums), so the process holds at
//   most the budget's threads beside those of its own;
// - the observer that receives the call's progress lines and notices;
// - the cancellation: cancel(), from any thread, ends the call under way
//   with Cancelled as soon as it reaches a point where it can stop, leaving
//   nothing behind.
// Results never depend on the budget: every budget gives the same bytes.
// A context serves one call at a time; calls on several threads at once
// take a context each.
//
//   lumasift::RunContext context(4, &observer);   // 4 threads; 0: as the machine allows
//   std::thread stopper([&] { ...; context.cancel(); });
//   lumasift::ForwardResult r = lumasift::forward(image, {3, 3, 1}, context);
#pragma once

#include <cstdint>
#include <memory>

#include "lumasift/observer.h"

namespace lumasift {

// A budget of 0: the cores the process may use (available_threads()).
inline constexpr int32_t kAutomaticThreads = 0;
// The largest budget a context takes.
inline constexpr int32_t kMaxThreads = 1024;

// The cores the process may use: the CPUs of its affinity mask, bounded by
// the CPU quota of its control group and of the groups above it (cgroup v2
// cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us), rounded up; at least 1.
[[nodiscard]] int32_t available_threads() noexcept;

class RunContext {
 public:
  // A budget of `threads` (1 to kMaxThreads, or kAutomaticThreads); fails
  // with "threads must be from 0 (automatic) to 1024" for another number.
  // Progress goes to `observer` (none: nowhere), which must outlive the
  // context's calls.
  explicit RunContext(int32_t threads = kAutomaticThreads, Observer* observer = nullptr);
  explicit RunContext(Observer* observer) : RunContext(kAutomaticThreads, observer) {}
  ~RunContext();
  RunContext(RunContext&&) noexcept;
  RunContext& operator=(RunContext&&) noexcept;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // The budget, resolved: 1 to kMaxThreads.
  [[nodiscard]] int32_t threads() const noexcept;
  [[nodiscard]] Observer* observer() const noexcept { return observer_; }

  // Asks the call under way (and every later call) to stop with Cancelled.
  // Safe from any thread, and from a signal handler's thread.
  void cancel() noexcept;
  [[nodiscard]] bool cancel_requested() const noexcept;

  // A context with the same threads and the same cancellation (cancelling
  // either cancels both) and another observer; it must not outlive this one.
  [[nodiscard]] RunContext with_observer(Observer* observer) const;

  // The library's own view of the context (its threads, its cancellation).
  struct State;
  [[nodiscard]] State& state() const noexcept { return *state_; }

 private:
  RunContext(std::shared_ptr<State> state, Observer* observer) noexcept;
  friend struct State;

  std::shared_ptr<State> state_;
  Observer* observer_ = nullptr;
};

}  // namespace lumasift
