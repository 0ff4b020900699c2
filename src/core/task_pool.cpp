// The run context's threads (task_pool.h): one queue of jobs under a lock,
// workers that spin briefly for the next job before they sleep, callers
// that take their own parts before they wait, and a wake-up only for a
// waiter that went to sleep.
#include "core/task_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "core/diagnostics.h"

namespace lumasift {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker looks for work, and a caller for its parts' end,
// before it sleeps (a caller yields its core for a while first): the passes
// of a search follow each other within microseconds, and a wake-up costs
// more than that.
constexpr auto kSpinTime = std::chrono::microseconds(30);
constexpr auto kYieldTime = std::chrono::milliseconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(100);

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until `done()` or `time` has passed; whether `done()` held.
template <typename Done>
bool spin_for(std::chrono::microseconds time, Done&& done) {
  const Clock::time_point end = Clock::now() + time;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (done()) return true;
      cpu_relax();
    }
    if (Clock::now() >= end) return done();
  }
}

}  // namespace

// A piece of work in parts: a run() or a submitted task (one part). `taken`,
// `next` and `failed` change under the pool's mutex.
struct TaskPool::Job {
  const std::function<void(int)>* parts_fn = nullptr;  // run()'s, alive until it returns
  std::function<void()> task_fn;                       // a submitted task's
  int parts = 1;
  int next = 0;                      // parts claimed so far
  std::vector<uint8_t> taken;        // which, with more than one part
  bool failed = false;               // a part threw: the parts not begun are skipped
  std::exception_ptr error;          // the first
  std::atomic<int> done{0};          // parts returned (or skipped)
  std::atomic<bool> sleeper{false};  // its waiter sleeps on finished_
};

class TaskPool::Task {
 public:
  std::shared_ptr<Job> job;
};

TaskPool::TaskPool(int threads) : threads_(threads < 1 ? 1 : threads) {}

TaskPool::~TaskPool() {
  blocks_->detach_pool();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TaskPool::start_workers() {
  // Under mutex_. Where no more threads can be had (a tight memory limit),
  // the work is shared by those there are.
  if (started_) return;
  started_ = true;
  started_flag_.store(true, std::memory_order_relaxed);
  try {
    workers_.reserve(static_cast<size_t>(threads_ - 1));
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { worker_loop(i); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

void TaskPool::post(const std::shared_ptr<Job>& job, int helpers) {
  int wake = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    start_workers();
    queue_.push_back(job);
    queued_.fetch_add(1, std::memory_order_release);
    // The workers awake and looking for work take it themselves; only as
    // many more as the job has parts for are woken.
    wake = std::min(std::max(helpers - looking_.load(), 0), sleeping_.load());
  }
  for (int k = 0; k < wake; ++k) wake_.notify_one();
}

void TaskPool::unqueue(const Job& job) {
  const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& j) { return j.get() == &job; });
  if (it == queue_.end()) return;
  queue_.erase(it);
  queued_.fetch_sub(1, std::memory_order_relaxed);
}

bool TaskPool::take_part(Job& job, int& part, int preferred) {
  if (job.next >= job.parts || job.failed) return false;
  if (job.parts == 1) {
    part = 0;
  } else {
    // A worker takes the part of its own number where that is left, so that
    // a pass after a pass gives each worker the rows it had, still in its
    // cache; else the first part left.
    if (job.taken.empty()) job.taken.assign(static_cast<size_t>(job.parts), 0);
    part = preferred % job.parts;
    if (job.taken[static_cast<size_t>(part)] != 0) {
      part = 0;
      while (job.taken[static_cast<size_t>(part)] != 0) ++part;
    }
    job.taken[static_cast<size_t>(part)] = 1;
  }
  if (++job.next == job.parts) unqueue(job);
  return true;
}

bool TaskPool::claim(std::shared_ptr<Job>& job, int& part, int worker) {
  while (!queue_.empty()) {
    job = queue_.front();
    if (take_part(*job, part, worker)) return true;
    unqueue(*job);  // spent or failed: not left for others to find
  }
  return false;
}

void TaskPool::finish_parts(Job& job, int count) {
  if (job.done.fetch_add(count, std::memory_order_seq_cst) + count == job.parts &&
      job.sleeper.load(std::memory_order_seq_cst)) {
    // Under the lock, so that the waiter is asleep or sees the count.
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_.notify_all();
  }
}

void TaskPool::run_part(Job& job, int part) {
  try {
    if (job.parts_fn != nullptr) {
      (*job.parts_fn)(part);
    } else {
      job.task_fn();
    }
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!job.failed) {
      job.error = std::current_exception();
      job.failed = true;
      unqueue(job);
    }
  }
  finish_parts(job, 1);
}

