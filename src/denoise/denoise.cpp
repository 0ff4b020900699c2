// The denoising filters over whole planes (denoise.h): the copy, the
// zeros and the smoothing, row by row (smooth_row.h).
#include "denoise/denoise.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "denoise/smooth_row.h"

namespace lumasift {

void denoise(int32_t value_offset, int32_t filter_nr, int32_t rows, int32_t cols, const Plane& src, Plane& dst) {
  if (filter_nr < 0 || filter_nr >= kFilterCount) fail(ErrorCode::internal, "In denoise() bad filter_nr");
  const DenoiseParams& p = DENOISE_PARAMS[filter_nr];
  switch (p.kind) {
    case FilterKind::copy:
      dst = src;
      return;
    case FilterKind::smoothing:
      DenoiseSmoothing(value_offset, p.radius, p.centerweight, 1, rows, cols, src, dst);
      return;
    case FilterKind::zeros:
      for (int32_t i = 0; i < rows; ++i) std::fill_n(dst.row(i), cols, 0);
      return;
  }
  fail(ErrorCode::internal, "In denoise() bad filter mode");
}

void DenoiseSmoothing(int32_t value_offset, int32_t radius, int32_t centerweight, int32_t neighborweight,
                      int32_t rows, int32_t cols, const Plane& src, Plane& dst) {
  LS_ASSERT((radius > 0) && (centerweight >= 0) && (neighborweight >= 0));
  // The centre is always in the window, so W is 0 only without weights at
  // all, or with a zero centre weight on a single-sample image.
  if (centerweight == 0 && (neighborweight == 0 || (rows == 1 && cols == 1))) {
    fail(ErrorCode::internal, "DenoiseSmoothing: zero total weight");
  }
  // The filters of the table take a fast path where the window is whole.
  const auto interior = smoothing_interior<int32_t>(radius, centerweight, neighborweight);
  const auto row_at = [&src](int32_t y) { return src.row(y); };
  for (int32_t i = 0; i < rows; ++i) {
    smooth_row(row_at, i, rows, cols, radius, centerweight, neighborweight, value_offset, interior, dst.row(i));
  }
}

}  // namespace lumasift
