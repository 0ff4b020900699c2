// The user's compressor script of RDLS_MODE 1000, as the tools and the
// Python package plug it into the library (lumasift/external_compressor.h).
// One measurement writes a component, as a binary PGM, to
// ___uncompressed___.tmp, runs the script lumasift_extcompress.bat and takes
// the length of the ___compressed___.tmp it writes. A measurement alone
// works in the run's folder (the current one); measurements apart each in a
// private folder made inside it, with the script running in that folder.
// Runs in one folder, in this process or others, take turns: each holds
// the folder's compressor turn for its whole search.
#pragma once

#include <cstdint>
#include <memory>

#include "lumasift/context.h"
#include "lumasift/external_compressor.h"
#include "lumasift/observer.h"

namespace lumasift {

inline constexpr const char* kCompressorScript = "lumasift_extcompress.bat";
inline constexpr const char* kUncompressedTmp = "___uncompressed___.tmp";
inline constexpr const char* kCompressedTmp = "___compressed___.tmp";
inline constexpr const char* kScriptTimedOut = "compressor script timed out";
inline constexpr const char* kWaitingForCompressorTurn =
    "lumasift: waiting for another RDLS_MODE 1000 run in this folder to finish\n";

// The script as an external compressor: a run still going after
// `timeout_seconds` (0: no limit) is ended with its process group and the
// measurement fails with kScriptTimedOut; a script ended by a signal fails
// it with Interrupted; a cancel of the run's context ends it the same way
// (SIGTERM, SIGKILL after a grace of 2 s) and fails it with Cancelled. Its
// hold() is the folder's turn.
[[nodiscard]] std::shared_ptr<ExternalCompressor> make_script_compressor(int32_t timeout_seconds = 0);

// The current folder's compressor turn. A caller that wants more of its
// work inside the turn (writing its files) holds one for as long as it
// needs; the library calls it makes meanwhile on the same thread take it
// again at once. A turn never holds up a commit in the folder, the
// scripts' own included.
class CompressorTurn {
 public:
  // Waits for the turn; a wait is told first through observer->notice() as
  // kWaitingForCompressorTurn.
  explicit CompressorTurn(Observer* observer = nullptr);
  ~CompressorTurn();
  CompressorTurn(const CompressorTurn&) = delete;
  CompressorTurn& operator=(const CompressorTurn&) = delete;

 private:
  struct Lock;
  std::unique_ptr<Lock> lock_;
};

}  // namespace lumasift
