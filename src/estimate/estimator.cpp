#include "estimate/estimator.h"

#include "core/diagnostics.h"
#include "estimate/entropy.h"
#include "estimate/select_pixels.h"

namespace lumasift {

double estimate_bits_component_RDLS_MODE(int32_t levels, int32_t extra_bits, int32_t RDLS_MODE, int32_t height,
                                         int32_t width, const Plane& plane) {
  ComponentEstimator estimator;
  return estimator.estimate(levels, extra_bits, RDLS_MODE, height, width, plane);
}

double ComponentEstimator::estimate(int32_t levels, int32_t extra_bits, int32_t RDLS_MODE, int32_t height,
                                    int32_t width, const Plane& plane) {
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width);
  if (RDLS_MODE == kExternalCompressorMode) {
    return static_cast<double>(get_actual_compressed_file_size_in_bits(levels, extra_bits, height, width, plane,
                                                                       compressor_timeout_seconds_));
  }
  Plane& work = work_;
  // Created by the first estimate; made anew only when a later plane is
  // larger than any before it, so the predictors and the selection never
  // write outside it.
  if (work.rows() < height || work.cols() < width) work = plane;
  const int32_t VAL_Range = levels << extra_bits;
  switch (RDLS_MODE) {
    case 1:
    case 101:
    case 201:
      work = plane;
      break;
    case 2:
    case 102:
    case 202:
      compute_AVG_pred_errors(VAL_Range, height, width, plane, work);
      break;
    case 3:
    case 103:
    case 203:
      compute_MED_pred_errors(VAL_Range, height, width, plane, work);
      break;
    default:
      fail("estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  }
  if (!uses_subset(RDLS_MODE, height, width)) return compute_H0_bits(2 * VAL_Range, height, width, work);
  select_pixels(2 * VAL_Range, select_mode_for(RDLS_MODE), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                kSubsetFieldSide, height, width, work);
  return compute_H0_bits(2 * VAL_Range, kSubsetBlockSide, kSubsetBlockSide, work);
}

}  // namespace lumasift
