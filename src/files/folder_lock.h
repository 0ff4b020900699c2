// Advisory locks on folders that leave no file behind: an exclusive flock
// on the folder itself, which every process and every thread that asks for
// the same folder respects. Within a process a thread that already holds a
// folder takes it again at once, so that a run never waits for itself;
// other threads of the process wait their turn as other processes do.
// Where the file system has no such locks, the holder goes on alone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lumasift {

class FolderLocks {
 public:
  // Takes every folder of `folders` (a folder named twice, or by two
  // paths, once), waiting for other holders without holding some while
  // waiting for others, so that no two sets of locks wait for each other.
  // `on_wait` is called once, before the first wait for another holder.
  // A folder that cannot be opened is not locked.
  explicit FolderLocks(const std::vector<std::string>& folders, const std::function<void()>& on_wait = {});
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  struct Entry {
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;
    bool taken = false;
  };

 private:
  std::vector<Entry> entries_;
};

}  // namespace lumasift
