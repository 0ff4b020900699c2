// big_allocate and big_deallocate (lumasift/plane.h): huge-page regions
// and blocks kept for reuse.
#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "core/plane.h"

namespace lumasift {

namespace {

// Under AddressSanitizer every block comes from the heap, so that the
// sanitizer (and a fuzzer's allocation limit) sees and guards all of them.
#if defined(__SANITIZE_ADDRESS__)
#define LUMASIFT_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMASIFT_HEAP_ONLY 1
#endif
#endif
#ifdef LUMASIFT_HEAP_ONLY
constexpr size_t kBigBlock = SIZE_MAX;
#else
constexpr size_t kBigBlock = size_t{256} << 10;  // smaller blocks use the heap
#endif
constexpr size_t kGranule = size_t{64} << 10;    // big blocks are rounded to this
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kRegion = size_t{64} << 20;     // address space reserved at a time

// Free address ranges, merged with their neighbours when freed and handed
// out first-fit by address, so that memory already touched is reused first
// and the high-water mark stays low.
class BigBlocks {
 public:
  void* allocate(size_t bytes) {
    const size_t size = round_up(bytes, kGranule);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < size) continue;
        char* p = it->first;
        const size_t left = it->second - size;
        free_.erase(it);
        if (left > 0) free_.emplace(p + size, left);
        return p;
      }
      if (!new_region(size)) break;
    }
    throw std::bad_alloc();
  }

  void deallocate(void* p, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    char* start = static_cast<char*>(p);
    size_t size = round_up(bytes, kGranule);
    auto next = free_.lower_bound(start);
    if (next != free_.end() && start + size == next->first) {
      size += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == start) {
        prev->second += size;
        return;
      }
    }
    free_.emplace(start, size);
  }

 private:
  static size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

  // Reserves a region (pages are only backed when touched) aligned to a
  // huge page, asks for huge pages in it, and adds it to the free ranges.
  bool new_region(size_t at_least) {
    const size_t len = round_up(at_least > kRegion ? at_least : kRegion, kHugePage);
    void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (raw == MAP_FAILED) return false;
    const auto base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = round_up(base, kHugePage);
    if (aligned > base) munmap(raw, aligned - base);
    const uintptr_t tail = base + len + kHugePage - (aligned + len);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + len), tail);
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    free_.emplace(reinterpret_cast<char*>(aligned), len);
    return true;
  }

  std::mutex mutex_;
  std::map<char*, size_t> free_;  // start -> length
};

BigBlocks& blocks() {
  static BigBlocks* b = new BigBlocks;  // lives to the end of the process
  return *b;
}

}  // namespace

void* big_allocate(size_t bytes) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  return blocks().allocate(bytes);
}

void big_deallocate(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kBigBlock) {
    ::operator delete(p);
    return;
  }
  blocks().deallocate(p, bytes);
}

}  // namespace lumasift
