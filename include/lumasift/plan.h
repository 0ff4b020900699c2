// What a forward run does, decided once from its settings and checked as it
// is made: the transform; whether its lifting steps read their operands
// through denoising filters (RDLS); how a search prices a filter
// assignment (what it measures, over which pixels); which search runs; and
// how the search uses its engine and the compressor (the user's script or a
// built-in codec). Every layer of
// the library takes its part of the plan: RDLS_MODE and ITERATIONS stay
// numbers only where they are printed and logged.
//
//   lumasift::RunPlan plan(3);   // RDgDb
//   plan.set_rdls_mode(103);     // MED errors of 10,000 pseudo-random pixels
//   plan.set_iterations(2);      // two sweeps of the heuristic
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumasift/codecs.h"
#include "lumasift/external_compressor.h"
#include "lumasift/packing.h"

namespace lumasift {

// What a search prices a transformed component by.
enum class Measure {
  samples,     // the zero-order entropy of its samples (RDLS_MODE 1, 101, 201)
  avg_errors,  // of its AVG prediction errors (2, 102, 202)
  med_errors,  // of its MED prediction errors (3, 103, 203)
  compressor,  // the size the compressor gives it (1000): the script's, or a built-in codec's
};

// Over which pixels an entropy is taken. The two subsets hold 10,000
// values each and are taken on images of at least 200 x 200 only; smaller
// images are measured whole.
enum class Subset {
  all,     // every pixel (RDLS_MODE 1-3, and 1000)
  random,  // 100 distinct pseudo-random pixels in each cell of a 10 x 10 grid (101-103)
  fields,  // a field of 10 x 10 pixels at a pseudo-random place in each cell of that grid (201-203)
};

// How a search prices a component: RDLS_MODE other than 0.
struct Estimate {
  Measure measure = Measure::med_errors;
  Subset subset = Subset::all;

  // Whether the estimate of a component of this size takes the subset.
  [[nodiscard]] constexpr bool uses_subset(int32_t height, int32_t width) const noexcept {
    return subset != Subset::all && height >= 200 && width >= 200;
  }
  friend bool operator==(const Estimate&, const Estimate&) = default;
};

// RDLS_MODE decoded: nullopt for 0 (no RDLS); fails with
// "estimate_bits_component_RDLS_MODE() bad RDLS_MODE" for a number other
// than 0, 1-3, 101-103, 201-203 and 1000.
[[nodiscard]] std::optional<Estimate> estimate_of_rdls_mode(int32_t rdls_mode);

// The RDLS_MODE number of an estimate (0 for none), as printed and logged.
[[nodiscard]] constexpr int32_t rdls_mode_of(const std::optional<Estimate>& estimate) noexcept {
  if (!estimate) return 0;
  if (estimate->measure == Measure::compressor) return 1000;
  return 100 * static_cast<int32_t>(estimate->subset) + static_cast<int32_t>(estimate->measure) + 1;
}

enum class Search {
  none,        // RDLS_MODE 0: the plain lifting transform
  heuristic,   // greedy sweeps over the candidate positions (ITERATIONS of them; none below 1)
  exhaustive,  // every combination of filters (ITERATIONS -1000)
};

enum class Engine {
  fast,       // shares work between trials; the tool's default
  reference,  // transforms and prices every trial in full; the same results
};

// ITERATIONS asking for the exhaustive search.
inline constexpr int32_t kExhaustiveIterations = -1000;
// The most compressor runs a search may have going at once.
inline constexpr int32_t kMaxCompressorJobs = 64;
// CompressorSettings::jobs left to the compressor: one script at a time, a
// built-in codec on every thread of the search.
inline constexpr int32_t kAutomaticCompressorJobs = 0;
// The longest a compressor script run may be given, in seconds (a day).
inline constexpr int32_t kMaxCompressorTimeout = 86400;

// RDLS_MODE 1000: what compresses a component, and how.
struct CompressorSettings {
  // Measurements at once, at most (the fast engine only; the reference
  // engine measures one at a time), 1 to kMaxCompressorJobs, or
  // kAutomaticCompressorJobs (the tool's LUMASIFT_COMPRESSOR_JOBS, unset);
  // never more than the run context's threads. One measurement at a time
  // runs where the caller is (the script: in the current folder); more run
  // apart, each on a thread of the context (the script: each in a private
  // folder made inside the current one). A built-in codec encodes on up to
  // this many of the search's threads, on all of them where automatic.
  int32_t jobs = kAutomaticCompressorJobs;
  // A script still running after this many seconds (up to
  // kMaxCompressorTimeout) is ended with its process group and the run
  // fails with "compressor script timed out"; 0, no limit (the tool's
  // LUMASIFT_COMPRESSOR_TIMEOUT). Built-in codecs are not timed.
  int32_t timeout_seconds = 0;
  // A built-in codec: 8 x the length of the codec's encoding of the
  // component as written (the tool's LUMASIFT_COMPRESSOR), in memory, with
  // no file and no process. nullopt: `external` prices it.
  std::optional<codecs::Codec> codec{};
  // The caller's compressor, where no codec is named: the tools and the
  // Python package plug in the user's script lumasift_extcompress.bat,
  // which prices a component by the length of the file it writes
  // (lumasift/external_compressor.h). A run in RDLS_MODE 1000 with neither
  // fails with kNoCompressorMessage.
  std::shared_ptr<ExternalCompressor> external{};
};

// The refusal of a run in RDLS_MODE 1000 that has nothing to price with.
inline constexpr const char* kNoCompressorMessage =
    "RDLS_MODE 1000 needs a compressor: a built-in codec (jpegls, j2k or jxl) or an ExternalCompressor";

// The codec a compressor setting names: nullopt for "" (no codec: the
// external compressor, the tools' script), the
// codec for its name. Fails, naming the setting ("compressor", or the tool's
// LUMASIFT_COMPRESSOR), with
// "<setting> must be jpegls, j2k or jxl (this build has: jpegls, j2k, jxl), not "gzip""
// for any other name, and for a codec this build lacks with
// "<setting> must be jpegls, j2k or jxl (this build has: jpegls, j2k): codec jxl is not available: ...".
[[nodiscard]] std::optional<codecs::Codec> compressor_codec(std::string_view name,
                                                           std::string_view setting = "compressor");

// The one description of a forward run: every setting, each checked where
// it is set, so that a front end can report each of its arguments as it
// reads them; a plan holds nothing unchecked.
//
//   lumasift::forward(image, {3, 3, 1}, context);   // TRANSF_NR, RDLS_MODE, ITERATIONS
class RunPlan {
 public:
  // TRANSF_NR; fails with "In main() bad TRANSF_TYPE" for a number the
  // transform table lacks. The plan starts with RDLS_MODE 0, ITERATIONS 0,
  // the fast engine and no compressor (its jobs automatic, without a time
  // limit).
  explicit RunPlan(int32_t transform);
  // TRANSF_NR, RDLS_MODE and ITERATIONS, checked in that order.
  RunPlan(int32_t transform, int32_t rdls_mode, int32_t iterations);

