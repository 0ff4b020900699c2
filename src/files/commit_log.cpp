// The log at the commit (commit_log.h): opened again as at the start, the
// line appended in one piece, and put back where the commit fails.
#include "files/commit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/diagnostics.h"
#include "files/commit.h"

namespace lumasift {

namespace {

[[noreturn]] void cannot_replace() { fail(ErrorCode::io, "Cannot replace output"); }

// Never blocks on a FIFO put in the log's place (no reader: it fails, and
// with one it is refused as not a file), never takes a terminal.
constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr mode_t kNewFileMode = 0666;  // the umask applies, as to a log created at the start

}  // namespace

CommitLog::CommitLog(const LogAppend& log) : path_(log.path) {
  if (path_.empty()) {
    // A device or pipe, written through the descriptor of the start.
    fd_ = log.fd;
    return;
  }
  fd_ = open(path_.c_str(), kAppend);
  if (fd_ < 0 && errno == ENOENT) {
    // Removed while the run worked: created again, as at the start. The
    // name is taken exclusively, so that only a file made here is removed
    // again by undo(); a dangling link is followed as at the start.
    fd_ = open(path_.c_str(), kAppend | O_CREAT | O_EXCL, kNewFileMode);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) fd_ = open(path_.c_str(), kAppend | O_CREAT, kNewFileMode);
  }
  if (fd_ < 0) cannot_replace();
  own_ = true;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    own_ = false;
    cannot_replace();
  }
  regular_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
}

CommitLog::~CommitLog() {
  if (own_) ::close(fd_);
}

bool CommitLog::append(const std::string& line) {
  if (regular_) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    length_before_ = st.st_size;
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A partial line must not stay behind to spoil the log.
      if (done > 0) undo();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void CommitLog::undo() noexcept {
  if (!regular_) return;
  struct stat st {};
  if (created_ && lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    (void)unlink(path_.c_str());
    return;
  }
  (void)ftruncate(fd_, length_before_);
}

}  // namespace lumasift
