#include "estimate/compressor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "core/run_guard.h"
#include "files/folder_lock.h"
#include "files/private_files.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// The grace a script is given to end after SIGTERM before it is killed.
constexpr int64_t kScriptGraceMilliseconds = 2000;

// The compressor's two files in the run's folder while a measurement runs
// there: removed if it ends by an exception or an interrupt of the process,
// kept once released. (A private folder guards its files itself.)
class CompressorFiles {
 public:
  explicit CompressorFiles(bool in_run_folder) : held_(in_run_folder) {
    if (!held_) return;
    guard_temporary(kUncompressedTmp);
    guard_temporary(kCompressedTmp);
  }
  ~CompressorFiles() {
    if (!held_) return;
    release();
    (void)unlink(kUncompressedTmp);
    (void)unlink(kCompressedTmp);
  }
  CompressorFiles(const CompressorFiles&) = delete;
  CompressorFiles& operator=(const CompressorFiles&) = delete;
  void release() {
    if (!held_) return;
    held_ = false;
    release_temporary(kUncompressedTmp);
    release_temporary(kCompressedTmp);
  }
  // Leaves both files for the user to look at, unless the run is
  // interrupted.
  void keep() {
    if (!held_) return;
    release();
    keep_unless_interrupted(kUncompressedTmp);
    keep_unless_interrupted(kCompressedTmp);
  }

 private:
  bool held_;
};

bool regular_file_exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The length of `path` where it is a regular file itself (not a link to
// one), else 0.
int64_t regular_file_length(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

// Writes the component to a private file beside `target` and renames it
// onto `target`: a link or file planted under that name is replaced, never
// written through.
void write_component_file(const std::string& target, int32_t levels, int32_t extra_bits, int32_t height,
                          int32_t width, const Plane& plane) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string temporary;
  const int fd = create_private_file(folder + ".___uncompressed___.", ".tmp", 0666, true, temporary);
  if (fd < 0) fail(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
  // Removed on every way out but the rename.
  struct Pending {
    std::string& path;
    ~Pending() {
      if (path.empty()) return;
      (void)unlink(path.c_str());
      release_temporary(path);
    }
  } pending{temporary};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(fdopen(fd, "wb"), &std::fclose);
  if (!out) {
    close(fd);
    fail(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
  }
  PnmHeader ii;
  ii.magic = '5';
  ii.width = width;
  ii.height = height;
  ii.maxval = levels - 1;
  (void)write_component(out.get(), ii, plane, true, bpp_for_val(levels), extra_bits);
  if (std::fclose(out.release()) != 0) fail(ErrorCode::io, "Error writting val");
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    fail(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
  release_temporary(temporary);
  temporary.clear();
}

// Process-wide: keeps the private folders of all runs in this process
// (named after its pid) apart.
std::atomic<unsigned> g_folders_made{0};

}  // namespace

// Runs `command` through the shell in `cwd` ("": the current folder) and
// waits for it. The script gets the signal mask the process started with
// and a process group of its own, so that an interrupt of the run ends the
// whole script (the front end sends it the signal); a script ended by a
// signal is an interrupted run (Interrupted), not a compressor that wrote
// nothing. One still running after `timeout_seconds` (0: no limit) is sent
// SIGTERM, then SIGKILL after a grace, with its whole group, and the
// measurement fails.
class ScriptRun {
 public:
  static void run(const char* command, const std::string& cwd, int32_t timeout_seconds, ScriptStopper* stopper) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    char sh[] = "sh";
    char dash_c[] = "-c";
    std::string text = command;
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    const pid_t pid = spawn_guarded_child([&]() -> pid_t {
      std::unique_lock<std::mutex> lock;
      if (stopper != nullptr) {
        lock = std::unique_lock<std::mutex>(stopper->mutex_);
        if (stopper->stopped_) return 0;
      }
      pid_t child = 0;
      if (posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ) != 0) return 0;
      if (stopper != nullptr) stopper->pid_ = child;
      return child;
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pid <= 0) return;  // nothing runs, so nothing is written: reported as such
    // Seen ended but not reaped until it is no longer guarded, so that its
    // pid is never reused while someone may still signal it.
    bool timed_out = false;
    if (timeout_seconds > 0 && !child_ended_within(pid, int64_t{timeout_seconds} * 1000)) {
      timed_out = true;
      (void)kill(-pid, SIGTERM);
      if (!child_ended_within(pid, kScriptGraceMilliseconds)) (void)kill(-pid, SIGKILL);
    }
    wait_for_child(pid);
    bool stopped = timed_out;
    if (stopper != nullptr) {
      const std::lock_guard<std::mutex> lock(stopper->mutex_);
      stopper->pid_ = 0;
      stopped = stopped || stopper->stopped_;
    }
    // Whatever is left of a group that was told to end (its leader is not
    // reaped yet, so the group is still this script's).
    if (stopped) (void)kill(-pid, SIGKILL);
    release_child(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) fail(ErrorCode::compressor, kScriptTimedOut);
    if (WIFSIGNALED(status)) throw Interrupted(WTERMSIG(status));
  }
};

// The turn is a lock of its own kind on the current folder.
struct CompressorTurn::Lock {
  explicit Lock(Observer* observer)
      : locks(
            {"."},
            [observer] {
              if (observer != nullptr) {
                observer->notice(kWaitingForCompressorTurn);
              } else {
                emit_notice(kWaitingForCompressorTurn);
              }
            },
            FolderLockKind::compressor_turn) {}
  FolderLocks locks;
};

CompressorTurn::CompressorTurn(Observer* observer) : lock_(std::make_unique<Lock>(observer)) {}

CompressorTurn::~CompressorTurn() = default;

void ScriptStopper::stop(int signal) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (pid_ > 0) (void)kill(-pid_, signal);
}

bool ScriptStopper::running() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return pid_ > 0;
}

