// The fast engine's passes over one row (or one small tile) of a plane:
// filtering an operand, lifting a step, and counting the values or
// prediction errors of a component into a histogram. They compute what the
// filters, the lifting steps and the estimators compute on whole planes, by
// the same rules, and hand the long runs of whole windows and rows to the
// kernel build that the CPU runs. Instantiated for 16- and 32-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "estimate/select_pixels.h"
#include "lumasift/plan.h"
#include "search/plane_view.h"
#include "search/tile_layout.h"
#include "transform/color_transform.h"

namespace lumasift::engine {

// Filter `filter` (a copy-free row the engine models: a 3 x 3 smoothing)
// over n columns from image column j0 of image row i of tile k of src, into
// out; value_offset is the component's.
template <typename T>
using SmoothRowFn = void (*)(const View<T>& src, size_t k, int32_t i, int32_t j0, int32_t n, int32_t value_offset,
                             int32_t height, int32_t width, T* out);

// The row pass of a smoothing filter the engine models (see models_filter).
template <typename T>
[[nodiscard]] SmoothRowFn<T> smooth_row_for(int filter);

// One operand of a lifting step as the engine runs it.
template <typename T>
struct Term {
  const View<T>* src = nullptr;
  int32_t mul = 0;
  int32_t shift = 0;
  TermKind kind = TermKind::scaled;
};

// A lifting step with its operands' planes: at most two terms.
template <typename T>
struct StepPlan {
  int replaced = 0;
  int32_t sign = 1;
  int32_t out_mul = 0;
  int32_t out_shift = 0;
  Term<T> terms[2];
  int nterms = 0;
};

// Step `step` reading components operands[0..nops) through views[0..nops).
template <typename T>
[[nodiscard]] StepPlan<T> step_plan(const LiftingStep& step, const int* operands, int nops, const View<T>* views);

// New values of the replaced component along n columns from image column j0
// of image row i (tile k): the step applied to `old` (that row's values),
// into out. sum is scratch of n values.
template <typename T>
void lift_row(const StepPlan<T>& sp, size_t k, int32_t i, int32_t j0, int32_t n, const T* old, T* out, int32_t* sum);

// The same lift over the whole of small tile k, in plain loops: the subset
// layouts hold thousands of tiles of a few pixels, where per-row dispatch
// would cost more than the arithmetic. out is the tile's first sample.
template <typename T>
void lift_tile(const StepPlan<T>& sp, size_t k, const Tile& t, const View<T>& old, T* out);

// Counters of one thread for values in [-half, half), and the range of
// indices touched since the last drain. Each value has kWays adjacent
// counters, used in turn along a row, so that runs of equal values do not
// wait on one counter's previous increment.
inline constexpr size_t kWays = 4;

struct Histogram {
  std::vector<int32_t> counts;  // kWays counters per value
  size_t lo = SIZE_MAX;
  size_t hi = 0;

  void resize(size_t values) { counts.assign(values * kWays, 0); }
  void touch(size_t a, size_t b) {
    lo = a < lo ? a : lo;
    hi = b > hi ? b : hi;
  }
  // Adds this histogram's counts into `into` (one counter per value) and
  // clears it.
  void drain(int32_t* into);
};

// What a component's estimate counts, and of which values.
struct CountSpec {
  Measure measure = Measure::samples;  // the values, their AVG or their MED errors
  int32_t VAL_Range = 0;  // values and errors lie in [-2 VAL_Range, 2 VAL_Range)
  int32_t offset = 0;     // the component's expansion offset, not held by the planes
};

// Counts the errors (or values) of image row i from the values of that row
// and the row above (unused for row 0); err is scratch of n values.
template <typename T>
void count_row(const CountSpec& cs, int32_t i, const T* cur, const T* up, int32_t n, int32_t* err, Histogram& h);

// Counts the errors (or values) at positions [first, last) of tile t of a
// plane stored from base.
template <typename T>
void count_positions(const CountSpec& cs, const T* base, const Tile& t, const PixelPos* first, const PixelPos* last,
                     Histogram& h);

}  // namespace lumasift::engine
