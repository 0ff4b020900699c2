#include "core/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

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

// The least limit of the group at `path` under `root` and of every group
// above it.
uint64_t group_limit(const std::string& root, std::string path, const char* file) {
  uint64_t least = UINT64_MAX;
  for (;;) {
    least = std::min(least, read_limit(root + path + "/" + file));
    if (path.empty() || path == "/") break;
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
  return least;
}

// The memory limit of the process's control group, version 2 or 1.
uint64_t cgroup_limit() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  uint64_t least = UINT64_MAX;
  while (std::getline(in, line)) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? std::string::npos : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      least = std::min(least, group_limit("/sys/fs/cgroup", path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      least = std::min(least, group_limit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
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
uint64_t address_space_reserve() {
  constexpr uint64_t kThreads = 8;
  constexpr uint64_t kRegionSlack = uint64_t{64} << 20;
  uint64_t stack = uint64_t{2} << 20;
  rlimit st{};
  if (getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY)
    stack = std::min<uint64_t>(st.rlim_cur, uint64_t{64} << 20);
  return kThreads * stack + kRegionSlack;
}

}  // namespace

uint64_t memory_limit_bytes() noexcept {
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
      used = address_space_in_use() + address_space_reserve();
    } catch (...) {  // unreadable: nothing known to be in use
    }
    least = std::min<uint64_t>(least, as.rlim_cur > used ? as.rlim_cur - used : 0);
  }
  return least;
}

}  // namespace lumasift
