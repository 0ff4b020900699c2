// The threads of one run context: a budget of N threads computing at once,
// the thread that waits for work among them, so N - 1 workers, started the
// first time work could use them. Work comes in two forms:
// - run(parts, fn): fork and join. The parts go to idle workers and to the
//   calling thread, which takes parts itself until none is left and then
//   waits for the others; nested calls (a part that runs parts of its own)
//   cannot deadlock, since a waiting thread only waits for parts that are
//   running, and each such part takes its own nested parts itself when no
//   worker is free.
// - submit(fn): one task started ahead, run by an idle worker or, where
//   none has taken it yet, by the thread that waits for it.
// Which thread runs a part never matters to its result: callers split work
// by part number alone. The pool also keeps the context's large blocks for
// reuse (block_cache.h), handed to the allocations of its calls' planes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/block_cache.h"
#include "core/plane.h"

namespace lumasift {

class TaskPool {
 public:
  explicit TaskPool(int threads);
  // Joins the workers; no work may be under way.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The budget: threads computing at once, the waiting thread included.
  [[nodiscard]] int threads() const noexcept { return threads_; }
  // About how many threads a job posted now would find free: the caller and
  // the workers that wait for work (all of them before the first job). For
  // splitting work into no more parts than can run side by side; never for
  // what a part computes.
  [[nodiscard]] int free_threads() const noexcept {
    return 1 + (started_flag_.load(std::memory_order_relaxed) ? looking_.load(std::memory_order_relaxed) +
                                                                       sleeping_.load(std::memory_order_relaxed)
                                                                 : threads_ - 1);
  }

  // Calls fn(part) for each part in [0, parts) and returns once all have
  // returned. Where a part throws, the parts not yet begun are skipped and
  // the first exception is rethrown. `while_waiting`, where given, is
  // called about every 100 ms while the caller waits for parts that others
  // run (to look for a cancel that only the caller's thread can see).
  void run(int parts, const std::function<void(int)>& fn, const std::function<void()>& while_waiting = {});

  // The large blocks kept for the context's later requests.
  [[nodiscard]] const BlockSource& blocks() const noexcept { return blocks_; }

  class Task;
  // Starts `fn` as a task of its own. The task must be waited for (or
  // dropped, where it has not begun) before the pool goes.
  [[nodiscard]] std::shared_ptr<Task> submit(std::function<void()> fn);
  // Runs the task here if no worker has begun it, else waits for it; then
  // rethrows what it threw.
  void wait(Task& task);
  // Takes back a task no worker has begun: true where it will never run.
  bool drop(Task& task);

  // Part `t` of `n` equal contiguous parts of [0, count).
  static void part_range(long count, int t, int n, long& begin, long& end) noexcept {
    begin = count * t / n;
    end = count * (t + 1) / n;
  }

 private:
  struct Job;
  // Queues `job` and wakes up to `helpers` sleeping workers for it.
  void post(const std::shared_ptr<Job>& job, int helpers);
  // Under mutex_: takes `job` off the queue, where it is.
  void unqueue(const Job& job);
  // Under mutex_: a part of `job` (`preferred` where that is left), where
  // it has one left and has not failed; the job leaves the queue with its
  // last part.
  bool take_part(Job& job, int& part, int preferred);
  // Under mutex_: a part of the first job in the queue for worker `worker`
  // (1 to threads - 1), or none.
  bool claim(std::shared_ptr<Job>& job, int& part, int worker);
  void run_part(Job& job, int part);
  // Counts `count` parts of `job` done, waking its waiter where it sleeps.
  void finish_parts(Job& job, int count);
  // Waits for every part of `job`: spinning, yielding, then asleep.
  void await(Job& job, const std::function<void()>& while_waiting);
  void start_workers();
  void worker_loop(int worker);

  // First, so that it goes after the workers; shared with the planes taken
  // from it, which may outlive the pool.
  const BlockSource blocks_ = std::make_shared<BlockCache>(this);
  const int threads_;
  std::mutex mutex_;
  std::condition_variable wake_;      // work was posted, or the workers must stop
  std::condition_variable finished_;  // a job's last part returned
  std::deque<std::shared_ptr<Job>> queue_;
  std::atomic<int> queued_{0};  // jobs in queue_, for workers that spin before they sleep
  std::vector<std::thread> workers_;
  std::atomic<int> sleeping_{0};  // workers waiting on wake_, changed under mutex_
  std::atomic<int> looking_{0};   // workers awake between parts, changed under mutex_
  std::atomic<bool> started_flag_{false};  // started_, for free_threads()
  bool started_ = false;
  bool stop_ = false;
};

}  // namespace lumasift
