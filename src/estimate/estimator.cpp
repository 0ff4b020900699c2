// The estimate of one component (estimator.h): the entropy of its values
// or its prediction errors over all pixels or a subset, or the size the
// compressor gives it.
#include "estimate/estimator.h"

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "estimate/codec_size.h"
#include "estimate/entropy.h"
#include "estimate/select_pixels.h"

namespace lumasift {

double estimate_bits_component(const Estimate& estimate, int32_t levels, int32_t extra_bits, int32_t height,
                               int32_t width, const Plane& plane, const CompressorSettings& compressor,
                               RunContext* context) {
  ComponentEstimator estimator(estimate, compressor, context);
  return estimator.estimate(levels, extra_bits, height, width, plane);
}

int64_t checked_length(const ExternalCompressor::Result& result) {
  if (result.bytes <= 0) {
    if (result.keep) result.keep();
    fail(ErrorCode::compressor, kCompressedMissing);
  }
  if (result.bytes > kMaxCompressedLength) fail(ErrorCode::compressor, kCompressedTooLarge);
  return result.bytes;
}

int64_t compressed_bits(const CompressorSettings& compressor, int32_t levels, int32_t extra_bits, int32_t height,
                        int32_t width, const Plane& plane, RunContext& context) {
  if (compressor.codec) {
    return 8 * codec_compressed_length(*compressor.codec, levels, extra_bits, height, width, plane);
  }
  if (!compressor.external) fail(ErrorCode::bad_arguments, kNoCompressorMessage);
  const codecs::Image image = compressor_image(levels, extra_bits, height, width, plane);
  return 8 * checked_length(compressor.external->measure(image, false, context));
}

double ComponentEstimator::estimate(int32_t levels, int32_t extra_bits, int32_t height, int32_t width,
                                    const Plane& plane) {
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width);
  if (estimate_.measure == Measure::compressor) {
    LS_ASSERT(context_ != nullptr);
    return static_cast<double>(compressed_bits(compressor_, levels, extra_bits, height, width, plane, *context_));
  }
  Plane& work = work_;
  // Created by the first estimate; made anew only when a later plane is
  // larger than any before it, so the predictors and the selection never
  // write outside it.
  if (work.rows() < height || work.cols() < width) {
    // In the context's blocks where there is one: a copy assigned keeps
    // the block source of the plane it is assigned to.
    if (context_ != nullptr) work = Plane::uninitialized(plane.rows(), plane.cols(), blocks_of(*context_));
    work = plane;
  }
  const int32_t VAL_Range = levels << extra_bits;
  switch (estimate_.measure) {
    case Measure::samples:
      work = plane;
      break;
    case Measure::avg_errors:
      compute_AVG_pred_errors(VAL_Range, height, width, plane, work);
      break;
    case Measure::med_errors:
      compute_MED_pred_errors(VAL_Range, height, width, plane, work);
      break;
    case Measure::compressor:
      break;
  }
  if (!estimate_.uses_subset(height, width)) return compute_H0_bits(2 * VAL_Range, height, width, work);
  select_pixels(2 * VAL_Range, select_mode_of(estimate_.subset), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                kSubsetFieldSide, height, width, work);
  return compute_H0_bits(2 * VAL_Range, kSubsetBlockSide, kSubsetBlockSide, work);
}

}  // namespace lumasift
