// The core of a run: have the filters chosen, transform the planes in place
// with them, and prove on copies that the inverse restores the input.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "lumasift/context.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// A run's three planes (components 0..2, all of one size) and the number of
// levels of the input's samples (2^bit depth).
struct RunPlanes {
  int32_t sample_range = 0;
  Plane* planes[3] = {nullptr, nullptr, nullptr};
};

// The plan's search (none under RDLS_MODE 0: fa is kept as given), the
// forward transform of `t` in place, then the reversibility verified on
// copies: fails with "In transform_rdls() reveribility check fails!" on any
// difference. Returns the estimated bits of the chosen filters (NaN
// without a search). Works on `context`'s threads; its lines go to
// `progress`.
double transform_rdls(const RunPlan& plan, const ColorTransform& t, const RunPlanes& run, FilterAssignment& fa,
                      RunContext& context, Progress& progress);

}  // namespace lumasift
