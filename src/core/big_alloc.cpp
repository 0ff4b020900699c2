// big_allocate and big_deallocate (lumasift/plane.h): large blocks mapped
// on their own, aligned for transparent huge pages, and unmapped when freed
// unless the block cache they came from keeps them for reuse
// (core/block_cache.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "core/block_cache.h"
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
constexpr size_t kHugePage = size_t{2} << 20;
#ifdef LUMASIFT_HEAP_ONLY
constexpr size_t kBigBlock = SIZE_MAX;
#else
constexpr size_t kBigBlock = kHugePage;  // smaller blocks use the heap
#endif
constexpr size_t kPage = size_t{4} << 10;

constexpr size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// The length a block of `bytes` is mapped with.
constexpr size_t mapped_length(size_t bytes) { return round_up(bytes, kPage); }

}  // namespace

void* map_block(size_t len) {
  // Reserved with a huge page to spare, so that the block can start on a
  // huge-page boundary; what lies before and after it is given back.
  void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                   0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = round_up(base, kHugePage);
  if (aligned > base) munmap(raw, aligned - base);
  const uintptr_t end = aligned + len;
  const uintptr_t tail = base + len + kHugePage - end;
  if (tail > 0) munmap(reinterpret_cast<void*>(end), tail);
  madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_block(void* p, size_t len) noexcept { munmap(p, len); }

void* big_allocate(size_t bytes, BlockCache* source) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  const size_t len = mapped_length(bytes);
  return source != nullptr ? source->take(len) : map_block(len);
}

void big_deallocate(void* p, size_t bytes, BlockCache* source) noexcept {
  if (p == nullptr) return;
  if (bytes < kBigBlock) {
    ::operator delete(p);
    return;
  }
  const size_t len = mapped_length(bytes);
  if (source != nullptr && source->keep(p, len)) return;
  unmap_block(p, len);
}

}  // namespace lumasift
