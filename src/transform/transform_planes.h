// Applying a colour transform to three whole planes, forward or inverse,
// with RDLS: before each lifting step every component is read through the
// denoising filter that the assignment names for that step and component,
// and only the replaced component is written back.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "transform/color_transform.h"

namespace lumasift {

// Filter numbers indexed [lifting step][component], both 0..2.
struct FilterAssignment {
  int32_t entry[3][3] = {};

  [[nodiscard]] int32_t* operator[](int s) noexcept { return entry[s]; }
  [[nodiscard]] const int32_t* operator[](int s) const noexcept { return entry[s]; }
  friend bool operator==(const FilterAssignment&, const FilterAssignment&) = default;
};

// The assignment that goes with inverse_transform(t): step s of the inverse
// is step 2 - s of t, so it reads its operands through the same filters.
[[nodiscard]] FilterAssignment reorder_for_inverse(const FilterAssignment& fa);

// Offset a forward pass adds to component c after its steps.
[[nodiscard]] inline int32_t expansion_offset(int32_t sample_range, const ColorTransform& t, int c) {
  return sample_range * t.expansion[c];
}

// Bound on the magnitude of component c's values (its filters' value offset):
// sample_range << (expansion + rdls_expansion).
[[nodiscard]] inline int32_t component_value_offset(int32_t sample_range, const ColorTransform& t, int c) {
  return sample_range << (t.expansion[c] + t.rdls_expansion[c]);
}

// Prints the per-step progress line "component: N \n" for the replaced
// component c (0..2): N = c + 1.
void print_step_line(int32_t replaced, Progress& progress);

void lift_planes(const LiftingStep& step, int32_t rows, int32_t cols, Plane& p0, Plane& p1, Plane& p2);

// Applies t.step[s] with RDLS denoising; filters is row s of an assignment.
// The step's line goes to `progress`.
void lift_planes_rdls(int32_t sample_range, const ColorTransform& t, int s, int32_t rows, int32_t cols, Plane& p0,
                      Plane& p1, Plane& p2, const int32_t* filters, Progress& progress);

// Applies the whole description, forward or inverse as t.forward says,
// printing each step's line to `progress`.
void transform_planes(int32_t sample_range, const ColorTransform& t, int32_t rows, int32_t cols, Plane& p0, Plane& p1,
                      Plane& p2, const FilterAssignment& fa, Progress& progress);

}  // namespace lumasift
