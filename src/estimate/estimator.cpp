/*
 * Prices one component by the measure its Estimate names. The compressor measure goes straight to
 * compressed_bits; the others fill a work plane with samples or prediction errors, optionally
 * gather a subset into its top-left block, and take the entropy of what remains.
 */
#include "estimate/estimator.h"

#include "core/diagnostics.h"
#include "estimate/codec_size.h"
#include "estimate/compressor.h"
#include "estimate/entropy.h"
#include "estimate/select_pixels.h"

namespace lumasift {

double estimate_bits_component(const Estimate& estimate, int32_t levels, int32_t extra_bits, int32_t height,
                               int32_t width, const Plane& plane, const CompressorSettings& compressor) {
  ComponentEstimator estimator(estimate, compressor);
  return estimator.estimate(levels, extra_bits, height, width, plane);
}

int64_t compressed_bits(const CompressorSettings& compressor, int32_t levels, int32_t extra_bits, int32_t height,
                        int32_t width, const Plane& plane) {
  if (compressor.codec) {
    // The codec reports bytes, hence the factor 8; the script's function below already returns
    // bits.
    return 8 * codec_compressed_length(*compressor.codec, levels, extra_bits, height, width, plane);
  }
  return get_actual_compressed_file_size_in_bits(levels, extra_bits, height, width, plane, compressor.timeout_seconds);
}

double ComponentEstimator::estimate(int32_t levels, int32_t extra_bits, int32_t height, int32_t width,
                                    const Plane& plane) {
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width);
  if (estimate_.measure == Measure::compressor) {
    return static_cast<double>(compressed_bits(compressor_, levels, extra_bits, height, width, plane));
  }
  Plane& work = work_;
  // Created by the first estimate; made anew only when a later plane is
  // larger than any before it, so the predictors and the selection never
  // write outside it.
  if (work.rows() < height || work.cols() < width) work = plane;
  // The bound for samples and predictions: 256 levels with 1 extra bit give 512. The difference of
  // two values strictly inside +-512 lies strictly inside +-1024, which is why the calls below
  // pass 2 * VAL_Range.
  const int32_t VAL_Range = levels << extra_bits;
  switch (estimate_.measure) {
    case Measure::samples:
      // A copy is needed even without prediction, because select_pixels rearranges the values in
      // place and the caller's plane must stay unchanged.
      work = plane;
      break;
    case Measure::avg_errors:
      compute_AVG_pred_errors(VAL_Range, height, width, plane, work);
      break;
    case Measure::med_errors:
      compute_MED_pred_errors(VAL_Range, height, width, plane, work);
      break;
    // Already returned above; the case keeps the switch complete.
    case Measure::compressor:
      break;
  }
  if (!estimate_.uses_subset(height, width)) return compute_H0_bits(2 * VAL_Range, height, width, work);
  select_pixels(2 * VAL_Range, select_mode_of(estimate_.subset), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                kSubsetFieldSide, height, width, work);
  // select_pixels has left the chosen values in the top-left 100 x 100 block, so only that is
  // counted. The result is the total for those 10,000 values, not scaled up to the image.
  return compute_H0_bits(2 * VAL_Range, kSubsetBlockSide, kSubsetBlockSide, work);
}

}  // namespace lumasift
