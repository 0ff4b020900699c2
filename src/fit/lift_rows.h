// Plain lifting (no RDLS) over runs of samples: the fit applies each
// member it tries to the pixels it prices with this. Every term has one
// form, ((x + add) >> shift) * mul, where -ceil(x / 2) is add 1, shift 1,
// mul -1, so a run is one branch-free loop whatever the step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/color_transform.h"

namespace lumasift {

// A step prepared for runs: the rule of lift_value, term by term.
struct RunStep {
  int32_t replaced = 0;
  int32_t sign = 1;
  int32_t out_mul = 0;
  int32_t out_shift = 0;
  int32_t add[3] = {0, 0, 0};
  int32_t shift[3] = {0, 0, 0};
  int32_t mul[3] = {0, 0, 0};  // 0 for a component the step does not read
};

// Of a step whose invariants hold (valid_step).
[[nodiscard]] RunStep run_step(const LiftingStep& s) noexcept;

// out[j] = the new value of component s.replaced of pixel (x[0][j],
// x[1][j], x[2][j]), for j < n; out shares no sample with x. The step
// must be one whose bounds admit it at the samples' depth: its sums then
// never overflow.
void lift_run(const RunStep& s, const int32_t* const x[3], int32_t* out, size_t n) noexcept;

// The three steps of forward description t on n pixels in place, without
// the expansion offsets (an admitted description, as for lift_run).
void lift_forward(const ColorTransform& t, int32_t* x0, int32_t* x1, int32_t* x2, size_t n) noexcept;

}  // namespace lumasift
