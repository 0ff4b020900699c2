// Advisory locks on folders that leave no file behind, of two kinds that
// never wait for each other: the commit of a run's files (an exclusive flock
// on the folder itself) and the turn of a run of the external compressor,
// held for a whole search (an abstract local socket named after the
// folder, which the system frees when its holder ends; processes see each
// other's turns within one network namespace). Every process and every
// thread that asks for the same folder and kind respects them. Within a
// process a thread that already holds a folder takes it again at once, so
// that a run never waits for itself; other threads of the process wait their
// turn as other processes do. Where the system has no such locks, the
// holder goes on alone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lumasift {

enum class FolderLockKind { commit, compressor_turn };

class FolderLocks {
 public:
  // Takes every folder of `folders` (a folder named twice, or by two
  // paths, once), waiting for other holders without holding some while
  // waiting for others, so that no two sets of locks wait for each other.
  // `on_wait` is called once, before the first wait for another holder.
  // A folder that cannot be opened is not locked.
  explicit FolderLocks(const std::vector<std::string>& folders, const std::function<void()>& on_wait = {},
                       FolderLockKind kind = FolderLockKind::commit);
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  struct Entry {
    dev_t dev = 0;
    ino_t ino = 0;
    FolderLockKind kind = FolderLockKind::commit;
    int fd = -1;
    bool taken = false;
  };

 private:
  std::vector<Entry> entries_;
};

}  // namespace lumasift
