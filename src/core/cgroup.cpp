// Finding the process's control groups (cgroup.h) from /proc/self/cgroup.
#include "core/cgroup.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <utility>

namespace lumasift {

namespace {

// `path` and each group above it, up to the hierarchy's root at `root`.
void add_with_parents(const std::string& root, std::string path, bool v2, std::vector<CgroupFolder>& out) {
  // Each round adds one folder and then cuts the last part off the path: "/a/b" gives root/a/b,
  // root/a and root. Cutting "/a" leaves an empty path, which adds the root itself and ends the
  // loop; a path of "/" adds only the root, without a trailing slash.
  for (;;) {
    std::string folder = root;
    if (path != "/") folder.append(path);
    out.push_back({std::move(folder), v2});
    if (path.empty() || path == "/") return;
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
}

// Whether the comma-separated `list` holds `name`.
bool lists(const std::string& list, std::string_view name) {
  // Whole names are compared, so "cpu" is not found in "cpuacct". The last name has no comma after
  // it: its end is clamped to the list's size, and the next start lies past that and ends the
  // loop.
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (std::string_view(list).substr(start, comma - start) == name) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::vector<CgroupFolder> cgroup_folders(const char* v1_controller) {
  std::vector<CgroupFolder> folders;
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // A line such as "4:cpu,cpuacct:/a" is split at its first two colons only, so a path that
    // holds colons stays whole.
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? std::string::npos : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    // The version 2 entry names no controllers, as in "0::/a".
    if (controllers.empty()) {
      add_with_parents("/sys/fs/cgroup", path, true, folders);
    } else if (lists(controllers, v1_controller)) {
      std::string root = "/sys/fs/cgroup/";
      root.append(v1_controller);
      add_with_parents(root, path, false, folders);
    }
  }
  return folders;
}

std::string first_word(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return "";
  return word;
}

}  // namespace lumasift
