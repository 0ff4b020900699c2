// Lifting steps over whole planes (transform_planes.h): the row loops
// (lift_row.h), the RDLS steps that read filtered copies, and a whole
// transform.
#include "transform/transform_planes.h"

#include <cstdio>
#include <utility>

#include "core/diagnostics.h"
#include "denoise/denoise.h"
#include "transform/lift_row.h"

namespace lumasift {

FilterAssignment reorder_for_inverse(const FilterAssignment& fa) {
  FilterAssignment r;
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) r[s][c] = fa[2 - s][c];
  }
  return r;
}

void print_step_line(int32_t replaced, Progress& progress) { progress.linef("component: %d \n", replaced + 1); }

void lift_planes(const LiftingStep& step, int32_t rows, int32_t cols, Plane& p0, Plane& p1, Plane& p2) {
  check_lifting_step(step);
  Plane& target = step.replaced == 0 ? p0 : (step.replaced == 1 ? p1 : p2);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* const src[3] = {p0.row(i), p1.row(i), p2.row(i)};
    lift_row(step, src, target.row(i), cols, target.row(i));
  }
}

void lift_planes_rdls(int32_t sample_range, const ColorTransform& t, int s, int32_t rows, int32_t cols, Plane& p0,
                      Plane& p1, Plane& p2, const int32_t* filters, Progress& progress) {
  const LiftingStep& step = t.step[s];
  const int32_t r = step.replaced;
  print_step_line(r, progress);
  LS_ASSERT(r >= 0 && r <= 2);
  for (int c = 0; c < 3; ++c) {
    if (filters[c] < 0 || filters[c] >= kFilterCount) fail(ErrorCode::internal, "In denoise() bad filter_nr");
  }
  // The step reads each component through its filter. A copy filter reads
  // the plane itself, a component multiplied by zero is not read at all, and
  // only the other filters need a filtered copy. The replaced component is
  // then lifted in place: each new value depends on its own old value alone.
  Plane* planes[3] = {&p0, &p1, &p2};
  Plane* source[3] = {&p0, &p1, &p2};
  Plane filtered[3];
  for (int c = 0; c < 3; ++c) {
    if (!step.operand(c) && c != r) continue;
    if (DENOISE_PARAMS[filters[c]].kind == FilterKind::copy) continue;
    filtered[c] = Plane::uninitialized(planes[c]->rows(), planes[c]->cols());
    denoise(component_value_offset(sample_range, t, c), filters[c], rows, cols, *planes[c], filtered[c]);
    source[c] = &filtered[c];
  }
  lift_planes(step, rows, cols, *source[0], *source[1], *source[2]);
  if (source[r] != planes[r]) std::swap(*planes[r], *source[r]);
}

void transform_planes(int32_t sample_range, const ColorTransform& t, int32_t rows, int32_t cols, Plane& p0, Plane& p1,
                      Plane& p2, const FilterAssignment& fa, Progress& progress) {
  Plane* planes[3] = {&p0, &p1, &p2};
  int32_t offset[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    LS_ASSERT((t.expansion[c] == 0) || (t.expansion[c] == 1));
    offset[c] = expansion_offset(sample_range, t, c);
  }
  auto add_offsets = [&](int sign) {
    for (int c = 0; c < 3; ++c) {
      const int32_t d = sign * offset[c];
      if (d == 0) continue;
      for (int32_t i = 0; i < rows; ++i) {
        int32_t* row = planes[c]->row(i);
        for (int32_t j = 0; j < cols; ++j) row[j] += d;
      }
    }
  };
  if (t.forward) {
    for (int s = 0; s < 3; ++s) lift_planes_rdls(sample_range, t, s, rows, cols, p0, p1, p2, fa[s], progress);
    add_offsets(+1);
  } else {
    add_offsets(-1);
    for (int s = 0; s < 3; ++s) lift_planes_rdls(sample_range, t, s, rows, cols, p0, p1, p2, fa[s], progress);
  }
}

}  // namespace lumasift
