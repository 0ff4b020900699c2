// The run context's threads (task_pool.h): one queue of jobs under a lock,
// workers that spin briefly for the next job before they sleep, and callers
// that take their own parts before they wait.
#include "core/task_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "core/diagnostics.h"

namespace lumasift {

namespace {

// Iterations a worker looks for work, and a caller for its parts' end,
// before sleeping: passes of the search engine follow each other within
// microseconds.
constexpr int kSpins = 4000;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

}  // namespace

// A piece of work in parts: a run() or a submitted task (one part).
struct TaskPool::Job {
  const std::function<void(int)>* parts_fn = nullptr;  // run()'s, alive until it returns
  std::function<void()> task_fn;                       // a submitted task's
  int parts = 1;
  int next = 0;                // the next part to claim, under the pool's mutex
  std::atomic<int> done{0};    // parts returned
  bool failed = false;         // under the pool's mutex: skip the parts not begun
  std::exception_ptr error;    // the first, under the pool's mutex
};

class TaskPool::Task {
 public:
  std::shared_ptr<Job> job;
};

TaskPool::TaskPool(int threads) : threads_(threads < 1 ? 1 : threads) {}

TaskPool::~TaskPool() {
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
  try {
    workers_.reserve(static_cast<size_t>(threads_ - 1));
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

void TaskPool::post(const std::shared_ptr<Job>& job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    start_workers();
    queue_.push_back(job);
    queued_.fetch_add(1, std::memory_order_release);
  }
  if (job->parts > 2) {
    wake_.notify_all();
  } else {
    wake_.notify_one();
  }
}

bool TaskPool::claim(std::shared_ptr<Job>& job, int& part) {
  while (!queue_.empty()) {
    std::shared_ptr<Job>& front = queue_.front();
    if (front->next < front->parts && !front->failed) {
      job = front;
      part = job->next++;
      if (job->next == job->parts) {
        queue_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
      }
      return true;
    }
    queue_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
  }
  return false;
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
    if (!job.failed) job.error = std::current_exception();
    job.failed = true;
  }
  if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.parts) {
    // Under the lock, so that a caller about to sleep sees it.
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_.notify_all();
  }
}

void TaskPool::worker_loop() {
  for (;;) {
    for (int spins = 0; spins < kSpins && queued_.load(std::memory_order_acquire) == 0; ++spins) {
    }
    std::shared_ptr<Job> job;
    int part = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || claim(job, part); });
      if (!job) return;
    }
    run_part(*job, part);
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
  post(job);
  // This thread takes parts of its own job until none is left.
  for (;;) {
    int part = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (job->next >= job->parts || job->failed) break;
      part = job->next++;  // a spent job leaves the queue when a worker next looks at it
    }
    run_part(*job, part);
  }
  // The parts claimed by others; those never claimed (after a failure)
  // count as done.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job->next < job->parts) {
      const int skipped = job->parts - job->next;
      job->next = job->parts;
      job->done.fetch_add(skipped, std::memory_order_acq_rel);
    }
  }
  for (int spins = 0; spins < kSpins && job->done.load(std::memory_order_acquire) != parts; ++spins) {
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (job->done.load(std::memory_order_acquire) != parts) {
      if (!while_waiting) {
        finished_.wait(lock);
        continue;
      }
      finished_.wait_for(lock, kPollInterval);
      if (job->done.load(std::memory_order_acquire) == parts) break;
      lock.unlock();
      while_waiting();
      lock.lock();
    }
  }
  if (job->error) std::rethrow_exception(job->error);
}

std::shared_ptr<TaskPool::Task> TaskPool::submit(std::function<void()> fn) {
  auto task = std::make_shared<Task>();
  task->job = std::make_shared<Job>();
  task->job->task_fn = std::move(fn);
  if (threads_ > 1) post(task->job);
  return task;
}

void TaskPool::wait(Task& task) {
  Job& job = *task.job;
  bool mine = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (job.next == 0) {
      job.next = 1;
      mine = true;
    }
  }
  if (mine) {
    run_part(job, 0);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return job.done.load(std::memory_order_acquire) == 1; });
  }
  if (job.error) std::rethrow_exception(job.error);
}

bool TaskPool::drop(Task& task) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Job& job = *task.job;
  if (job.next != 0) return false;
  job.next = 1;
  job.done.store(1, std::memory_order_release);
  return true;
}

}  // namespace lumasift
