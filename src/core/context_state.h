// The library's side of a RunContext (lumasift/context.h): its task pool
// and its cancellation, and the helpers through which the layers take
// threads from it and see whether to stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/task_pool.h"
#include "lumasift/context.h"
#include "lumasift/error.h"

namespace lumasift {

struct RunContext::State {
  explicit State(int32_t threads);
  State(std::shared_ptr<TaskPool> pool, std::shared_ptr<State> parent) noexcept
      : pool(std::move(pool)), parent(std::move(parent)) {}

  [[nodiscard]] bool cancel_requested() const noexcept {
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load(std::memory_order_acquire)) return true;
    }
    return false;
  }

  // A context on the same threads with a cancellation of its own, which a
  // cancel of `parent` reaches too (but not the other way round): for work
  // that the library stops by itself, such as the compressor measurements
  // of a search that ends.
  [[nodiscard]] static RunContext sub_context(const RunContext& parent, Observer* observer);

  std::shared_ptr<TaskPool> pool;
  std::atomic<bool> cancelled{false};
  std::shared_ptr<State> parent;
};

[[nodiscard]] inline TaskPool& pool_of(const RunContext& context) noexcept { return *context.state().pool; }

// The context's block cache, for the allocation of a call's large planes.
[[nodiscard]] inline const BlockSource& blocks_of(const RunContext& context) noexcept {
  return pool_of(context).blocks();
}

// While alive, a call of the context is under way: the blocks freed into
// its cache are kept, and given back as the last such call ends. Every call
// of the library that works holds one.
class ContextBlocks {
 public:
  explicit ContextBlocks(const RunContext& context) noexcept : call_(*pool_of(context).blocks()) {}

 private:
  CallBlocks call_;
};

// Throws Cancelled where the context's cancel was requested.
inline void check_cancelled(const RunContext& context) {
  if (context.state().cancel_requested()) throw Cancelled();
}

// TaskPool::run on the context's threads, after a look at its cancellation.
inline void run_parts(const RunContext& context, int parts, const std::function<void(int)>& fn,
                      const std::function<void()>& while_waiting = {}) {
  check_cancelled(context);
  pool_of(context).run(parts, fn, while_waiting);
}

}  // namespace lumasift
