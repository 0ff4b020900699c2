/*
 * Runs measurements on a fixed set of threads that share one mutex. start() queues a job, worker()
 * takes it, calls measure() without the lock and files the Outcome under the job's key, and take()
 * waits for that key and returns the length or throws. work_ wakes workers and ended_ wakes
 * whoever waits for a measurement to end. Failures travel inside the Outcome, so they surface in
 * the thread that calls take().
 */
#include "estimate/compressor_jobs.h"

#include <signal.h>

#include <chrono>
#include <iterator>
#include <utility>

#include "core/diagnostics.h"

namespace lumasift {

namespace {
constexpr int64_t kStopGraceMilliseconds = 2000;
}  // namespace

CompressorJobs::CompressorJobs(int threads, int32_t timeout_seconds)
    : threads_(static_cast<size_t>(threads)), timeout_seconds_(timeout_seconds) {
  LS_ASSERT(threads >= 1);
  workers_.reserve(threads_);
  // If a thread cannot be created, the destructor will not run for this half-built object, and
  // destroying a joinable std::thread ends the program. The threads already started are therefore
  // stopped and joined here before the error goes on.
  try {
    for (size_t t = 0; t < threads_; ++t) workers_.emplace_back([this] { worker(); });
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& w : workers_) w.join();
    throw;
  }
}

CompressorJobs::~CompressorJobs() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    queued_.clear();
    // The pointers stay valid under the lock, because a worker takes its job off running_ under it
    // before the job is destroyed. The wait below releases the lock so that workers can do so.
    for (Job* job : running_) job->stopper.stop(SIGTERM);
    // A script that ignores SIGTERM is killed after a grace.
    if (!ended_.wait_for(lock, std::chrono::milliseconds(kStopGraceMilliseconds), [&] { return running_.empty(); })) {
      for (Job* job : running_) job->stopper.stop(SIGKILL);
    }
  }
  work_.notify_all();
  for (std::thread& w : workers_) w.join();
}

bool CompressorJobs::has_room() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // busy_ counts queued jobs too: with 4 threads, 3 running and 1 queued leave no room, even
  // before a worker picks up the fourth.
  return busy_ < threads_ && !failed_;
}

bool CompressorJobs::has(uint64_t key) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return started_.contains(key);
}

void CompressorJobs::start(uint64_t key, Plane component, int32_t levels, int32_t extra_bits) {
  auto job = std::make_unique<Job>();
  job->key = key;
  job->component = std::move(component);
  job->levels = levels;
  job->extra_bits = extra_bits;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    LS_ASSERT(!started_.contains(key));
    started_.insert(key);
    queued_.push_back(std::move(job));
    ++busy_;
  }
  work_.notify_one();
}

int64_t CompressorJobs::take(uint64_t key, const std::function<void()>& top_up) {
  Outcome outcome;
  for (;;) {
    uint64_t seen = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      LS_ASSERT(started_.contains(key));
      const auto it = done_.find(key);
      if (it != done_.end()) {
        outcome = std::move(it->second);
        done_.erase(it);
        started_.erase(key);
        break;
      }
      // Read under the same lock as the look into done_. If ends_ is 5 here and a measurement ends
      // during top_up(), it becomes 6 and the wait below returns at once, so no ending is missed.
      seen = ends_;
    }
    // Called without the lock, since top_up may call has_room(), has() or start(), which lock the
    // same non-recursive mutex.
    top_up();
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return ends_ != seen; });
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if (outcome.length <= 0) {
    outcome.kept->keep_input();
    fail(ErrorCode::compressor, kCompressedMissing);
  }
  return outcome.length;
}

CompressorJobs::Outcome CompressorJobs::measure(Job& job) const {
  Outcome o;
  try {
    auto folder = std::make_unique<PrivateFolder>();
    const Plane& c = job.component;
    o.length = compressed_length(folder.get(), job.levels, job.extra_bits, c.rows(), c.cols(), c, timeout_seconds_,
                                 &job.stopper);
    // Only a measurement without output keeps its folder, for take() to call keep_input() on;
    // otherwise the folder is removed on leaving this block.
    if (o.length <= 0) o.kept = std::move(folder);
  } catch (...) {
    o.error = std::current_exception();
  }
  return o;
}

void CompressorJobs::worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    std::unique_ptr<Job> job = std::move(queued_.front());
    queued_.pop_front();
    running_.push_back(job.get());
    // A list iterator stays valid while other workers add and remove their own jobs.
    const auto mine = std::prev(running_.end());
    lock.unlock();
    Outcome o = measure(*job);
    // Frees the samples before the lock is taken again; only the outcome is still needed.
    job->component = Plane();
    lock.lock();
    running_.erase(mine);
    --busy_;
    ++ends_;
    if (o.error || o.length <= 0) failed_ = true;
    if (!stopping_) done_[job->key] = std::move(o);
    ended_.notify_all();
    if (stopping_) {
      // A kept folder goes with the outcome, outside the lock.
      lock.unlock();
      o = Outcome();
      lock.lock();
    }
  }
}

}  // namespace lumasift
