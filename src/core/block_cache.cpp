// BlockCache (block_cache.h): a few freed large blocks of a run context,
// handed out again best fit first (split where longer, joined by moving
// their pages into a new block where shorter), and the calling thread's
// view of the context it works for.
#include "core/block_cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace lumasift {

namespace {

// The cache of the context whose call the thread runs (set only for the
// length of a call, or for the life of the context's own workers).
thread_local BlockCache* tls_cache = nullptr;

}  // namespace

void* BlockCache::take(size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.empty()) return map_block(length);
  auto best = blocks_.end();
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->length >= length && (best == blocks_.end() || it->length < best->length)) best = it;
  }
  if (best != blocks_.end()) {
    // The head serves; the tail stays held (blocks_ keeps its room).
    const Block block = *best;
    if (block.length == length) {
      blocks_.erase(best);
    } else {
      *best = Block{static_cast<char*>(block.p) + length, block.length - length};
    }
    return block.p;
  }
  // None is as long: a new block, with as many of those held as fit moved
  // into it (their pages, already touched, go with them); the others are
  // given back, so that the cache never raises the peak beside a new block.
  char* fresh = static_cast<char*>(map_block(length));
  std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.length > b.length; });
  size_t at = 0;
  for (const Block& b : blocks_) {
    if (at + b.length <= length &&
        mremap(b.p, b.length, b.length, MREMAP_MAYMOVE | MREMAP_FIXED, fresh + at) != MAP_FAILED) {
      at += b.length;
    } else {
      unmap_block(b.p, b.length);
    }
  }
  blocks_.clear();
  return fresh;
}

bool BlockCache::keep(void* p, size_t length) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.size() >= max_blocks_) return false;
  try {
    blocks_.push_back(Block{p, length});
  } catch (...) {  // no room to note it: the caller gives it back
    return false;
  }
  return true;
}

void BlockCache::release() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Block& b : blocks_) unmap_block(b.p, b.length);
  blocks_.clear();
}

size_t BlockCache::held() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

BlockCache* BlockCache::current() noexcept { return tls_cache; }

BlockCacheScope::BlockCacheScope(BlockCache* cache) noexcept : previous_(tls_cache) { tls_cache = cache; }

BlockCacheScope::~BlockCacheScope() { tls_cache = previous_; }

}  // namespace lumasift
