// A fixed set of threads that run one function together: run(fn) calls
// fn(t) on every thread t in [0, size()), the caller being thread 0, and
// returns when all are done. The search engine splits every pass by rows or
// tiles this way, so the work of each pass is shared without extra planes.
// An exception thrown by any part is rethrown by run() once all are done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumasift {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  [[nodiscard]] int size() const noexcept { return static_cast<int>(workers_.size()) + 1; }

  // The cores this process may run on (its CPU affinity, so that a batch
  // system or `taskset` limits the threads), at most 8.
  [[nodiscard]] static int available_cores() noexcept;
  void run(const std::function<void(int)>& fn);

  // Part `t` of `n` equal contiguous parts of [0, count).
  static void part(long count, int t, int n, long& begin, long& end) noexcept {
    begin = count * t / n;
    end = count * (t + 1) / n;
  }

 private:
  void worker_loop(int index);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void(int)>* job_ = nullptr;
  std::atomic<unsigned> generation_{0};
  std::atomic<int> pending_{0};
  bool stop_ = false;
  std::exception_ptr worker_error_;  // the first exception of a worker in this pass
};

}  // namespace lumasift
