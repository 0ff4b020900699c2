// The sizes the external compressor (RDLS_MODE 1000) gives the fast
// engine's components, each measured once per run. The component that step
// s writes depends only on the filters that feed step s, so its size is
// kept by the key of that step output and reused by every later trial that
// produces it; this takes the script to give the same size for the same
// bytes, as every shipped script does.
//
// With one job a missing size is measured when a trial asks for it, in the
// run's folder, as the straightforward engine measures. With more, the
// components of the trials announced ahead are measured up to that many at
// a time, each in a private folder (CompressorJobs), in the order the
// trials need them; a trial waits only for its own and takes them in
// component order, so progress lines and errors come as with one job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/plane.h"
#include "estimate/compressor_jobs.h"
#include "search/engine_structure.h"
#include "search/search.h"

namespace lumasift::engine {

class CompressedSizes {
 public:
  // How the engine names and makes the components.
  struct Source {
    // The key of the step output that is component c of trial fa; false
    // when the engine does not compute trials of fa.
    std::function<bool(const FilterAssignment& fa, int c, Key& key)> key;
    // Component c as written (its value offset added), from the output `key`.
    std::function<Plane(Key key, int c)> component;
    int32_t levels[3] = {0, 0, 0};      // per component, as for write_component
    int32_t extra_bits[3] = {0, 0, 0};  // per component
  };

  // `upcoming`: the engine's announced trials, read as they change.
  CompressedSizes(const CompressorSettings& compressor, Source source, const std::vector<FilterAssignment>& upcoming);

  // New trials were announced: look ahead from their start.
  void restart() noexcept {
    trial_cursor_ = 0;
    ahead_trial_ = 0;
    ahead_c_ = 0;
  }

  // (bits 0 + bits 1) + bits 2 of trial fa, which the engine computes.
  [[nodiscard]] double trial_bits(const FilterAssignment& fa);

 private:
  double bits_of(Key key, int c);
  void top_up();
  bool next_ahead(Key& key, int& c);
  void start(Key key, int c);

  Source source_;
  const std::vector<FilterAssignment>& upcoming_;
  int32_t timeout_seconds_;
  std::unique_ptr<CompressorJobs> jobs_;  // none with one job
  std::unordered_map<Key, double> bits_;
  size_t trial_cursor_ = 0;  // where the next trial is looked for among the announced ones
  size_t ahead_trial_ = 0;   // the next component to consider measuring ahead:
  int ahead_c_ = 0;          // component ahead_c_ of announced trial ahead_trial_
};

}  // namespace lumasift::engine
