// The memory a run may count on (memory_limit.h), from the system, the
// control groups and the address-space limit.
#include "guard/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/cgroup.h"

namespace lumasift {

namespace {

// A limit read from a control group's file: a number of bytes, or none
// ("max", or a value near 2^63 as version 1 writes for no limit).
uint64_t read_limit(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
  try {
    const unsigned long long v = std::stoull(text);
    return v >= (uint64_t{1} << 62) ? UINT64_MAX : v;
  } catch (...) {
    return UINT64_MAX;
  }
}

// The least memory limit of the process's groups and those above them,
// version 2 or 1.
uint64_t cgroup_limit() {
  uint64_t least = UINT64_MAX;
  for (const CgroupFolder& f : cgroup_folders("memory")) {
    least = std::min(least, read_limit(f.path + (f.v2 ? "/memory.max" : "/memory.limit_in_bytes")));
  }
  return least;
}

// The address space the process has mapped already.
uint64_t address_space_in_use() {
  std::ifstream in("/proc/self/statm");
  unsigned long long pages = 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (!(in >> pages) || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

// Address space a run maps beyond the memory it touches: a stack for each
// thread of its search (as large as RLIMIT_STACK, or the system's 2 MiB
// where that is unlimited; a thread that cannot be had leaves its work to
// the others) and the part of the allocator's regions, reserved 64 MiB at a
// time, not yet in use.
uint64_t address_space_reserve(int32_t threads) {
  const auto stacks = static_cast<uint64_t>(threads == kAutomaticThreads ? available_threads() : threads);
  constexpr uint64_t kRegionSlack = uint64_t{64} << 20;
  uint64_t stack = uint64_t{2} << 20;
  rlimit st{};
  if (getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY)
    stack = std::min<uint64_t>(st.rlim_cur, uint64_t{64} << 20);
  return stacks * stack + kRegionSlack;
}

}  // namespace

uint64_t memory_limit_bytes(int32_t threads) noexcept {
  uint64_t least = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) least = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  try {
    least = std::min(least, cgroup_limit());
  } catch (...) {  // unreadable: no limit known from there
  }
  rlimit as {};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    uint64_t used = 0;
    try {
      used = address_space_in_use() + address_space_reserve(threads);
    } catch (...) {  // unreadable: nothing known to be in use
    }
    least = std::min<uint64_t>(least, as.rlim_cur > used ? as.rlim_cur - used : 0);
  }
  return least;
}

}  // namespace lumasift
