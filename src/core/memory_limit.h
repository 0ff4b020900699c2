// How much memory a run may count on (lumasift/memory_limit.h): the least of the
// machine's physical memory, the memory limit of the process's control
// group (and of the groups above it) where one is set, and its
// address-space limit (RLIMIT_AS) less the address space the process has
// mapped already and what a run maps beyond the memory it touches (its
// threads' stacks, the allocator's regions not yet used). A run's need is
// what it will really touch.
#pragma once

#include "lumasift/memory_limit.h"
