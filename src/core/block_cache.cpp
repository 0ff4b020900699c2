// BlockCache (block_cache.h): a few freed large blocks of a run context,
// handed out again best fit first (cut where longer, joined by moving
// their pages into a new block where shorter).
#include "core/block_cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/task_pool.h"

namespace lumasift {

// Blocks whose fresh pages are touched on the pool's threads, and the
// length of each part.
constexpr size_t kPopulateFrom = size_t{8} << 20;
constexpr size_t kPopulatePart = size_t{2} << 20;

void* BlockCache::take(size_t length) {
  size_t fresh_from = length;
  char* p = nullptr;
  bool in_call = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    p = take_held(length, fresh_from);
    in_call = calls_ > 0;
  }
  if (in_call && length - fresh_from >= kPopulateFrom) populate(p + fresh_from, length - fresh_from);
  return p;
}

void BlockCache::populate(char* p, size_t length) noexcept {
  TaskPool* const pool = pool_.load();
  if (pool == nullptr || pool->threads() < 2) return;
  const int parts = static_cast<int>((length + kPopulatePart - 1) / kPopulatePart);
  try {
    pool->run(parts, [&](int part) {
      const size_t at = static_cast<size_t>(part) * kPopulatePart;
      madvise(p + at, std::min(kPopulatePart, length - at), MADV_POPULATE_WRITE);
    });
  } catch (...) {  // the pages come as they are first written instead
  }
}

char* BlockCache::take_held(size_t length, size_t& fresh_from) {
  fresh_from = 0;
  if (blocks_.empty()) return static_cast<char*>(map_block(length));
  auto best = blocks_.end();
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->length >= length && (best == blocks_.end() || it->length < best->length)) best = it;
  }
  if (best != blocks_.end()) {
    // The head serves; the tail goes back, as a held block beside the
    // planes of a run would add to its peak.
    const Block block = *best;
    blocks_.erase(best);
    if (block.length > length) unmap_block(static_cast<char*>(block.p) + length, block.length - length);
    fresh_from = length;
    return static_cast<char*>(block.p);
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
  fresh_from = at;
  return fresh;
}

bool BlockCache::keep(void* p, size_t length) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (calls_ == 0 || blocks_.size() >= max_blocks_) return false;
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

void BlockCache::call_begins() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
}

void BlockCache::call_ends() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--calls_ > 0) return;
  }
  release();
}

size_t BlockCache::held() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

}  // namespace lumasift
