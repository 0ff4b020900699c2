// The log as the commit of a run finds it: the path opened again, under the
// folders' locks, as it was opened at the start, so that a log replaced or
// removed while the run worked (an editor's save, `sed -i`) gets the line
// itself rather than the file the run opened then; and the line appended
// there in one piece or not at all.
#pragma once

#include <sys/types.h>

#include <string>

namespace lumasift {

struct LogAppend;

class CommitLog {
 public:
  // Opens the log of `log`: its path again where it has one (a regular
  // file, or missing and then created), else the descriptor open since the
  // start (a device or pipe). Fails with "Cannot replace output" where the
  // path now names a folder or anything else that is not a regular file, or
  // cannot be opened for appending.
  explicit CommitLog(const LogAppend& log);
  ~CommitLog();
  CommitLog(const CommitLog&) = delete;
  CommitLog& operator=(const CommitLog&) = delete;

  // Whether the log is the regular file of device `dev` and inode `ino`.
  [[nodiscard]] bool is(dev_t dev, ino_t ino) const noexcept { return regular_ && dev_ == dev && ino_ == ino; }
  // Appends the whole line; false (nothing of it left behind) when it
  // cannot.
  [[nodiscard]] bool append(const std::string& line);
  // Puts the log back as it was before append(): cut back to its length,
  // or removed again where the commit created it.
  void undo() noexcept;

 private:
  int fd_ = -1;
  bool own_ = false;      // fd_ was opened here
  bool regular_ = false;  // a regular file, which can be cut back
  bool created_ = false;  // missing until the commit created it
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t length_before_ = 0;
  std::string path_;
};

}  // namespace lumasift
