#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace lumasift {

namespace {

using Key = std::pair<dev_t, ino_t>;

// The folders this process holds: by whom, how often, through which
// descriptor (whose flock is the process's hold on the folder).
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
    const Key key{e.dev, e.ino};
    const std::thread::id me = std::this_thread::get_id();
    int hold_fd = -1;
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
      // The registry's own descriptor holds the flock, so that it lasts
      // until the last holder in the process lets go, whichever that is.
      const int fd = fcntl(e.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return true;  // out of descriptors: not locked
      r.held[key] = Held{me, 1, fd};
      hold_fd = fd;
    }
    e.taken = true;
    if (flock(hold_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
    if (!block) {
      release(e);
      return false;
    }
    notify_wait();
    while (flock(hold_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return true;
  }

  static void release(FolderLocks::Entry& e) noexcept {
    if (!e.taken) return;
    e.taken = false;
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.held.find({e.dev, e.ino});
    if (it == r.held.end() || --it->second.depth > 0) return;
    (void)flock(it->second.fd, LOCK_UN);
    (void)close(it->second.fd);
    r.held.erase(it);
    r.released.notify_all();
  }

 private:
  void notify_wait() {
    if (waited_) return;
    waited_ = true;
    if (on_wait_) on_wait_();
  }

  const std::function<void()>& on_wait_;
  bool waited_ = false;
};

}  // namespace

FolderLocks::FolderLocks(const std::vector<std::string>& folders, const std::function<void()>& on_wait) {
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
    entries_.push_back({st.st_dev, st.st_ino, fd, false});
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