PrivateFolder::PrivateFolder() {
  const std::string stem = ".lumasift-" + std::to_string(getpid()) + "-";
  // A folder of that name may be left from a run that was killed outright.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = stem + std::to_string(g_folders_made.fetch_add(1));
    if (make_guarded_folder(path)) {
      path_ = std::move(path);
      return;
    }
    if (errno != EEXIST) break;
  }
  fail(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
}

PrivateFolder::~PrivateFolder() { remove_guarded_folder(path_); }

void PrivateFolder::keep_input() const {
  if (std::rename((path_ + "/" + kUncompressedTmp).c_str(), kUncompressedTmp) == 0) {
    keep_unless_interrupted(kUncompressedTmp);
  }
}

int64_t compressed_length(const PrivateFolder* folder, int32_t levels, int32_t extra_bits, int32_t height,
                          int32_t width, const Plane& plane, int32_t timeout_seconds, ScriptStopper* stopper) {
  const std::string prefix = folder != nullptr ? folder->path() + "/" : "";
  const std::string uncompressed = prefix + kUncompressedTmp;
  const std::string compressed = prefix + kCompressedTmp;
  // Both files are this run's until the measurement ends.
  CompressorFiles files(folder == nullptr);
  write_component_file(uncompressed, levels, extra_bits, height, width, plane);

  // A fixed command: nothing from the image, the arguments or the
  // environment goes into it. A script in the run's folder runs through
  // the shell whether or not it has its run bit; from a private folder it
  // is the same script, one folder up.
  // A file left from an interrupted run must not pass for this run's output.
  (void)unlink(compressed.c_str());
  std::fflush(stdout);
  const char* command = kCompressorScript;
  if (regular_file_exists(kCompressorScript)) {
    command = folder != nullptr ? "sh ../lumasift_extcompress.bat" : "sh ./lumasift_extcompress.bat";
  }
  ScriptRun::run(command, folder != nullptr ? folder->path() : std::string(), timeout_seconds, stopper);

  const int64_t length = regular_file_length(compressed);
  // A script that wrote nothing leaves its input behind to be looked at.
  if (length <= 0) {
    files.keep();
    return 0;
  }
  if (length > kMaxCompressedLength) fail(ErrorCode::compressor, kCompressedTooLarge);
  return length;
}

int64_t get_actual_compressed_file_size_in_bits(int32_t levels, int32_t extra_bits, int32_t height, int32_t width,
                                                const Plane& plane, int32_t timeout_seconds) {
  const int64_t length = compressed_length(nullptr, levels, extra_bits, height, width, plane, timeout_seconds);
  if (length <= 0) fail(ErrorCode::compressor, kCompressedMissing);
  return length * 8;
}

}  // namespace lumasift
