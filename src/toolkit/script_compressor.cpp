// The compressor script (script_compressor.h): its files in the run's folder
// or a private one, the script run as a child in a process group of its
// own, and the folder's turn.
#include "toolkit/script_compressor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "files/folder_lock.h"
#include "files/private_files.h"
#include "guard/run_guard.h"
#include "lumasift/error.h"
#include "lumasift/pnm.h"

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
void write_component_file(const std::string& target, const codecs::Image& component) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string temporary;
  const int fd = create_private_file(folder + ".___uncompressed___.", ".tmp", 0666, true, temporary);
  if (fd < 0) throw Error(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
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
    throw Error(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
  }
  write_pnm(out.get(), PnmHeader{'5', component.width, component.height, component.maxval}, component.samples);
  if (std::fclose(out.release()) != 0) throw Error(ErrorCode::io, "Error writting val");
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    throw Error(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
  release_temporary(temporary);
  temporary.clear();
}

// Process-wide: keeps the private folders of all runs in this process
// (named after its pid) apart.
std::atomic<unsigned> g_folders_made{0};

// How often a running script's run looks at its context's cancellation.
constexpr int64_t kCancelLookMilliseconds = 50;

// Ends the script's process group: SIGTERM, and SIGKILL after a grace.
void end_group(pid_t pid) {
  (void)kill(-pid, SIGTERM);
  if (!child_ended_within(pid, kScriptGraceMilliseconds)) (void)kill(-pid, SIGKILL);
}

// Runs `command` through the shell in `cwd` ("": the current folder) and
// waits for it. The script gets the signal mask the process started with
// and a process group of its own, so that an interrupt of the run ends the
// whole script (the front end sends it the signal); a script ended by a
// signal is an interrupted run (Interrupted), not a compressor that wrote
// nothing. One still running after `timeout_seconds` (0: no limit), or
// when the context is cancelled, is sent SIGTERM, then SIGKILL after a
// grace, with its whole group, and the measurement fails (kScriptTimedOut,
// Cancelled).
void run_script(const char* command, const std::string& cwd, int32_t timeout_seconds, const RunContext& context) {
  if (context.cancel_requested()) throw Cancelled();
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
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ) != 0) return 0;
    return child;
  });
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pid <= 0) return;  // nothing runs, so nothing is written: reported as such
  // Seen ended but not reaped until it is no longer guarded, so that its
  // pid is never reused while someone may still signal it.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  bool cancelled = false;
  for (;;) {
    int64_t slice = kCancelLookMilliseconds;
    if (timeout_seconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      slice = std::clamp<int64_t>(left, 0, slice);
    }
    if (child_ended_within(pid, slice)) break;
    if (context.cancel_requested()) {
      cancelled = true;
      break;
    }
    if (timeout_seconds > 0 && Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
  }
  const bool stopped = timed_out || cancelled;
  if (stopped) end_group(pid);
  wait_for_child(pid);
  // Whatever is left of a group that was told to end (its leader is not
  // reaped yet, so the group is still this script's).
  if (stopped) (void)kill(-pid, SIGKILL);
  release_child(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw Error(ErrorCode::compressor, kScriptTimedOut);
  if (cancelled) throw Cancelled();
  if (WIFSIGNALED(status)) throw Interrupted(WTERMSIG(status));
}

// A folder of its own inside the run's folder for one measurement apart:
// made and guarded (guard/run_guard.h) when constructed, removed with
// everything in it when destroyed. Fails with "Cannot create
// ___uncompressed___.tmp" when it cannot be made, as a measurement in the
// run's folder fails there.
class PrivateFolder {
 public:
  PrivateFolder() {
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
    throw Error(ErrorCode::compressor, "Cannot create ___uncompressed___.tmp");
  }
  ~PrivateFolder() { remove_guarded_folder(path_); }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // Moves the folder's ___uncompressed___.tmp into the run's folder, where
  // a measurement there that got no output would have left it to be looked
  // at. (Removed again if the run is interrupted.)
  void keep_input() const {
    if (std::rename((path_ + "/" + kUncompressedTmp).c_str(), kUncompressedTmp) == 0) {
      keep_unless_interrupted(kUncompressedTmp);
    }
  }

 private:
  std::string path_;
};

// The length in bytes of the ___compressed___.tmp the script writes for the
// component, 0 when it is missing, empty or not a regular file (a link or a
// folder of that name is never followed). `folder` nullptr: in the run's
// folder, where after a length of 0 both files are left as they are. The
// component is written to a private file and renamed onto
// ___uncompressed___.tmp, so that whatever was planted under that name is
// replaced, never written through.
int64_t compressed_length(const PrivateFolder* folder, const codecs::Image& component, int32_t timeout_seconds,
                          const RunContext& context) {
  const std::string prefix = folder != nullptr ? folder->path() + "/" : "";
  const std::string uncompressed = prefix + kUncompressedTmp;
  const std::string compressed = prefix + kCompressedTmp;
  // Both files are this run's until the measurement ends.
  CompressorFiles files(folder == nullptr);
  write_component_file(uncompressed, component);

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
  run_script(command, folder != nullptr ? folder->path() : std::string(), timeout_seconds, context);

  const int64_t length = regular_file_length(compressed);
  // A script that wrote nothing leaves its input behind to be looked at.
  if (length <= 0) {
    files.keep();
    return 0;
  }
  return length;
}

class ScriptCompressor final : public ExternalCompressor {
 public:
  explicit ScriptCompressor(int32_t timeout_seconds) : timeout_seconds_(timeout_seconds) {}

  Result measure(const codecs::Image& component, bool apart, RunContext& context) override {
    if (!apart) return {compressed_length(nullptr, component, timeout_seconds_, context), {}};
    auto folder = std::make_shared<PrivateFolder>();
    const int64_t length = compressed_length(folder.get(), component, timeout_seconds_, context);
    if (length > 0) return {length, {}};
    // The folder lives as long as the result, for keep().
    return {0, [folder] { folder->keep_input(); }};
  }

  std::shared_ptr<void> hold(RunContext& context) override {
    return std::make_shared<CompressorTurn>(context.observer());
  }

 private:
  int32_t timeout_seconds_;
};

}  // namespace

// The turn is a lock of its own kind on the current folder.
struct CompressorTurn::Lock {
  explicit Lock(Observer* observer)
      : locks(
            {"."},
            [observer] {
              if (observer != nullptr) observer->notice(kWaitingForCompressorTurn);
            },
            FolderLockKind::compressor_turn) {}
  FolderLocks locks;
};

CompressorTurn::CompressorTurn(Observer* observer) : lock_(std::make_unique<Lock>(observer)) {}

CompressorTurn::~CompressorTurn() = default;

std::shared_ptr<ExternalCompressor> make_script_compressor(int32_t timeout_seconds) {
  return std::make_shared<ScriptCompressor>(timeout_seconds);
}

}  // namespace lumasift
