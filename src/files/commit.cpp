#include "files/commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/run_guard.h"
#include "files/folder_lock.h"
#include "files/private_files.h"

namespace lumasift {

namespace {

constexpr int kAttempts = 100;

// What is known of one target while the commit runs.
struct Kept {
  bool existed = false;   // the target was there before
  bool moved = false;     // kept by moving it aside (no hard links here)
  bool replaced = false;  // the temporary has been renamed over it
  std::string old;        // the old file's other name, "" when none
};

// Keeps the old file of `target` under a new name beside it: a hard link,
// so that the target stays in place until it is replaced.
void keep_old(const std::string& target, Kept& k) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) return;
  k.existed = true;
  const std::string prefix = folder_of(target) + "/." + name_of(target).substr(0, 200) + ".lumasift-old-";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = prefix + random_name_part();
    if (link(target.c_str(), name.c_str()) == 0) {
      k.old = std::move(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  // No hard links on this file system: the old file is moved aside just
  // before its replacement.
  k.moved = true;
  k.old = prefix + random_name_part();
}

// Appends the whole line; false (the log cut back) when it cannot.
bool append_line(const LogAppend& log, off_t& length_before, bool& regular) {
  struct stat st {};
  regular = fstat(log.fd, &st) == 0 && S_ISREG(st.st_mode);
  length_before = regular ? st.st_size : 0;
  size_t done = 0;
  while (done < log.line.size()) {
    const ssize_t n = write(log.fd, log.line.data() + done, log.line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A partial line must not stay behind to spoil the log.
      if (regular && done > 0) (void)ftruncate(log.fd, length_before);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts every replaced target back as it was.
void roll_back(const std::vector<Replacement>& files, std::vector<Kept>& kept) {
  for (size_t i = 0; i < files.size(); ++i) {
    Kept& k = kept[i];
    const bool aside = k.moved && access(k.old.c_str(), F_OK) == 0;
    if (k.replaced || aside) {
      if (k.existed) {
        (void)std::rename(k.old.c_str(), files[i].target.c_str());
        k.old.clear();
      } else {
        (void)unlink(files[i].target.c_str());
      }
    }
  }
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool commit_outputs(const std::vector<Replacement>& files, const LogAppend* log) {
  std::vector<std::string> folders;
  for (const Replacement& r : files) folders.push_back(folder_of(r.target));
  if (log != nullptr && !log->folder.empty()) folders.push_back(log->folder);
  const FolderLocks locks(folders);

  std::vector<Kept> kept(files.size());
  auto drop_kept = [&] {
    for (const Kept& k : kept) {
      if (!k.old.empty() && (!k.moved || k.replaced)) (void)unlink(k.old.c_str());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) keep_old(files[i].target, kept[i]);

  off_t log_length = 0;
  bool log_regular = false;
  if (log != nullptr && !append_line(*log, log_length, log_regular)) {
    drop_kept();
    fail(ErrorCode::io, "Error writting log");
  }
  for (size_t i = 0; i < files.size(); ++i) {
    Kept& k = kept[i];
    bool ok = !k.moved || std::rename(files[i].target.c_str(), k.old.c_str()) == 0;
    ok = ok && std::rename(files[i].temporary.c_str(), files[i].target.c_str()) == 0;
    if (!ok) {
      roll_back(files, kept);
      if (log_regular) (void)ftruncate(log->fd, log_length);
      drop_kept();
      return false;
    }
    k.replaced = true;
    release_temporary(files[i].temporary);
  }
  drop_kept();
  return true;
}

}  // namespace lumasift
