// The two filter searches over a TrialEngine, and the straightforward
// engine that prices every trial in full.
#include "search/search.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "denoise/denoise.h"
#include "estimate/estimator.h"
#include "search/fast_engine.h"

namespace lumasift {

namespace {

// "after combination N ( digits ) bits B best_bits BB ( best digits )".
std::string combination_line(int32_t combination, const std::vector<int32_t>& digits, double bits, double best_bits,
                             const std::vector<int32_t>& best_digits) {
  char text[64];
  std::string line;
  std::snprintf(text, sizeof text, "after combination %d (", combination);
  line.append(text);
  // The arguments are evaluated before append runs, so text already holds this digit and the
  // returned length bounds the copy.
  for (int32_t d : digits) line.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, " %d", d)));
  std::snprintf(text, sizeof text, " ) bits %.0f best_bits %.0f (", bits, best_bits);
  line.append(text);
  for (int32_t d : best_digits) line.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, " %d", d)));
  line.append(" )\n");
  return line;
}

class ReferenceEngine final : public TrialEngine {
 public:
  explicit ReferenceEngine(const SearchInput& in) : in_(in), estimator_(in.estimate, in.compressor, in.context) {
    // The straightforward engine computes in 32 bits: 16-bit planes are
    // widened once.
    for (int c = 0; c < 3; ++c) {
      if (in_.planes[c] != nullptr) continue;
      const BasicPlane<int16_t>& narrow = *in_.narrow[c];
      wide_[c] = Plane::uninitialized(narrow.rows(), narrow.cols(), blocks_of(*in_.context));
      std::copy(narrow.data(), narrow.data() + narrow.size(), wide_[c].data());
      in_.planes[c] = &wide_[c];
    }
  }

  double trial(const FilterAssignment& fa) override {
    for (int c = 0; c < 3; ++c) work_[c] = *in_.planes[c];
    transform_planes(in_.sample_range, in_.transform, in_.height, in_.width, work_[0], work_[1], work_[2], fa,
                     *in_.progress);
    return estimate_bits_components(estimator_, in_.sample_range, in_.transform, work_[0], work_[1], work_[2]);
  }

 private:
  SearchInput in_;
  ComponentEstimator estimator_;
  Plane wide_[3];
  Plane work_[3];
};

}  // namespace

// RCT, for example, gives (0,1), (1,1), (2,0), (2,2); RGB reads no operands and gives an empty
// list.
std::vector<CandidatePosition> candidate_positions(const ColorTransform& t) {
  std::vector<CandidatePosition> positions;
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) {
      if (t.step[s].operand(c)) positions.push_back({s, c});
    }
  }
  return positions;
}

std::unique_ptr<TrialEngine> make_reference_engine(const SearchInput& in) {
  return std::make_unique<ReferenceEngine>(in);
}

double estimate_bits_components(ComponentEstimator& estimator, int32_t sample_range, const ColorTransform& t,
                                const Plane& p0, const Plane& p1, const Plane& p2) {
  const Plane* planes[3] = {&p0, &p1, &p2};
  double bits[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    // Expansion widens the range per component: with RCT's {1, 0, 1}, a range of 256 becomes 512,
    // 256 and 512.
    bits[c] = estimator.estimate(sample_range << t.expansion[c], t.rdls_expansion[c], p0.rows(), p0.cols(), *planes[c]);
  }
  // Floating-point addition is not associative, so this order is part of the result: another
  // grouping could change the last bits and flip a close comparison.
  return (bits[0] + bits[1]) + bits[2];
}

double estimate_bits_components(const Estimate& estimate, int32_t sample_range, const ColorTransform& t,
                                const Plane& p0, const Plane& p1, const Plane& p2) {
  ComponentEstimator estimator(estimate);
  return estimate_bits_components(estimator, sample_range, t, p0, p1, p2);
}

namespace {

constexpr std::string_view kSweepLine = "after iter ";

// The lines of one sweep of the heuristic, the search's own ("after iter
// N ...") marked.
struct SweepLines {
  std::vector<std::string> lines;
  std::vector<bool> own;
};

// The sweeps after `converged`, up to the last: a sweep that changed no
// filter starts the next from the same assignment and totals, so every
// later sweep runs the same trials to the same totals and prints the same
// lines, but for the iteration number. They are printed from the sweep that
// converged, nothing computed; where no one takes the lines there is
// nothing to do.
void replay_sweeps(const SweepLines& sweep, int32_t converged, int32_t iterations, Progress& progress) {
  if (!progress.wanted()) return;
  const size_t number_end = kSweepLine.size() + std::to_string(converged).size();
  std::string line;
  for (int32_t iter = converged + 1; iter < iterations; ++iter) {
    const std::string number = std::to_string(iter);
    for (size_t k = 0; k < sweep.lines.size(); ++k) {
      if (!sweep.own[k]) {
        progress.line(sweep.lines[k]);
        continue;
      }
      line.assign(kSweepLine).append(number).append(sweep.lines[k], number_end);
      progress.line(line);
    }
  }
}

}  // namespace

