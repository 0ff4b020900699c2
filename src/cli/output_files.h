// The files a run writes, handled so that no run loses a file: a component
// whose target is a regular file is written under a temporary name beside
// it and renamed over it only when the run completes; devices and pipes are
// written directly. An output that names the input or another output is
// refused before anything is written.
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
  // Ends the run with "Output is the same file as the input" or "Two
  // outputs are the same file"; otherwise notes `id` as an output.
  void admit_output(const FileIdentity& id);

 private:
  std::vector<FileIdentity> inputs_;
  std::vector<FileIdentity> outputs_;
};

// One output path, resolved and opened.
class OutputTarget {
 public:
  // Opens `path` for writing as described above. Ends the run with "Cannot
  // open output" where a plain open for writing would fail (a missing
  // folder, a directory, a file or folder that cannot be written), and
  // refuses a file that `files` already holds.
  OutputTarget(const std::string& path, RunFiles& files);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  [[nodiscard]] std::FILE* file() const noexcept { return file_; }
  // Closes the stream; ends the run with "Error writting val" when what was
  // written cannot be flushed.
  void close();
  // Renames the temporary over the target (nothing for a direct target).
  [[nodiscard]] bool replace() noexcept;

 private:
  std::string target_;     // the file finally written (a symlink followed)
  std::string temporary_;  // empty for a direct target
  std::FILE* file_ = nullptr;
};


// The filters log, opened for appending (created if missing). The line is
// written at the end in one piece; if it cannot be written whole, the log is
// cut back to its length before.
class LogAppender {
 public:
  LogAppender(const std::string& path, RunFiles& files);
  ~LogAppender();
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;

  // Appends `line`; ends the run with "Error writting log" when it fails.
  void append(const std::string& line);

 private:
  int fd_ = -1;
};

}  // namespace lumasift
