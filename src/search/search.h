// Choosing the denoising filters: a greedy heuristic over the candidate
// positions and an exhaustive search over all their combinations. Both ask
// one question of a TrialEngine, "what does this assignment cost?", so the
// engine that answers it can be swapped without touching the searches.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/plane.h"
#include "estimate/estimator.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// A (lifting step, component) pair where the searches vary the filter: the
// component is an operand of the step.
struct CandidatePosition {
  int step;
  int component;
};

// Candidate positions in search order: steps 1..3, components 1..3 within.
[[nodiscard]] std::vector<CandidatePosition> candidate_positions(const ColorTransform& t);

// Evaluates trials. trial() runs one: it prints the three progress lines of
// the trial's transform pass and returns the total estimated bits of the
// three components. expect() announces assignments that trial() will be
// asked for next, in order, so an engine may compute them ahead.
class TrialEngine {
 public:
  virtual ~TrialEngine() = default;
  virtual double trial(const FilterAssignment& fa) = 0;
  virtual void expect(const std::vector<FilterAssignment>& upcoming) { (void)upcoming; }
};

enum class EngineKind { reference, fast };

// RDLS_MODE 1000: how the compressor script is run.
struct CompressorSettings {
  int32_t jobs = 1;             // runs an engine may have going at once
  int32_t timeout_seconds = 0;  // a script run still going after this long is ended (0: no limit)
};

// The search's inputs: the untransformed planes and what prices them.
struct SearchInput {
  int32_t sample_range;
  ColorTransform transform;
  int32_t RDLS_MODE;
  int32_t height;
  int32_t width;
  const Plane* p1;
  const Plane* p2;
  const Plane* p3;
  CompressorSettings compressor = {};
};

// The straightforward engine: every trial copies the three planes, runs the
// whole transform with its filters and estimates all three components.
// It is the reference every faster engine is checked against.
[[nodiscard]] std::unique_ptr<TrialEngine> make_reference_engine(const SearchInput& in);

[[nodiscard]] std::unique_ptr<TrialEngine> make_trial_engine(EngineKind kind, const SearchInput& in);

// (bits 1 + bits 2) + bits 3 of three transformed components, by the
// run's estimator (or one of the call's own).
[[nodiscard]] double estimate_bits_components(ComponentEstimator& estimator, int32_t sample_range,
                                              const ColorTransform& t, int32_t RDLS_MODE, int32_t height,
                                              int32_t width, const Plane& p1, const Plane& p2, const Plane& p3);
[[nodiscard]] double estimate_bits_components(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE,
                                              int32_t height, int32_t width, const Plane& p1, const Plane& p2,
                                              const Plane& p3);

// Greedy coordinate descent, `iterations` sweeps over the candidate
// positions; fa is updated as the search goes and holds the best at return.
// Both searches return the estimated bits of the assignment they chose.
double find_filters_heuristic(TrialEngine& engine, const ColorTransform& t, FilterAssignment& fa, int32_t iterations);

// Every combination of the seven filters over the candidate positions; the
// first position's digit turns fastest, ties keep the earlier combination.
double find_filters_exhaustive(TrialEngine& engine, const ColorTransform& t, FilterAssignment& fa);

// The same searches over an image, with the engine of the given kind.
double find_filters_heuristic(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE, int32_t height,
                              int32_t width, const Plane& p1, const Plane& p2, const Plane& p3, FilterAssignment& fa,
                              int32_t iterations, EngineKind kind = EngineKind::fast,
                              const CompressorSettings& compressor = {});
double find_filters_exhaustive(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE, int32_t height,
                               int32_t width, const Plane& p1, const Plane& p2, const Plane& p3, FilterAssignment& fa,
                               EngineKind kind = EngineKind::fast, const CompressorSettings& compressor = {});

}  // namespace lumasift