  // RDLS_MODE, checked as estimate_of_rdls_mode() checks it.
  void set_rdls_mode(int32_t rdls_mode);
  // ITERATIONS: the heuristic's sweeps, or kExhaustiveIterations.
  void set_iterations(int32_t iterations) noexcept { iterations_ = iterations; }
  void set_engine(Engine engine) noexcept { engine_ = engine; }
  // Level packing before the transform (lumasift/packing.h): off (the
  // default, as lumasift runs), on, or automatic.
  void set_packing(Packing packing) noexcept { packing_ = packing; }
  // Fails with "compressor_jobs must be from 0 (automatic) to 64",
  // "compressor_timeout_seconds must be from 0 (no limit) to 86400", or,
  // for a codec this build lacks, the codec's unavailable_message().
  void set_compressor(const CompressorSettings& compressor);

  [[nodiscard]] int32_t transform() const noexcept { return transform_; }
  // How a search prices a component; nullopt under RDLS_MODE 0.
  [[nodiscard]] const std::optional<Estimate>& estimate() const noexcept { return estimate_; }
  // Whether the lifting steps read through filters and the components may
  // take extra bits (RDLS_MODE other than 0).
  [[nodiscard]] bool rdls() const noexcept { return estimate_.has_value(); }
  [[nodiscard]] Search search() const noexcept {
    if (!estimate_) return Search::none;
    return iterations_ == kExhaustiveIterations ? Search::exhaustive : Search::heuristic;
  }
  [[nodiscard]] int32_t iterations() const noexcept { return iterations_; }
  [[nodiscard]] Engine engine() const noexcept { return engine_; }
  [[nodiscard]] Packing packing() const noexcept { return packing_; }
  [[nodiscard]] const CompressorSettings& compressor() const noexcept { return compressor_; }
  // RDLS_MODE as a number, for printing and logging.
  [[nodiscard]] int32_t rdls_mode() const noexcept { return rdls_mode_of(estimate_); }
  // Whether a search prices its components by the external compressor
  // (RDLS_MODE 1000 without a codec).
  [[nodiscard]] bool prices_externally() const noexcept {
    return estimate_ && estimate_->measure == Measure::compressor && !compressor_.codec;
  }

 private:
  int32_t transform_ = 0;
  std::optional<Estimate> estimate_;
  int32_t iterations_ = 0;
  Engine engine_ = Engine::fast;
  Packing packing_ = Packing::off;
  CompressorSettings compressor_;
};

}  // namespace lumasift
