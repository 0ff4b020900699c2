// The sizes the compressor (RDLS_MODE 1000) gives the fast engine's
// components, each measured once per run. The component that step s writes
// depends only on the filters that feed step s, so its size is kept by the
// key of that step output and reused by every later trial that produces
// it; this takes the compressor to give the same size for the same bytes,
// as every shipped script and every built-in codec does.
//
// With one measurement at a time a missing size is measured when a trial
// asks for it (the external compressor alone, where the caller is: the
// script in the run's folder), as the straightforward engine measures. With
// more, the components of the trials announced ahead are measured too, in
// the order the trials need them: by the external compressor, up to that
// many at a time, each apart (MeasurementsApart); by a built-in codec, a
// batch at a time encoded in the engine's parts. The external compressor
// measures one at a time unless more jobs are asked for; a built-in codec
// encodes in as many parts as the engine has, or as many jobs as are asked
// for if fewer. A trial waits only for its own components and
// takes them in component order, and the error of a component reaches the
// trial that asks for it, so progress lines and errors come as with one at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/plane.h"
#include "estimate/measurements_apart.h"
#include "lumasift/codecs.h"
#include "lumasift/context.h"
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
    size_t pixels = 0;                  // of a component
    int parts = 1;                      // the engine's parts, in which a built-in codec encodes
  };

  // `upcoming`: the engine's announced trials, read as they change; the
  // measurements run on `context`'s threads.
  CompressedSizes(const CompressorSettings& compressor, Source source, const std::vector<FilterAssignment>& upcoming,
                  RunContext& context);

  // New trials were announced: look ahead from their start.
  void restart() noexcept {
    trial_cursor_ = 0;
    ahead_trial_ = 0;
    ahead_c_ = 0;
  }

  // (bits 0 + bits 1) + bits 2 of trial fa, which the engine computes.
  [[nodiscard]] double trial_bits(const FilterAssignment& fa);

 private:
  // A component of a batch the built-in codec encodes: its samples as the
  // codec takes them, then the size or the error.
  struct Encoding {
    Key key = 0;
    int c = 0;
    codecs::Image image;
    int64_t bits = 0;
    std::exception_ptr error;
  };

  [[nodiscard]] bool looks_ahead() const noexcept { return jobs_ != nullptr || batch_ > 1; }
  // Whether the size of `key` is known, or its measurement failed or is under way.
  [[nodiscard]] bool measured(Key key) const {
    return bits_.contains(key) || failed_.contains(key) || (jobs_ && jobs_->has(key));
  }
  double bits_of(Key key, int c);
  void top_up();
  bool next_ahead(Key& key, int& c);
  void start(Key key, int c);
  void encode_batch(const Key (&keys)[3]);

  CompressorSettings compressor_;
  Source source_;
  const std::vector<FilterAssignment>& upcoming_;
  RunContext& context_;
  std::unique_ptr<MeasurementsApart> jobs_;  // the external compressor, with more than one job
  int codec_threads_ = 0;                 // threads a built-in codec encodes on
  size_t batch_ = 0;                      // components a built-in codec encodes at a time (0: a script)
  std::unordered_map<Key, double> bits_;
  std::unordered_map<Key, std::exception_ptr> failed_;  // a batch's failed encodings, thrown when asked for
  size_t trial_cursor_ = 0;  // where the next trial is looked for among the announced ones
  size_t ahead_trial_ = 0;   // the next component to consider measuring ahead:
  int ahead_c_ = 0;          // component ahead_c_ of announced trial ahead_trial_
};

}  // namespace lumasift::engine
