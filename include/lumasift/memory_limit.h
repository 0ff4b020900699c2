// How much memory a run may count on, so that an image larger than it is
// refused before anything is spent on it.
#pragma once

#include <cstdint>

namespace lumasift {

// The least of the machine's physical memory, the memory limit of the
// process's control group (and of the groups above it) where one is set,
// and its address-space limit (RLIMIT_AS) less the address space already
// mapped and a reserve for the stacks of a run's threads and the
// allocator's regions.
[[nodiscard]] uint64_t memory_limit_bytes() noexcept;

// What a run may spend on an image: it needs `bytes_per_pixel` of memory for
// every pixel and may use `limit` bytes in all.
struct MemoryBudget {
  uint64_t limit = UINT64_MAX;
  uint64_t bytes_per_pixel = 1;

  // The most pixels the run can afford.
  [[nodiscard]] uint64_t max_pixels() const noexcept { return limit / bytes_per_pixel; }
};

}  // namespace lumasift
