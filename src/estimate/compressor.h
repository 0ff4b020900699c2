// The external compressor of RDLS_MODE 1000. One measurement writes a
// component, as a binary PGM, to ___uncompressed___.tmp, runs the user's
// script lumasift_extcompress.bat and takes the length of the
// ___compressed___.tmp it writes. A measurement works in the run's folder
// (the current one) or in a private folder made inside it, with the script
// running in that folder; measurements in private folders can run at once,
// on several threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "core/plane.h"
#include "lumasift/compressor.h"

namespace lumasift {

inline constexpr const char* kCompressorScript = "lumasift_extcompress.bat";
inline constexpr const char* kUncompressedTmp = "___uncompressed___.tmp";
inline constexpr const char* kCompressedTmp = "___compressed___.tmp";
inline constexpr const char* kCompressedMissing =
    "get_actual_compressed_file_size_in_bits() compressed file empty or missing";
inline constexpr const char* kCompressedTooLarge =
    "get_actual_compressed_file_size_in_bits() compressed file too large";
inline constexpr const char* kScriptTimedOut = "compressor script timed out";
// The largest length priced: 8 x 2^50 bytes is 2^53 bits, the last whole
// number up to which a double counts every integer.
inline constexpr int64_t kMaxCompressedLength = int64_t{1} << 50;

inline constexpr const char* kWaitingForCompressorTurn =
    "lumasift: waiting for another RDLS_MODE 1000 run in this folder to finish\n";

// A folder of its own inside the run's folder for one measurement: made and
// guarded (core/run_guard.h) when constructed, removed with everything in it
// when destroyed. Fails with "Cannot create ___uncompressed___.tmp" when it
// cannot be made, as a measurement in the run's folder fails there.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // Moves the folder's ___uncompressed___.tmp into the run's folder, where a
  // measurement there that got no output would have left it to be looked at.
  // (Removed again if the run is interrupted.)
  void keep_input() const;

 private:
  std::string path_;
};

// Lets the thread that started a measurement on another thread end its
// script early: stop() sends the script's process group the signal, and no
// script starts once it has been called.
class ScriptStopper {
 public:
  void stop(int signal) noexcept;
  // Whether a script is running now.
  [[nodiscard]] bool running() noexcept;

 private:
  friend class ScriptRun;
  std::mutex mutex_;
  pid_t pid_ = 0;
  bool stopped_ = false;
};

// The length in bytes of the ___compressed___.tmp the script writes for the
// component, 0 when it is missing, empty or not a regular file (a link or a
// folder of that name is never followed). `folder` nullptr: in the run's
// folder, where after a length of 0 both files are left as they are. The
// component is written to a private file and renamed onto
// ___uncompressed___.tmp, so that whatever was planted under that name is
// replaced, never written through. A script ended by a signal throws
// Interrupted; one still running after timeout_seconds (0: no limit) is
// ended with its process group and fails with kScriptTimedOut; a length
// above kMaxCompressedLength fails with kCompressedTooLarge; write errors
// are those of write_component. `stopper`, where given, can end the script.
[[nodiscard]] int64_t compressed_length(const PrivateFolder* folder, int32_t levels, int32_t extra_bits, int32_t height,
                                        int32_t width, const Plane& plane, int32_t timeout_seconds = 0,
                                        ScriptStopper* stopper = nullptr);

// Measures in the run's folder: writes the component to
// ___uncompressed___.tmp, removes any old ___compressed___.tmp, runs the
// script and returns 8 x the length of the ___compressed___.tmp it wrote;
// fails with kCompressedMissing when there is none.
[[nodiscard]] int64_t get_actual_compressed_file_size_in_bits(int32_t levels, int32_t extra_bits, int32_t height,
                                                              int32_t width, const Plane& plane,
                                                              int32_t timeout_seconds = 0);

}  // namespace lumasift
