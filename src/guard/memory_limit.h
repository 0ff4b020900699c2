// How much memory a run may count on, so that an image larger than it is
// refused before anything is spent on it: the least of the machine's
// physical memory, the memory limit of the process's control group (and of
// the groups above it) where one is set, and its address-space limit
// (RLIMIT_AS) less the address space the process has mapped already and
// what a run maps beyond the memory it touches (its threads' stacks, the
// allocator's regions not yet used). A run's need is what it will really
// touch.
#pragma once

#include <cstdint>

#include "lumasift/context.h"

namespace lumasift {

// The limit for a run of `threads` threads (kAutomaticThreads: as many as
// the process may use), whose stacks it counts in the address space.
[[nodiscard]] uint64_t memory_limit_bytes(int32_t threads = kAutomaticThreads) noexcept;

}  // namespace lumasift
