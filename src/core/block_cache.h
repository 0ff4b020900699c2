// The large blocks a run context keeps for reuse: blocks freed while one of
// the context's calls runs are held (a few, up to a bound) and handed to its
// later requests, so that a run's later planes, and a choice's later
// candidates, write into pages already touched instead of having the kernel
// clear fresh ones. The cache belongs to the context's threads (TaskPool)
// and unmaps what it holds when they go; a thread sees it only while it
// works for the context (BlockCacheScope, and the pool's own workers).
#pragma once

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
  // Holds at most `max_blocks` blocks. Where `pool` is given, the fresh
  // pages of a large new block are first touched on its threads at once
  // rather than one by one by the thread that first writes them.
  explicit BlockCache(TaskPool* pool = nullptr, size_t max_blocks = kDefaultBlocks)
      : pool_(pool), max_blocks_(max_blocks) {}
  ~BlockCache() { release(); }
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  static constexpr size_t kDefaultBlocks = 6;

  // A block of `length` bytes (a multiple of the page size): the head of
  // the least block held that is as long (its tail stays held), else a new
  // block into whose start the blocks held that fit are moved.
  [[nodiscard]] void* take(size_t length);
  // Keeps the block (false where the cache is full: the caller unmaps it).
  bool keep(void* p, size_t length) noexcept;
  // Unmaps every block held.
  void release() noexcept;
  [[nodiscard]] size_t held() const noexcept;

  // The cache of the context the calling thread works for, or null.
  [[nodiscard]] static BlockCache* current() noexcept;

 private:
  friend class BlockCacheScope;
  struct Block {
    void* p;
    size_t length;
  };
  // Under mutex_: the block of take().
  char* take_held(size_t length, size_t& fresh_from);
  // Has the kernel provide the pages of [p, p + length) on the pool's threads.
  void populate(char* p, size_t length) noexcept;

  TaskPool* const pool_;
  mutable std::mutex mutex_;
  std::vector<Block> blocks_;
  const size_t max_blocks_;
};

// While alive, the calling thread's large blocks come from and go to
// `cache` (null: none); the thread's previous cache comes back after.
class BlockCacheScope {
 public:
  explicit BlockCacheScope(BlockCache* cache) noexcept;
  ~BlockCacheScope();
  BlockCacheScope(const BlockCacheScope&) = delete;
  BlockCacheScope& operator=(const BlockCacheScope&) = delete;

 private:
  BlockCache* previous_;
};

}  // namespace lumasift
