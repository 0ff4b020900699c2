#include "estimate/estimator.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/diagnostics.h"
#include "core/run_guard.h"
#include "estimate/entropy.h"
#include "estimate/select_pixels.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// Shared by every estimate of the thread: created by the first one.
Plane& work_plane() {
  thread_local Plane plane;
  return plane;
}

// The compressor's two files while a measurement runs: removed if it ends
// by an exception or an interrupt of the process, kept once released.
class CompressorFiles {
 public:
  CompressorFiles() {
    guard_temporary(kUncompressedTmp);
    guard_temporary(kCompressedTmp);
  }
  ~CompressorFiles() {
    if (!held_) return;
    release();
    std::remove(kUncompressedTmp);
    std::remove(kCompressedTmp);
  }
  CompressorFiles(const CompressorFiles&) = delete;
  CompressorFiles& operator=(const CompressorFiles&) = delete;
  void release() {
    held_ = false;
    release_temporary(kUncompressedTmp);
    release_temporary(kCompressedTmp);
  }

 private:
  bool held_ = true;
};

bool regular_file_exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Runs `command` through the shell and waits for it. The script gets the
// signal mask the process started with and a process group of its own, so
// that an interrupt of the run ends the whole script (the front end sends
// it the signal); a script ended by a signal is an interrupted run
// (Interrupted), not a compressor that wrote nothing.
void run_compressor(const char* command) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  char sh[] = "sh";
  char dash_c[] = "-c";
  std::string text = command;
  char* argv[] = {sh, dash_c, text.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (failed != 0) return;  // nothing runs, so nothing is written: reported as such
  guard_child(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  release_child();
  if (WIFSIGNALED(status)) throw Interrupted(WTERMSIG(status));
}

}  // namespace

double estimate_bits_component_RDLS_MODE(int32_t levels, int32_t extra_bits, int32_t RDLS_MODE, int32_t height,
                                         int32_t width, const Plane& plane) {
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width);
  if (RDLS_MODE == kExternalCompressorMode) {
    return static_cast<double>(get_actual_compressed_file_size_in_bits(levels, extra_bits, height, width, plane));
  }
  Plane& work = work_plane();
  // Created by the first estimate; made anew only when a later plane is
  // larger than any before it, so the predictors and the selection never
  // write outside it.
  if (work.rows() < height || work.cols() < width) work = plane;
  const int32_t VAL_Range = levels << extra_bits;
  switch (RDLS_MODE) {
    case 1:
    case 101:
    case 201:
      work = plane;
      break;
    case 2:
    case 102:
    case 202:
      compute_AVG_pred_errors(VAL_Range, height, width, plane, work);
      break;
    case 3:
    case 103:
    case 203:
      compute_MED_pred_errors(VAL_Range, height, width, plane, work);
      break;
    default:
      fail("estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  }
  if (!uses_subset(RDLS_MODE, height, width)) return compute_H0_bits(2 * VAL_Range, height, width, work);
  select_pixels(2 * VAL_Range, select_mode_for(RDLS_MODE), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                kSubsetFieldSide, height, width, work);
  return compute_H0_bits(2 * VAL_Range, kSubsetBlockSide, kSubsetBlockSide, work);
}

int64_t get_actual_compressed_file_size_in_bits(int32_t levels, int32_t extra_bits, int32_t height, int32_t width,
                                                const Plane& plane) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(kUncompressedTmp, "wb"), &std::fclose);
  if (!out) fail("Cannot create ___uncompressed___.tmp");
  // Both files are this run's until the measurement ends.
  CompressorFiles files;
  PnmHeader ii;
  ii.magic = '5';
  ii.width = width;
  ii.height = height;
  ii.maxval = levels - 1;
  (void)write_component(out.get(), ii, plane, 1, bpp_for_val(levels), extra_bits);
  if (std::fclose(out.release()) != 0) fail("Error writting val");

  // A fixed command: nothing from the image, the arguments or the
  // environment goes into it. A script in the working directory runs
  // through the shell whether or not it has its run bit.
  // A file left from an interrupted run must not pass for this run's output.
  std::remove(kCompressedTmp);
  std::fflush(stdout);
  const char* command = regular_file_exists(kCompressorScript) ? "sh ./lumasift_extcompress.bat" : kCompressorScript;
  run_compressor(command);

  int64_t length = 0;
  if (std::FILE* in = std::fopen(kCompressedTmp, "rb")) {
    struct stat st {};
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) length = static_cast<int64_t>(st.st_size);
    std::fclose(in);
  }
  // A script that wrote nothing leaves its input behind to be looked at.
  if (length <= 0) {
    files.release();
    fail("get_actual_compressed_file_size_in_bits() compressed file empty or missing");
  }
  return length * 8;
}

}  // namespace lumasift
