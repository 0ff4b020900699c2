// RDLS_MODE 1000 priced by a compressor that the caller supplies, where no
// built-in codec prices it: the command-line tools and the Python package
// plug in the user's compressor script (lumasift_extcompress.bat) this way;
// a program can plug in any other coder of grey images.
//
//   class Gzip final : public lumasift::ExternalCompressor {
//     Result measure(const lumasift::codecs::Image& component, bool, lumasift::RunContext&) override {
//       return {static_cast<int64_t>(gzip_bytes(component.samples).size())};
//     }
//   };
//   lumasift::RunPlan plan(3, 1000, 1);
//   plan.set_compressor({.external = std::make_shared<Gzip>()});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "lumasift/codecs.h"
#include "lumasift/context.h"

namespace lumasift {

class ExternalCompressor {
 public:
  virtual ~ExternalCompressor() = default;

  // What one measurement gives.
  struct Result {
    // The length of the compressed component, in bytes; 0 where the
    // compressor gave nothing, which fails the run with
    // "get_actual_compressed_file_size_in_bits() compressed file empty or
    // missing" (a length above 2^50 with "... compressed file too large").
    int64_t bytes = 0;
    // Where nothing came out of a measurement apart: what to leave for the
    // user to look at, called only when the run fails on that measurement.
    std::function<void()> keep;
  };

  // The length the compressor gives `component`: one grey image exactly as
  // a forward run would write it as a PGM file (maxval 2^depth - 1, the
  // offset added). The same samples must always give the same length, so
  // that a search measures each distinct component once. `apart` is false
  // for a measurement that runs alone, on the caller's thread, and true for
  // one of up to CompressorSettings::jobs under way at once, on threads of
  // the run's context. A compressor that can stop early looks at
  // context.cancel_requested() and throws Cancelled.
  virtual Result measure(const codecs::Image& component, bool apart, RunContext& context) = 0;

  // What a run holds for as long as it measures: forward() and
  // estimate_bits() take it for the whole of their call (the script: the
  // current folder's turn, which runs in other processes respect). Notices
  // (a wait) go to the context's observer.
  [[nodiscard]] virtual std::shared_ptr<void> hold(RunContext& context) {
    (void)context;
    return nullptr;
  }
};

}  // namespace lumasift
