// The core of a run: have the filters chosen, transform the planes in place
// with them, and prove on copies that the inverse restores the input.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "search/search.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// RDLS_MODE 0: no search; ITERATIONS -1000: exhaustive search; otherwise
// the heuristic with ITERATIONS sweeps. Then the forward transform in place.
// compressor: how RDLS_MODE 1000 runs the compressor script.
// Returns the estimated bits of the chosen filters (NaN without a search).
double find_filters_and_transform(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE,
                                  int32_t height, int32_t width, Plane& p1, Plane& p2, Plane& p3, FilterAssignment& fa,
                                  int32_t ITERATIONS, EngineKind kind = EngineKind::fast,
                                  const CompressorSettings& compressor = {});

// Filters chosen, planes transformed, reversibility verified; fails with
// "In transform_rdls() reveribility check fails!" on any difference.
// Returns the estimated bits of the chosen filters (NaN without a search).
double transform_rdls(int32_t sample_range, ColorTransform t, int32_t RDLS_MODE, int32_t height, int32_t width,
                      Plane& p1, Plane& p2, Plane& p3, FilterAssignment& fa, int32_t ITERATIONS,
                      EngineKind kind = EngineKind::fast, const CompressorSettings& compressor = {});

inline constexpr int32_t kExhaustiveIterations = -1000;

}  // namespace lumasift
