// The guard of a run's temporaries and children (run_guard.h): one
// registry for the process, never destroyed, and the claim of its end.
#include "guard/run_guard.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace lumasift {

namespace {

struct Guarded {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  std::vector<std::string> kept;    // removed on an interrupt only
  std::vector<pid_t> children;
  int starting = 0;                 // children being started, not yet in `children`
  std::condition_variable started;  // a start has ended
  bool ending = false;              // remove_guarded has run: nothing new is made or started
};

// Never destroyed: an interrupt can arrive while the process exits.
Guarded& guarded() {
  static Guarded* g = new Guarded;
  return *g;
}

constexpr int64_t kGraceMilliseconds = 2000;
// Process-wide: set from a signal handler (a second interrupt) and read by
// whichever thread is ending the process.
std::atomic<bool> g_hurry{false};

// Whether the child `pid` has ended (it is not reaped).
bool has_ended(pid_t pid) noexcept {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
    if (errno != EINTR) return true;  // no such child: nothing to wait for
  }
  return info.si_pid != 0;
}

// Held by whichever thread ends the run: the one that commits, or the first
// interrupt. Never released.
std::mutex& end_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

void erase(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// A process of the script's group may still be ending while the folder is
// emptied, and add a file to it: the removal is tried again a few times.
void remove_folder(const std::string& path) noexcept {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void remove_guarded(int signal) noexcept {
  Guarded& g = guarded();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.ending = true;
  g.started.wait(lock, [&] { return g.starting == 0; });
  for (const pid_t child : g.children) (void)kill(-child, signal);
  // Wait for each without reaping it: the thread that started it reaps it,
  // and releases it only after this lock is free again, so that its group
  // can still be killed whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMilliseconds);
  for (;;) {
    const bool all_ended = std::all_of(g.children.begin(), g.children.end(), has_ended);
    if (all_ended || g_hurry.load() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const pid_t child : g.children) (void)kill(-child, SIGKILL);
  for (const pid_t child : g.children) wait_for_child(child);
  g.children.clear();
  for (const std::string& p : g.paths) (void)unlink(p.c_str());
  g.paths.clear();
  try {
    for (const std::string& f : g.folders) remove_folder(f);
  } catch (...) {  // out of memory while the process ends: what is left stays
  }
  g.folders.clear();
}

void hurry_guarded() noexcept { g_hurry.store(true); }

bool child_ended_within(pid_t pid, int64_t milliseconds) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without pidfd_open (kernels before 5.3): look every few milliseconds.
    while (!has_ended(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30)));
    if (n > 0) {
      ended = true;
      break;
    }
    if (n == 0 && left.count() <= 0) break;
    if (n < 0 && errno != EINTR) {
      ended = has_ended(pid);
      break;
    }
  }
  close(pidfd);
  return ended;
}

void wait_for_child(pid_t pid) noexcept {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void guard_temporary(const std::string& path) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.paths.push_back(path);
}

void keep_unless_interrupted(const std::string& path) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (std::find(g.kept.begin(), g.kept.end(), path) == g.kept.end()) g.kept.push_back(path);
}

void remove_kept() noexcept {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  for (const std::string& p : g.kept) (void)unlink(p.c_str());
  g.kept.clear();
}

void release_temporary(const std::string& path) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  erase(g.paths, path);
}

bool make_guarded_folder(const std::string& path) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.ending) {
    errno = EINTR;
    return false;
  }
  g.folders.reserve(g.folders.size() + 1);  // no allocation fails once the folder is there
  if (mkdir(path.c_str(), 0700) != 0) return false;
  g.folders.push_back(path);
  return true;
}

void remove_guarded_folder(const std::string& path) noexcept {
  remove_folder(path);
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  erase(g.folders, path);
}

pid_t spawn_guarded_child(const std::function<pid_t()>& spawn) {
  Guarded& g = guarded();
  std::unique_lock<std::mutex> lock(g.mutex);
  if (g.ending) return 0;
  g.children.reserve(g.children.size() + 1);
  // Started outside the lock, so that children start side by side; a run
  // being ended waits for the start and then ends the child too.
  ++g.starting;
  lock.unlock();
  pid_t pid = 0;
  try {
    pid = spawn();
  } catch (...) {
    lock.lock();
    --g.starting;
    g.started.notify_all();
    throw;
  }
  lock.lock();
  --g.starting;
  if (pid > 0) g.children.push_back(pid);
  g.started.notify_all();
  return pid;
}

void release_child(pid_t pid) {
  Guarded& g = guarded();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.children.erase(std::remove(g.children.begin(), g.children.end(), pid), g.children.end());
}

void claim_end() noexcept {
  // The thread that holds the claim, once one does: a thread that claims
  // again goes on; any other waits on the mutex, which is never released.
  static std::atomic<std::thread::id> holder{};
  if (holder.load() == std::this_thread::get_id()) return;
  end_mutex().lock();
  holder.store(std::this_thread::get_id());
}

}  // namespace lumasift
