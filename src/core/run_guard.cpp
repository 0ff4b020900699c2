#include "core/run_guard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>


namespace lumasift {

namespace {

struct Guarded {
  std::mutex mutex;
  std::vector<std::string> paths;
  pid_t child = 0;
  int child_signal = SIGTERM;  // sent to the child's group when the run ends early
};

// Never destroyed: an interrupt can arrive while the process exits.
Guarded& guarded() {
  static Guarded* g = new Guarded;
  return *g;
}

// Held by whichever thread ends the run: the one that commits, or the first
// interrupt. Never released.
std::mutex& end_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

void end_child_locked(Guarded& g, int signal) noexcept {
  if (g.child <= 0) return;
  (void)kill(-g.child, signal);
  // Wait for it without reaping: the thread that started it may reap it.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(g.child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  g.child = 0;
}

}  // namespace

void remove_guarded(int signal) noexcept {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  end_child_locked(g, signal);
  for (const std::string& p : g.paths) (void)unlink(p.c_str());
  g.paths.clear();
}

void guard_temporary(const std::string& path) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.paths.push_back(path);
}

void release_temporary(const std::string& path) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.paths.erase(std::remove(g.paths.begin(), g.paths.end(), path), g.paths.end());
}

void guard_child(pid_t pid) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.child = pid;
}

void release_child() {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.child = 0;
}

void claim_end() noexcept { end_mutex().lock(); }

}  // namespace lumasift
