// Memory for planes and other large buffers. Blocks of 256 KiB and more are
// carved from 2 MiB-aligned regions that ask the kernel for transparent huge
// pages, and freed blocks are kept for reuse by the next block of the same
// size. First touches of fresh memory (a page fault per 4 KiB page
// otherwise) are a large share of a run's time on virtual machines; with
// huge pages and reuse they mostly disappear. Smaller blocks use the heap.
#pragma once

#include <cstddef>

namespace lumasift {

[[nodiscard]] void* big_allocate(size_t bytes);
void big_deallocate(void* p, size_t bytes) noexcept;

}  // namespace lumasift
