// Measurements by the external compressor that run at the same time: up to
// a fixed number of threads, each measuring one component in a private
// folder (compressor.h) at a time. Measurements are named by a caller's
// key; the caller starts them ahead and takes each one's result when it
// needs it, so errors reach it in the order it asks, whatever the order in
// which the scripts end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/plane.h"
#include "estimate/compressor.h"

namespace lumasift {

class CompressorJobs {
 public:
  // timeout_seconds: a script run still going after this long is ended
  // and its measurement fails (0: no limit).
  CompressorJobs(int threads, int32_t timeout_seconds = 0);
  // Ends the scripts still running (SIGTERM to their process groups) and
  // waits for the threads; every private folder is gone when it returns.
  ~CompressorJobs();
  CompressorJobs(const CompressorJobs&) = delete;
  CompressorJobs& operator=(const CompressorJobs&) = delete;

  // Whether a thread is free for another measurement; false too once a
  // measurement has failed, since the run ends when its result is taken.
  [[nodiscard]] bool has_room() const;
  // Whether `key` has been started and its result not yet taken.
  [[nodiscard]] bool has(uint64_t key) const;
  // Starts measuring `component`, the component as written (levels and
  // extra bits as for write_component).
  void start(uint64_t key, Plane component, int32_t levels, int32_t extra_bits);
  // The compressed length in bytes of `key`'s measurement, waiting for it;
  // `top_up` is called first and whenever another measurement ends, so that
  // the caller can start more meanwhile. Throws what the measurement threw;
  // a measurement that got no output fails with kCompressedMissing and
  // leaves its ___uncompressed___.tmp in the run's folder.
  [[nodiscard]] int64_t take(uint64_t key, const std::function<void()>& top_up);

 private:
  struct Job {
    uint64_t key = 0;
    Plane component;
    int32_t levels = 0;
    int32_t extra_bits = 0;
    ScriptStopper stopper;
  };
  struct Outcome {
    int64_t length = 0;
    std::exception_ptr error;
    std::unique_ptr<PrivateFolder> kept;  // the folder of a measurement that got no output
  };
  void worker();
  Outcome measure(Job& job) const;

  const size_t threads_;
  const int32_t timeout_seconds_;
  mutable std::mutex mutex_;
  std::condition_variable work_;   // a job is queued, or the threads must stop
  std::condition_variable ended_;  // a measurement ended
  std::deque<std::unique_ptr<Job>> queued_;
  std::list<Job*> running_;
  std::unordered_map<uint64_t, Outcome> done_;
  std::unordered_set<uint64_t> started_;  // keys started and not yet taken
  size_t busy_ = 0;                       // queued or running
  uint64_t ends_ = 0;                     // measurements ended so far
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lumasift
