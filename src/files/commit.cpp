// The commit of a run's files (commit.h): the folders locked, the targets
// inspected and kept aside, the log line appended, the temporaries renamed
// over their targets, and everything put back where a rename fails.
#include "files/commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/diagnostics.h"
#include "files/commit_log.h"
#include "files/folder_lock.h"
#include "files/private_files.h"
#include "guard/run_guard.h"

namespace lumasift {

namespace {

constexpr int kAttempts = 100;

// What is known of one target while the commit runs.
struct Kept {
  bool existed = false;   // the target was there, a regular file
  bool moved = false;     // kept by moving it aside (no hard links here)
  bool replaced = false;  // the temporary has been renamed over it
  dev_t dev = 0;          // the file found there
  ino_t ino = 0;
  std::string old;        // the old file's other name, "" when none
};

[[noreturn]] void cannot_replace() { fail(ErrorCode::io, "Cannot replace output"); }

// What is at `target` now: a regular file (noted in `k`) or nothing; any
// other thing (a folder, a link, a device) the commit must not replace.
void inspect(const std::string& target, Kept& k) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) cannot_replace();
    return;
  }
  if (!S_ISREG(st.st_mode)) cannot_replace();
  k.existed = true;
  k.dev = st.st_dev;
  k.ino = st.st_ino;
}

// Whether `target` still holds the regular file that inspect() found.
bool still_there(const std::string& target, const Kept& k) {
  struct stat st {};
  return lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == k.dev && st.st_ino == k.ino;
}

// Keeps the old file of `target` under a new name beside it: a hard link,
// so that the target stays in place until it is replaced.
void keep_old(const std::string& target, Kept& k) {
  if (!k.existed) return;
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

  // The world as the commit finds it, before anything is changed.
  std::vector<Kept> kept(files.size());
  for (size_t i = 0; i < files.size(); ++i) inspect(files[i].target, kept[i]);
  std::optional<CommitLog> log_file;
  if (log != nullptr) {
    log_file.emplace(*log);
    for (const Kept& k : kept) {
      // Its line would go with the file that the commit replaces.
      if (k.existed && log_file->is(k.dev, k.ino)) cannot_replace();
    }
  }

  auto drop_kept = [&] {
    for (const Kept& k : kept) {
      if (!k.old.empty() && (!k.moved || k.replaced)) (void)unlink(k.old.c_str());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) keep_old(files[i].target, kept[i]);

  if (log_file && !log_file->append(log->line)) {
    log_file->undo();  // a log the commit created goes again
    drop_kept();
    fail(ErrorCode::io, "Error writting log");
  }
  for (size_t i = 0; i < files.size(); ++i) {
    Kept& k = kept[i];
    // A file moved aside must still be the one inspected: never a folder
    // put there since.
    bool ok = !k.moved || (still_there(files[i].target, k) && std::rename(files[i].target.c_str(), k.old.c_str()) == 0);
    ok = ok && std::rename(files[i].temporary.c_str(), files[i].target.c_str()) == 0;
    if (!ok) {
      roll_back(files, kept);
      if (log_file) log_file->undo();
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
