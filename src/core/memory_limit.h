// How much memory a run may count on (lumasift/memory_limit.h): the least of the
// machine's physical memory, the memory limit of the process's control
// group (and of the groups above it) where one is set, and its
// address-space limit (RLIMIT_AS). The last is compared with what a run
// will really touch: address space reserved without backing
// (MAP_NORESERVE) is not counted against it.
#pragma once

#include "lumasift/memory_limit.h"
