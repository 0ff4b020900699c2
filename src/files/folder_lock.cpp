// Locks on folders (folder_lock.h): the process's registry of the folders
// it holds, the flock of a commit, the abstract socket of a compressor turn,
// and taking several without waiting while holding some.
#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <tuple>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace lumasift {

namespace {

using Key = std::tuple<dev_t, ino_t, FolderLockKind>;

constexpr int kTurnPollMilliseconds = 20;

// A compressor turn: the abstract socket name of the folder, bound by its
// holder. Returns the socket (holding the turn), -1 with errno EADDRINUSE
// where another holds it, -1 otherwise where there is no such lock here.
int bind_turn(dev_t dev, ino_t ino) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "lumasift-compressor-turn-%llx-%llx",
                              static_cast<unsigned long long>(dev), static_cast<unsigned long long>(ino));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) == 0) return s;
  const int error = errno;
  close(s);
  errno = error;
  return -1;
}

// The folders this process holds: by whom, how often, through which
// descriptor (whose flock, or bound socket, is the process's hold).
struct Held {
  std::thread::id owner;
  int depth = 0;
  int fd = -1;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  std::map<Key, Held> held;
};

// Never destroyed: a lock may be released while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

class Taker {
 public:
  explicit Taker(const std::function<void()>& on_wait) : on_wait_(on_wait) {}

  // Takes `e`; with `block` false, gives up (false) where another holds it.
  bool take(FolderLocks::Entry& e, bool block) {
    Registry& r = registry();
    const Key key{e.dev, e.ino, e.kind};
    const std::thread::id me = std::this_thread::get_id();
    {
      std::unique_lock<std::mutex> lock(r.mutex);
      for (auto it = r.held.find(key); it != r.held.end(); it = r.held.find(key)) {
        if (it->second.owner == me) {
          ++it->second.depth;
          e.taken = true;
          return true;
        }
        if (!block) return false;
        if (!waited_) {
          lock.unlock();
          notify_wait();
          lock.lock();
          continue;
        }
        r.released.wait(lock);
      }
      r.held[key] = Held{me, 1, -1};
    }
    e.taken = true;
    const int fd = e.kind == FolderLockKind::commit ? take_flock(e, block) : take_turn(e, block);
    if (fd == kBusy) {
      release(e);
      return false;
    }
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.held[key].fd = fd;
    return true;
  }

  static void release(FolderLocks::Entry& e) noexcept {
    if (!e.taken) return;
    e.taken = false;
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.held.find({e.dev, e.ino, e.kind});
    if (it == r.held.end() || --it->second.depth > 0) return;
    if (it->second.fd >= 0) {
      if (e.kind == FolderLockKind::commit) (void)flock(it->second.fd, LOCK_UN);
      (void)close(it->second.fd);
    }
    r.held.erase(it);
    r.released.notify_all();
  }

 private:
  static constexpr int kBusy = -2;

  // The flock of a commit, on the registry's own descriptor of the folder,
  // so that it lasts until the last holder in the process lets go: the
  // descriptor (-1 where there is none to be had), or kBusy.
  int take_flock(const FolderLocks::Entry& e, bool block) {
    const int fd = fcntl(e.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return fd;
    if (!block) {
      close(fd);
      return kBusy;
    }
    notify_wait();
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
  }

  // The socket of a compressor turn (-1 where there is no such lock here),
  // or kBusy. A turn held elsewhere is asked for again every few
  // milliseconds.
  int take_turn(const FolderLocks::Entry& e, bool block) {
    for (;;) {
      const int s = bind_turn(e.dev, e.ino);
      if (s >= 0 || errno != EADDRINUSE) return s;
      if (!block) return kBusy;
      notify_wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(kTurnPollMilliseconds));
    }
  }

  void notify_wait() {
    if (waited_) return;
    waited_ = true;
    if (on_wait_) on_wait_();
  }

  const std::function<void()>& on_wait_;
  bool waited_ = false;
};

}  // namespace

FolderLocks::FolderLocks(const std::vector<std::string>& folders, const std::function<void()>& on_wait,
                         FolderLockKind kind) {
  for (const std::string& folder : folders) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
          return e.dev == st.st_dev && e.ino == st.st_ino;
        })) {
      close(fd);
      continue;
    }
    entries_.push_back({st.st_dev, st.st_ino, kind, fd, false});
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return std::pair(a.dev, a.ino) < std::pair(b.dev, b.ino); });
  // Wait for one folder holding none, then try the others without waiting;
  // where one is held, let go of all and wait for that one.
  Taker taker(on_wait);
  for (size_t first = 0; !entries_.empty();) {
    (void)taker.take(entries_[first], true);
    size_t busy = entries_.size();
    for (size_t k = 1; k < entries_.size() && busy == entries_.size(); ++k) {
      const size_t i = (first + k) % entries_.size();
      if (!taker.take(entries_[i], false)) busy = i;
    }
    if (busy == entries_.size()) return;
    for (Entry& e : entries_) Taker::release(e);
    first = busy;
  }
}

FolderLocks::~FolderLocks() {
  for (Entry& e : entries_) {
    Taker::release(e);
    (void)close(e.fd);
  }
}

}  // namespace lumasift
