// The large blocks a run context keeps for reuse: blocks freed while one of
// the context's calls runs are held (a few, up to a bound) and handed to its
// later requests, so that a run's later planes, and a choice's later
// candidates, write into pages already touched instead of having the kernel
// clear fresh ones. The cache belongs to the context's threads (TaskPool),
// is handed explicitly to the allocations of a call's large planes (its
// blocks remember it), keeps blocks only while a call of the context runs
// and gives back what it holds as the last call under way ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace lumasift {

class TaskPool;

// Blocks mapped on their own (big_alloc.cpp): `length` a multiple of the
// page size, the start aligned to a huge page.
[[nodiscard]] void* map_block(size_t length);
void unmap_block(void* p, size_t length) noexcept;

class BlockCache {
 public:
  // Holds at most `max_blocks` blocks (a few: more held beside a run's
  // planes would add to its peak). Where `pool` is given, the fresh
  // pages of a large new block are first touched on its threads at once
  // rather than one by one by the thread that first writes them.
  explicit BlockCache(TaskPool* pool = nullptr, size_t max_blocks = kDefaultBlocks)
      : pool_(pool), max_blocks_(max_blocks) {}
  ~BlockCache() { release(); }
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  static constexpr size_t kDefaultBlocks = 3;

  // A block of `length` bytes (a multiple of the page size): the head of
  // the least block held that is as long (its tail given back), else a new
  // block into whose start the blocks held that fit are moved.
  [[nodiscard]] void* take(size_t length);
  // Keeps the block (false where the cache is full or no call of the
  // context is under way: the caller unmaps it).
  bool keep(void* p, size_t length) noexcept;
  // Unmaps every block held.
  void release() noexcept;
  [[nodiscard]] size_t held() const noexcept;

  // The pool is going: fresh pages are no longer touched on its threads.
  void detach_pool() noexcept { pool_.store(nullptr); }

  // A call of the context begins and ends (CallBlocks): the blocks held
  // are given back as the last call under way ends, so that a cache only
  // lives through a call and never adds to what the caller holds after.
  void call_begins() noexcept;
  void call_ends() noexcept;

 private:
  struct Block {
    void* p;
    size_t length;
  };
  // Under mutex_: the block of take().
  char* take_held(size_t length, size_t& fresh_from);
  // Has the kernel provide the pages of [p, p + length) on the pool's threads.
  void populate(char* p, size_t length) noexcept;

  std::atomic<TaskPool*> pool_;
  mutable std::mutex mutex_;
  std::vector<Block> blocks_;
  int calls_ = 0;  // under mutex_
  const size_t max_blocks_;
};

// A call of the context: while one is under way the cache keeps the blocks
// freed into it, and it gives back what it holds as the last call ends.
class CallBlocks {
 public:
  explicit CallBlocks(BlockCache& cache) noexcept : cache_(cache) { cache_.call_begins(); }
  ~CallBlocks() { cache_.call_ends(); }
  CallBlocks(const CallBlocks&) = delete;
  CallBlocks& operator=(const CallBlocks&) = delete;

 private:
  BlockCache& cache_;
};

}  // namespace lumasift
