// The end of a run that writes files: a line appended to a log and files
// written under temporary names renamed over their targets, all together or
// not at all, and one run at a time in the folders concerned.
#pragma once

#include <string>
#include <vector>

namespace lumasift {

// A file written under `temporary`, in the folder of `target`, that is to
// replace `target` (which may not exist yet).
struct Replacement {
  std::string temporary;
  std::string target;
};

// A line to append to a log. `path`: the log's path as given where it was a
// regular file or missing at the start, opened again at the commit
// (files/commit_log.h); "" for a device or pipe, written through `fd`, open
// since the start. `folder`: the folder of the log's file ("" for a device
// or pipe, which is not locked or cut back).
struct LogAppend {
  int fd = -1;
  std::string path;
  std::string line;
  std::string folder;
};

// Holds a lock on the folder of every target and of the log (FolderLocks)
// while it checks that each target is still a regular file or missing and
// opens the log again, failing with "Cannot replace output" (nothing
// changed) where one has become a folder, a link or anything else, or the
// log is now one of the targets. Then it appends the line and renames each
// temporary over its target. Each existing target is kept under a hard link
// beside it (or moved aside where the file system has no hard links; a
// folder never is) until the end, so that when a rename fails the targets
// already replaced get their old file back (a target that did not exist is
// removed again), the log is put back as it was, and it returns false. A
// line that cannot be written whole is cut back at once and fails with
// "Error writting log", nothing replaced. The temporaries of a failed commit
// are left, still guarded, for the caller's error path; those renamed are
// no longer guarded.
[[nodiscard]] bool commit_outputs(const std::vector<Replacement>& files, const LogAppend* log);

// The folder of `path` ("." for a bare name).
[[nodiscard]] std::string folder_of(const std::string& path);
// The last component of `path`.
[[nodiscard]] std::string name_of(const std::string& path);

}  // namespace lumasift