void TaskPool::await(Job& job, const std::function<void()>& while_waiting) {
  const auto finished = [&] { return job.done.load(std::memory_order_seq_cst) == job.parts; };
  if (spin_for(kSpinTime, finished)) return;
  for (const Clock::time_point end = Clock::now() + kYieldTime; Clock::now() < end;) {
    if (finished()) return;
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  job.sleeper.store(true, std::memory_order_seq_cst);
  while (!finished()) {
    if (!while_waiting) {
      finished_.wait(lock);
      continue;
    }
    finished_.wait_for(lock, kPollInterval);
    if (finished()) break;
    lock.unlock();
    while_waiting();
    lock.lock();
  }
}

void TaskPool::worker_loop(int worker) {
  // A worker sleeps only after a whole spin in which it found no work: one
  // that loses the race for a job's parts spins on for the next job. It
  // counts as looking (looking_, under mutex_) from the end of a part to its
  // next claim or its sleep.
  Clock::time_point idle_since = Clock::now();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++looking_;
  }
  for (;;) {
    const bool seen = spin_for(kSpinTime, [&] { return queued_.load(std::memory_order_acquire) != 0; });
    std::shared_ptr<Job> job;
    int part = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!claim(job, part, worker)) {
        if (stop_) return;
        if (seen && Clock::now() - idle_since < kSpinTime) continue;
        --looking_;
        ++sleeping_;
        wake_.wait(lock);
        --sleeping_;
        ++looking_;
        idle_since = Clock::now();
        continue;
      }
      --looking_;
    }
    run_part(*job, part);
    idle_since = Clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    ++looking_;
  }
}

void TaskPool::run(int parts, const std::function<void(int)>& fn, const std::function<void()>& while_waiting) {
  if (parts <= 0) return;
  if (parts == 1 || threads_ == 1) {
    for (int p = 0; p < parts; ++p) fn(p);
    return;
  }
  const auto job = std::make_shared<Job>();
  job->parts_fn = &fn;
  job->parts = parts;
  post(job, parts - 1);
  // This thread takes parts of its own job until none is left; those never
  // begun after a failure count as done.
  for (;;) {
    int part = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!take_part(*job, part, 0)) {
        const int skipped = job->parts - job->next;
        if (skipped > 0) {
          job->next = job->parts;
          unqueue(*job);
          job->done.fetch_add(skipped, std::memory_order_seq_cst);
        }
        break;
      }
    }
    run_part(*job, part);
  }
  await(*job, while_waiting);
  if (job->error) std::rethrow_exception(job->error);
}

std::shared_ptr<TaskPool::Task> TaskPool::submit(std::function<void()> fn) {
  auto task = std::make_shared<Task>();
  task->job = std::make_shared<Job>();
  task->job->task_fn = std::move(fn);
  if (threads_ > 1) post(task->job, 1);
  return task;
}

void TaskPool::wait(Task& task) {
  Job& job = *task.job;
  int part = 0;
  bool mine = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    mine = take_part(job, part, 0);
  }
  if (mine) {
    run_part(job, part);
  } else {
    await(job, {});
  }
  if (job.error) std::rethrow_exception(job.error);
}

bool TaskPool::drop(Task& task) {
  Job& job = *task.job;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (job.next != 0) return false;
    job.next = 1;
    unqueue(job);
  }
  job.done.store(1, std::memory_order_seq_cst);
  return true;
}

}  // namespace lumasift
