// Choosing the denoising filters: a greedy heuristic over the candidate
// positions and an exhaustive search over all their combinations. Both ask
// one question of a TrialEngine, "what does this assignment cost?", so the
// engine that answers it can be swapped without touching the searches.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/plane.h"
#include "core/progress.h"
#include "estimate/estimator.h"
#include "lumasift/context.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// A (lifting step, component) pair where the searches vary the filter: the
// component is an operand of the step. Both count from 0.
struct CandidatePosition {
  int step;
  int component;
};

// Candidate positions in search order: steps in order, components in order
// within each.
[[nodiscard]] std::vector<CandidatePosition> candidate_positions(const ColorTransform& t);

// Evaluates trials. trial() runs one: it prints the three progress lines of
// the trial's transform pass (through the search's Progress) and returns the
// total estimated bits of the three components. expect() announces assignments that trial() will be
// asked for next, in order, so an engine may compute them ahead.
class TrialEngine {
 public:
  virtual ~TrialEngine() = default;
  virtual double trial(const FilterAssignment& fa) = 0;
  virtual void expect(const std::vector<FilterAssignment>& upcoming) { (void)upcoming; }
};

// The search's inputs: the untransformed planes (of 32-bit samples, or of
// 16-bit ones where every sample fits), how a trial is priced, and what the
// search runs with: the run's context (its threads) and the progress its
// lines go to, both outliving the search, as the planes do.
struct SearchInput {
  int32_t sample_range = 0;
  ColorTransform transform;
  Estimate estimate;
  CompressorSettings compressor;
  const Plane* planes[3] = {nullptr, nullptr, nullptr};  // components 0..2, all of one size, or
  const BasicPlane<int16_t>* narrow[3] = {nullptr, nullptr, nullptr};  // the same in 16 bits
  int32_t height = 0;
  int32_t width = 0;
  RunContext* context = nullptr;
  Progress* progress = nullptr;

  template <typename T>
  SearchInput(int32_t range, const ColorTransform& t, const Estimate& e, const BasicPlane<T>& p0,
              const BasicPlane<T>& p1, const BasicPlane<T>& p2, RunContext& run_context, Progress& run_progress,
              const CompressorSettings& c = {})
      : sample_range(range),
        transform(t),
        estimate(e),
        compressor(c),
        height(p0.rows()),
        width(p0.cols()),
        context(&run_context),
        progress(&run_progress) {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int16_t>, "planes of 16- or 32-bit samples");
    if constexpr (std::is_same_v<T, int32_t>) {
      planes[0] = &p0, planes[1] = &p1, planes[2] = &p2;
    } else {
      narrow[0] = &p0, narrow[1] = &p1, narrow[2] = &p2;
    }
  }
};

// The straightforward engine: every trial copies the three planes, runs the
// whole transform with its filters and estimates all three components.
// It is the reference every faster engine is checked against.
[[nodiscard]] std::unique_ptr<TrialEngine> make_reference_engine(const SearchInput& in);

[[nodiscard]] std::unique_ptr<TrialEngine> make_trial_engine(Engine engine, const SearchInput& in);

// (bits 0 + bits 1) + bits 2 of three transformed components of one size,
// by the run's estimator (or, for an entropy estimate, one of the call's
// own).
[[nodiscard]] double estimate_bits_components(ComponentEstimator& estimator, int32_t sample_range,
                                              const ColorTransform& t, const Plane& p0, const Plane& p1,
                                              const Plane& p2);
[[nodiscard]] double estimate_bits_components(const Estimate& estimate, int32_t sample_range, const ColorTransform& t,
                                              const Plane& p0, const Plane& p1, const Plane& p2);

// Greedy coordinate descent, `iterations` sweeps over the candidate
// positions; fa is updated as the search goes and holds the best at return.
// Both searches return the estimated bits of the assignment they chose.
// With `replay_converged`, a sweep that changed no filter ends the trials:
// each later sweep would repeat it, so their progress lines are printed
// from it (only the iteration number differs), and not at all where no
// observer takes them. That needs an engine whose totals depend on the
// assignment alone (in RDLS_MODE 1000, a deterministic compressor).
// The search's lines go to `progress`, which the engine's lines must go
// through too, so that a converged sweep's lines can be replayed.
double find_filters_heuristic(TrialEngine& engine, const ColorTransform& t, FilterAssignment& fa, int32_t iterations,
                              Progress& progress, bool replay_converged = true);

// Every combination of the seven filters over the candidate positions; the
// first position's digit turns fastest, ties keep the earlier combination.
double find_filters_exhaustive(TrialEngine& engine, const ColorTransform& t, FilterAssignment& fa, Progress& progress);

// The plan's search over `in` with the plan's engine; fa holds the chosen
// filters. Returns their estimated bits. The plan must have a search. The
// fast engine's heuristic replays converged sweeps; the reference engine
// computes them.
double find_filters(const RunPlan& plan, const SearchInput& in, FilterAssignment& fa);

}  // namespace lumasift