double find_filters_heuristic(TrialEngine& engine, const ColorTransform& t, FilterAssignment& fa, int32_t iterations,
                              Progress& progress, bool replay_converged) {
  double best_bits = engine.trial(fa);
  FilterAssignment best = fa;
  const std::vector<CandidatePosition> positions = candidate_positions(t);
  if (iterations <= 0 || positions.empty()) return best_bits;
  SweepLines sweep;
  for (int32_t iter = 0; iter < iterations; ++iter) {
    const FilterAssignment start = best;
    sweep.lines.clear();
    sweep.own.clear();
    std::optional<Progress::Recording> recording;
    if (replay_converged && progress.wanted()) recording.emplace(progress, sweep.lines);
    for (const CandidatePosition& pos : positions) {
      const int s = pos.step;
      const int c = pos.component;
      // Every trial of this sweep is the sweep's starting best with [s][c]
      // changed: announce them so an engine can compute them together.
      std::vector<FilterAssignment> upcoming;
      for (int32_t f = 0; f < kFilterCount; ++f) {
        if (f == best[s][c]) continue;
        upcoming.push_back(best);
        upcoming.back()[s][c] = f;
      }
      engine.expect(upcoming);
      for (int32_t f = 0; f < kFilterCount; ++f) {
        if (f == best[s][c]) continue;
        fa[s][c] = f;
        const double bits = engine.trial(fa);
        if (bits < best_bits) {
          best_bits = bits;
          best = fa;
        }
        sweep.own.resize(sweep.lines.size(), false);
        progress.linef("after iter %d step %d component %d filter %d bits %.0f best_bits %.0f\n", iter, s + 1, c + 1, f,
                       bits, best_bits);
        sweep.own.resize(sweep.lines.size(), true);
      }
      fa = best;
    }
    recording.reset();
    if (replay_converged && best == start) {
      sweep.own.resize(sweep.lines.size(), false);
      replay_sweeps(sweep, iter, iterations, progress);
      return best_bits;
    }
  }
  return best_bits;
}

double find_filters_exhaustive(TrialEngine& engine, const ColorTransform& t, FilterAssignment& fa, Progress& progress) {
  const std::vector<CandidatePosition> positions = candidate_positions(t);
  const size_t n = positions.size();
  std::vector<int32_t> digits(n, 0);
  std::vector<int32_t> best_digits;
  FilterAssignment work = fa;
  FilterAssignment best = fa;
  double best_bits = 0.0;

  // Announce every combination up front, in order: an engine computing
  // ahead chooses how far to run before the lines catch up with it.
  std::vector<FilterAssignment> upcoming;
  for (std::vector<int32_t> d(n, 0);;) {
    upcoming.push_back(fa);
    for (size_t p = 0; p < n; ++p) upcoming.back()[positions[p].step][positions[p].component] = d[p];
    size_t p = 0;
    while (p < n && ++d[p] == kFilterCount) d[p++] = 0;
    if (p == n) break;
  }
  engine.expect(upcoming);
  upcoming = {};

  for (int32_t combination = 0;;) {
    for (size_t p = 0; p < n; ++p) work[positions[p].step][positions[p].component] = digits[p];
    const double bits = engine.trial(work);
    if (combination == 0 || bits < best_bits) {
      best_bits = bits;
      best = work;
      best_digits = digits;
    }
    ++combination;
    progress.line(combination_line(combination, digits, bits, best_bits, best_digits));
    size_t p = 0;
    for (; p < n; ++p) {
      if (++digits[p] < kFilterCount) break;
      digits[p] = 0;
    }
    if (p == n) break;
  }
  fa = best;
  return best_bits;
}

std::unique_ptr<TrialEngine> make_trial_engine(Engine engine, const SearchInput& in) {
  return engine == Engine::fast ? make_fast_engine(in) : make_reference_engine(in);
}

double find_filters(const RunPlan& plan, const SearchInput& in, FilterAssignment& fa) {
  const std::unique_ptr<TrialEngine> engine = make_trial_engine(plan.engine(), in);
  if (plan.search() == Search::exhaustive) return find_filters_exhaustive(*engine, in.transform, fa, *in.progress);
  LS_ASSERT(plan.search() == Search::heuristic);
  // The straightforward engine computes every sweep, as the check of the
  // replayed ones.
  return find_filters_heuristic(*engine, in.transform, fa, plan.iterations(), *in.progress,
                                plan.engine() == Engine::fast);
}

}  // namespace lumasift
