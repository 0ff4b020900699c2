// RDLS_MODE 1000 works under fixed names in the current folder (with
// several compressor jobs, in private folders inside it, beside scripts
// that may keep fixed names of their own): runs there, in this process or
// others, take turns, each holding the folder's compressor turn for its
// whole search. forward() and estimate_bits() take it for themselves; a
// caller that wants more of its work inside the turn (writing its files)
// holds one for as long as it needs, and the calls it makes meanwhile on
// the same thread take it again at once. A turn never holds up a commit in
// the folder (lumasift/output_files.h), the scripts' own included.
#pragma once

#include <memory>

#include "lumasift/observer.h"

namespace lumasift {

class CompressorTurn {
 public:
  // Waits for the turn; a wait is told first through observer->notice() (or
  // the observer of the library call that takes the turn) as
  // "lumasift: waiting for another RDLS_MODE 1000 run in this folder to
  // finish\n".
  explicit CompressorTurn(Observer* observer = nullptr);
  ~CompressorTurn();
  CompressorTurn(const CompressorTurn&) = delete;
  CompressorTurn& operator=(const CompressorTurn&) = delete;

 private:
  struct Lock;
  std::unique_ptr<Lock> lock_;
};

}  // namespace lumasift
