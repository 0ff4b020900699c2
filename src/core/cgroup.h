// The control groups of the process, as limits are read from them: for a
// controller, the files of its group and of every group above it, in
// version 2 (one hierarchy under /sys/fs/cgroup) and version 1 (a
// hierarchy per controller, mounted under /sys/fs/cgroup/<controller>).
#pragma once

#include <string>
#include <vector>

namespace lumasift {

// The folders of the process's groups of `v1_controller` (such as "memory"
// or "cpu") and of its version 2 group, each followed by the folders of the
// groups above it up to the root of its hierarchy; each entry names whether
// it is of version 2. Nothing where /proc/self/cgroup cannot be read.
struct CgroupFolder {
  std::string path;
  bool v2 = false;
};
[[nodiscard]] std::vector<CgroupFolder> cgroup_folders(const char* v1_controller);

// The first word of the file at `path`, or "" where it cannot be read.
[[nodiscard]] std::string first_word(const std::string& path);

}  // namespace lumasift
