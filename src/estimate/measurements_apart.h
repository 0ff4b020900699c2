// Measurements by the external compressor that run at the same time: up to
// a number of jobs, each a task on the run context's threads measuring one
// component apart (ExternalCompressor::measure with `apart`). Measurements
// are named by a caller's key; the caller starts them ahead and takes each
// one's result when it needs it, so errors reach it in the order it asks,
// whatever the order in which the measurements end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/plane.h"
#include "core/task_pool.h"
#include "lumasift/context.h"
#include "lumasift/external_compressor.h"

namespace lumasift {

class MeasurementsApart {
 public:
  // At most `jobs` measurements under way at once, on `context`'s threads.
  MeasurementsApart(ExternalCompressor& compressor, int jobs, RunContext& context);
  // Stops the measurements still running (their context is cancelled),
  // drops those not begun and waits for the rest.
  ~MeasurementsApart();
  MeasurementsApart(const MeasurementsApart&) = delete;
  MeasurementsApart& operator=(const MeasurementsApart&) = delete;

  // Whether another measurement may start; false too once a measurement
  // has failed, since the run ends when its result is taken.
  [[nodiscard]] bool has_room() const;
  // Whether `key` has been started and its result not yet taken.
  [[nodiscard]] bool has(uint64_t key) const;
  // Starts measuring `component`, the component's values (levels and extra
  // bits as for write_component).
  void start(uint64_t key, Plane component, int32_t levels, int32_t extra_bits);
  // The compressed length in bytes of `key`'s measurement, waiting for it
  // (or making it here, where no thread has begun it); `top_up` is called
  // first and whenever another measurement ends, so that the caller can
  // start more meanwhile. Throws what the measurement threw; one that got
  // no output calls its keep() and fails with kCompressedMissing.
  [[nodiscard]] int64_t take(uint64_t key, const std::function<void()>& top_up);

 private:
  struct Job {
    Plane component;
    int32_t levels = 0;
    int32_t extra_bits = 0;
    std::shared_ptr<TaskPool::Task> task;
    bool ended = false;
    ExternalCompressor::Result result;
    std::exception_ptr error;
  };
  void measure(Job& job);

  ExternalCompressor& compressor_;
  const size_t jobs_;
  RunContext context_;  // the measurements', cancelled when they must stop
  mutable std::mutex mutex_;
  std::condition_variable ended_;                               // a measurement ended
  std::unordered_map<uint64_t, std::unique_ptr<Job>> started_;  // keys started and not yet taken
  size_t busy_ = 0;                                             // started and not ended
  uint64_t ends_ = 0;                                           // measurements ended so far
  bool failed_ = false;
};

}  // namespace lumasift
