// The seven denoising filters that a lifting step may read a component
// through (the table is lumasift/filters.h), and the smoothing behind
// them. A filter reads a source plane and writes a
// separate destination; it never changes its source.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "lumasift/filters.h"

namespace lumasift {

// Runs filter `filter_nr` on the top-left rows x cols of src into dst.
// value_offset + any sample must be non-negative (smoothing rounds through it).
void denoise(int32_t value_offset, int32_t filter_nr, int32_t rows, int32_t cols, const Plane& src, Plane& dst);

// Weighted mean over the clipped (2r+1)^2 window, rounded to nearest, halves
// up, by the rule of smoothing_rule.h.
void DenoiseSmoothing(int32_t value_offset, int32_t radius, int32_t centerweight, int32_t neighborweight,
                      int32_t rows, int32_t cols, const Plane& src, Plane& dst);

}  // namespace lumasift
