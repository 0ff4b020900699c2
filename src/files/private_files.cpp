// Files of a run's own beside others' (private_files.h): random name parts
// and exclusive creation.
#include "files/private_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "guard/run_guard.h"

namespace lumasift {

namespace {
constexpr int kAttempts = 100;
// Process-wide: keeps fallback names drawn in the same clock tick by any
// run or thread of this process apart.
std::atomic<uint64_t> g_fallback_counter{0};
}  // namespace

std::string random_name_part() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // A splitmix64 step over the clock, the pid and a counter.
    uint64_t z = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(getpid()) << 32) ^ (g_fallback_counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    bits = z ^ (z >> 31);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

int create_private_file(const std::string& prefix, const std::string& suffix, mode_t mode, bool guard,
                        std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = prefix + random_name_part() + suffix;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (guard) guard_temporary(name);
      path = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace lumasift
