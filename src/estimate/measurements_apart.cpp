// Measurements apart (measurements_apart.h): each a task of the context's
// pool, ended in any order, taken in the caller's.
#include "estimate/measurements_apart.h"

#include <utility>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "estimate/codec_size.h"
#include "estimate/estimator.h"

namespace lumasift {

MeasurementsApart::MeasurementsApart(ExternalCompressor& compressor, int jobs, RunContext& context)
    : compressor_(compressor),
      jobs_(static_cast<size_t>(jobs)),
      context_(RunContext::State::sub_context(context, context.observer())) {
  LS_ASSERT(jobs >= 1);
}

// Each task holds bare pointers to this object and its Job, so every one is dropped or waited for
// before the members go. Cancelling first keeps those waits short.
MeasurementsApart::~MeasurementsApart() {
  context_.cancel();
  TaskPool& pool = pool_of(context_);
  for (auto& [key, job] : started_) {
    if (!pool.drop(*job->task)) {
      try {
        pool.wait(*job->task);
      } catch (...) {  // the measurement's own error: no one takes it now
      }
    }
  }
}

bool MeasurementsApart::has_room() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return busy_ < jobs_ && !failed_;
}

bool MeasurementsApart::has(uint64_t key) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return started_.contains(key);
}

void MeasurementsApart::measure(Job& job) {
  ExternalCompressor::Result result;
  std::exception_ptr error;
  try {
    const Plane& c = job.component;
    const codecs::Image image = compressor_image(job.levels, job.extra_bits, c.rows(), c.cols(), c);
    // Frees the plane's samples before the compressor runs, as the image is already built.
    job.component = Plane();
    result = compressor_.measure(image, true, context_);
  } catch (...) {
    error = std::current_exception();
  }
  // Errors are stored, not thrown, so that take() can rethrow them on the caller's thread.
  const std::lock_guard<std::mutex> lock(mutex_);
  job.result = std::move(result);
  job.error = error;
  job.ended = true;
  --busy_;
  ++ends_;
  // A length of zero or less counts as failed even without an exception, and has_room() then stays
  // false.
  if (job.error || job.result.bytes <= 0) failed_ = true;
  ended_.notify_all();
}

void MeasurementsApart::start(uint64_t key, Plane component, int32_t levels, int32_t extra_bits) {
  auto job = std::make_unique<Job>();
  job->component = std::move(component);
  job->levels = levels;
  job->extra_bits = extra_bits;
  Job* j = job.get();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    LS_ASSERT(!started_.contains(key));
    // Counts queued jobs too: with jobs_ at 2, two starts close has_room() until a measurement
    // ends. The limit is not checked here.
    ++busy_;
    started_.emplace(key, std::move(job));
  }
  // The Job's address outlives any rehash of the map, since the map holds only its pointer.
  j->task = pool_of(context_).submit([this, j] { measure(*j); });
}

int64_t MeasurementsApart::take(uint64_t key, const std::function<void()>& top_up) {
  std::unique_ptr<Job> job;
  for (;;) {
    uint64_t seen = 0;
    Job* j = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto it = started_.find(key);
      LS_ASSERT(it != started_.end());
      if (it->second->ended) {
        job = std::move(it->second);
        started_.erase(it);
        break;
      }
      // Read before top_up() runs: if seen is 3 and a measurement ends meanwhile, ends_ is 4 and
      // the wait below returns at once instead of missing it.
      seen = ends_;
      j = it->second.get();
    }
    // Called without the mutex, which start(), has() and has_room() lock themselves.
    top_up();
    // Made here where no thread has begun it; else waited for, with more
    // started whenever another ends.
    if (pool_of(context_).drop(*j->task)) {
      // Sets ended, so the next pass takes the result.
      measure(*j);
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return ends_ != seen; });
  }
  // Its task has ended: nothing of it runs on.
  pool_of(context_).wait(*job->task);
  if (job->error) std::rethrow_exception(job->error);
  return checked_length(job->result);
}

}  // namespace lumasift
