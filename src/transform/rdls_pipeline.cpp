#include "transform/rdls_pipeline.h"

#include <cstdio>

#include "core/diagnostics.h"

namespace lumasift {

namespace {

// The search half of the dispatch. The searches read the planes and leave
// them as they were.
void choose_filters(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE, int32_t height, int32_t width,
                    const Plane& p1, const Plane& p2, const Plane& p3, FilterAssignment& fa, int32_t ITERATIONS,
                    EngineKind kind) {
  if (RDLS_MODE == 0) return;
  if (ITERATIONS == kExhaustiveIterations) {
    find_filters_exhaustive(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, kind);
  } else {
    find_filters_heuristic(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, ITERATIONS, kind);
  }
}

}  // namespace

void find_filters_and_transform(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE, int32_t height,
                                int32_t width, Plane& p1, Plane& p2, Plane& p3, FilterAssignment& fa,
                                int32_t ITERATIONS, EngineKind kind) {
  choose_filters(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, ITERATIONS, kind);
  transform_planes(sample_range, t, height, width, p1, p2, p3, fa);
}

void transform_rdls(int32_t sample_range, ColorTransform t, int32_t RDLS_MODE, int32_t height, int32_t width,
                    Plane& p1, Plane& p2, Plane& p3, FilterAssignment& fa, int32_t ITERATIONS, EngineKind kind) {
  choose_filters(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, ITERATIONS, kind);
  // Since the search leaves the planes as they came, the input is copied
  // only now, which keeps these copies out of the search's memory peak.
  const Plane o1 = p1;
  const Plane o2 = p2;
  const Plane o3 = p3;
  transform_planes(sample_range, t, height, width, p1, p2, p3, fa);

  Plane t1 = p1;
  Plane t2 = p2;
  Plane t3 = p3;
  const FilterAssignment reordered = reorder_for_inverse(fa);
  const ColorTransform inverse = inverse_transform(t);
  transform_planes(sample_range, inverse, height, width, t1, t2, t3, reordered);
  if (!(o1 == t1) || !(o2 == t2) || !(o3 == t3)) error_exit("In transform_rdls() reveribility check fails!");
  std::printf("Transform reversibility check ok.\n");
}

}  // namespace lumasift
