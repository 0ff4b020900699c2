// The outputs of a run (output_files.h): targets resolved through links,
// temporaries made beside them, the refusal of outputs that name an input
// or each other, and the commit of a run's outputs and log line.
#include "files/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/diagnostics.h"
#include "files/commit.h"
#include "files/private_files.h"
#include "guard/run_guard.h"

namespace lumasift {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr size_t kMaxTempBase = 200;  // leaves room for the suffix within NAME_MAX

[[noreturn]] void cannot_open() { fail(ErrorCode::io, "Cannot open output"); }

// Follows a chain of symlinks that ends at a name not yet taken: the file
// an open for writing would create.
std::string follow_dangling_links(std::string path) {
  struct stat st {};
  for (int hop = 0; hop < kMaxLinkHops && lstat(path.c_str(), &st) == 0; ++hop) {
    if (!S_ISLNK(st.st_mode)) return path;
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) cannot_open();
    const std::string link(buffer, static_cast<size_t>(n));
    path = link.front() == '/' ? link : folder_of(path) + "/" + link;
  }
  if (lstat(path.c_str(), &st) == 0) cannot_open();  // a loop, or too long a chain
  return path;
}

enum class TargetKind { existing_file, new_file, device };

struct ResolvedTarget {
  TargetKind kind = TargetKind::device;
  std::string path;  // the file finally written
  FileIdentity identity;
  mode_t mode = 0;  // of an existing file: permission bits, owner, group
  uid_t uid = 0;
  gid_t gid = 0;
};

ResolvedTarget resolve_target(const std::string& path) {
  ResolvedTarget r;
  if (path.empty() || path.back() == '/') cannot_open();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) cannot_open();
    if (!S_ISREG(st.st_mode)) {
      r.path = path;
      return r;
    }
    if (access(path.c_str(), W_OK) != 0) cannot_open();
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) cannot_open();
    r.path = real;
    std::free(real);
    r.kind = TargetKind::existing_file;
    r.identity = {st.st_dev, st.st_ino, ""};
    r.mode = st.st_mode & 0777;  // no setuid, setgid or sticky bit carries over
    r.uid = st.st_uid;
    r.gid = st.st_gid;
    return r;
  }
  if (errno != ENOENT) cannot_open();
  r.path = follow_dangling_links(path);
  struct stat folder {};
  if (stat(folder_of(r.path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) cannot_open();
  r.kind = TargetKind::new_file;
  r.identity = {folder.st_dev, folder.st_ino, name_of(r.path)};
  return r;
}

// A new file beside `target` under a name no one can foresee, readable and
// writable as an ordinary new file would be (the umask applies), or with
// the permission bits of the file it replaces and, where the process may
// set them, its owner and group.
std::string create_temporary(const ResolvedTarget& target, int& fd) {
  const std::string base = name_of(target.path).substr(0, kMaxTempBase);
  const std::string prefix = folder_of(target.path) + "/." + base + ".lumasift-" + std::to_string(getpid()) + "-";
  std::string name;
  fd = create_private_file(prefix, ".tmp", 0666, true, name);
  if (fd < 0) cannot_open();
  if (target.kind == TargetKind::existing_file) {
    if (fchown(fd, target.uid, target.gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), target.gid);
    (void)fchmod(fd, target.mode);
  }
  return name;
}

}  // namespace

void RunFiles::add_input(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) inputs_.push_back({st.st_dev, st.st_ino, ""});
}

void RunFiles::admit_output(const FileIdentity& id) {
  for (const FileIdentity& input : inputs_) {
    if (id == input) fail(ErrorCode::bad_arguments, "Output is the same file as the input");
  }
  for (const FileIdentity& output : outputs_) {
    if (id == output) fail(ErrorCode::bad_arguments, "Two outputs are the same file");
  }
  outputs_.push_back(id);
}

OutputTarget::OutputTarget(const std::string& path, RunFiles& files) {
  const ResolvedTarget r = resolve_target(path);
  target_ = r.path;
  if (r.kind == TargetKind::device) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) cannot_open();
    return;
  }
  files.admit_output(r.identity);
  int fd = -1;
  temporary_ = create_temporary(r, fd);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    cannot_open();
  }
}

OutputTarget::~OutputTarget() {
  if (file_ != nullptr) std::fclose(file_);
  // A temporary that no commit renamed goes with the target (a committed
  // one is no longer there).
  if (!temporary_.empty()) {
    (void)unlink(temporary_.c_str());
    release_temporary(temporary_);
  }
}

void OutputTarget::close() {
  std::FILE* f = file_;
  file_ = nullptr;
  if (f != nullptr && std::fclose(f) != 0) fail(ErrorCode::io, "Error writting val");
}

LogAppender::LogAppender(const std::string& path, RunFiles& files) {
  const ResolvedTarget r = resolve_target(path);
  if (r.kind != TargetKind::device) {
    files.admit_output(r.identity);
    folder_ = folder_of(r.path);
    path_ = path;
  }
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) cannot_open();
}

LogAppender::~LogAppender() {
  if (fd_ >= 0) ::close(fd_);
}

bool commit_run(const std::vector<const OutputTarget*>& outputs, const LogAppender* log, const std::string& line) {
  std::vector<Replacement> files;
  for (const OutputTarget* o : outputs) {
    if (!o->temporary().empty()) files.push_back({o->temporary(), o->target()});
  }
  if (log == nullptr) return commit_outputs(files, nullptr);
  const LogAppend append{log->fd(), log->path(), line, log->folder()};
  return commit_outputs(files, &append);
}

}  // namespace lumasift
