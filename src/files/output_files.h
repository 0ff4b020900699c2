// The files a run writes, handled so that no run loses a file: an output
// whose target is a regular file is written under a temporary name beside
// it and renamed over it only when the run completes, all of a run's
// outputs and its log line together or none of them; devices and pipes are
// written directly. An output that names an input or another output is
// refused before anything is written. A target that is not committed
// removes its temporary when it goes; a process that is interrupted
// removes them all (guard/run_guard.h).
//
//   lumasift::RunFiles files;
//   files.add_input(in);
//   lumasift::OutputTarget out("out.pgm", files);
//   ... write to out.file() ...
//   out.close();
//   lumasift::begin_commit();  // a front end that ends the process after
//   if (!lumasift::commit_run({&out}, nullptr, "")) ...  // nothing replaced
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lumasift {

// Which file a path names, for telling two paths of one file apart from two
// files: an existing file by device and inode, a file still to be created by
// its folder's device and inode and its name there.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for an existing file
  bool operator==(const FileIdentity&) const = default;
};

// The regular files a run reads and writes, so that no output overwrites
// an input or another output. Devices and pipes are not compared: /dev/null
// may take every output.
class RunFiles {
 public:
  // Notes the file open as `f` as an input (if it is a regular file).
  void add_input(std::FILE* f);
  // Fails with "Output is the same file as the input" or "Two outputs are
  // the same file"; otherwise notes `id` as an output.
  void admit_output(const FileIdentity& id);

 private:
  std::vector<FileIdentity> inputs_;
  std::vector<FileIdentity> outputs_;
};

// One output path, resolved and opened.
class OutputTarget {
 public:
  // Opens `path` for writing as described above. Fails with "Cannot open
  // output" where a plain open for writing would fail (a missing folder, a
  // directory, a file or folder that cannot be written), and refuses a file
  // that `files` already holds.
  OutputTarget(const std::string& path, RunFiles& files);
  // Removes the temporary unless a commit has put it in place.
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  [[nodiscard]] std::FILE* file() const noexcept { return file_; }
  // Closes the stream; fails with "Error writting val" when what was
  // written cannot be flushed.
  void close();
  // The file finally written and the temporary written in its stead
  // ("" for a direct target); commit_run() puts the one over the other.
  [[nodiscard]] const std::string& target() const noexcept { return target_; }
  [[nodiscard]] const std::string& temporary() const noexcept { return temporary_; }

 private:
  std::string target_;     // the file finally written (a symlink followed)
  std::string temporary_;  // empty for a direct target
  std::FILE* file_ = nullptr;
};

// The filters log, opened for appending (created if missing); its line is
// written by commit_run(), which opens a regular file's path again, so that
// a log replaced or removed meanwhile gets the line.
class LogAppender {
 public:
  LogAppender(const std::string& path, RunFiles& files);
  ~LogAppender();
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;

  [[nodiscard]] int fd() const noexcept { return fd_; }
  // The folder of the log's file; "" for a device or pipe.
  [[nodiscard]] const std::string& folder() const noexcept { return folder_; }
  // The path as given where it is a regular file or missing; "" for a
  // device or pipe.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  int fd_ = -1;
  std::string folder_;
  std::string path_;
};

// The commit of a run: `line` appended to `log` (where given) and every
// output's temporary renamed over its target, together or not at all, one
// run at a time in their folders (a lock on each folder). Fails with
// "Cannot replace output", nothing changed, where an output's file or the
// log has become a folder or anything else but a regular file (a folder is
// never moved aside), or the log is now an output's file; with "Error
// writting log" when the line cannot be written; false when a rename failed
// and everything was put back. Claim the run's end first
// (begin_commit()), so that an interrupt cannot cut the commit short.
[[nodiscard]] bool commit_run(const std::vector<const OutputTarget*>& outputs, const LogAppender* log,
                              const std::string& line);

}  // namespace lumasift
