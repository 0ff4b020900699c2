// The denoising filters over whole planes (denoise.h): the copy, the
// zeros and the 3 x 3 smoothing, its interior by kernels chosen per centre
// weight and its border by the general rule.
#include "denoise/denoise.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/diagnostics.h"
#include "denoise/smoothing_rule.h"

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

namespace {

// The weighted mean of one clipped window, as the filter defines it.
int32_t smooth_window(const Plane& src, int32_t i, int32_t j, int32_t radius, int32_t centerweight,
                      int32_t neighborweight, int32_t rows, int32_t cols, int32_t value_offset) {
  const auto row_at = [&src](int32_t y) {
    const int32_t* r = src.row(y);
    return [r](int32_t x) { return r[x]; };
  };
  return clipped_window_mean(row_at, i, j, radius, rows, cols, centerweight, neighborweight, value_offset);
}

// Interior of a 3 x 3 window with neighbour weight 1 and centre weight CW:
// the same rule with the total weight a constant.
template <int32_t CW>
void smooth_interior(const int32_t* u, const int32_t* m, const int32_t* d, int32_t n, int32_t value_offset,
                     int32_t* out) {
  smooth3x3_row<CW>(u, m, d, n, value_offset, out);
}

using InteriorFn = void (*)(const int32_t*, const int32_t*, const int32_t*, int32_t, int32_t, int32_t*);

template <size_t... I>
constexpr std::array<InteriorFn, sizeof...(I)> interior_table(std::index_sequence<I...> /*weights*/) {
  return {smooth_interior<kSmoothingKernels.weight[I]>...};
}

constexpr auto kInteriors = interior_table(std::make_index_sequence<kSmoothingKernels.count>{});

InteriorFn interior_for(int32_t radius, int32_t centerweight, int32_t neighborweight) {
  const int k = smoothing_kernel_index(centerweight);
  if (radius != 1 || neighborweight != 1 || k < 0) return nullptr;
  return kInteriors[static_cast<size_t>(k)];
}

}  // namespace

void DenoiseSmoothing(int32_t value_offset, int32_t radius, int32_t centerweight, int32_t neighborweight,
                      int32_t rows, int32_t cols, const Plane& src, Plane& dst) {
  LS_ASSERT((radius > 0) && (centerweight >= 0) && (neighborweight >= 0));
  // The centre is always in the window, so W is 0 only without weights at
  // all, or with a zero centre weight on a single-sample image.
  if (centerweight == 0 && (neighborweight == 0 || (rows == 1 && cols == 1))) {
    fail(ErrorCode::internal, "DenoiseSmoothing: zero total weight");
  }
  // The filters of the table take a fast path where the window is whole.
  const InteriorFn interior = interior_for(radius, centerweight, neighborweight);
  for (int32_t i = 0; i < rows; ++i) {
    int32_t* out = dst.row(i);
    const bool whole_rows = interior != nullptr && i > 0 && i + 1 < rows && cols > 2;
    if (!whole_rows) {
      for (int32_t j = 0; j < cols; ++j) {
        out[j] = smooth_window(src, i, j, radius, centerweight, neighborweight, rows, cols, value_offset);
      }
      continue;
    }
    out[0] = smooth_window(src, i, 0, radius, centerweight, neighborweight, rows, cols, value_offset);
    interior(src.row(i - 1) + 1, src.row(i) + 1, src.row(i + 1) + 1, cols - 2, value_offset, out + 1);
    out[cols - 1] = smooth_window(src, i, cols - 1, radius, centerweight, neighborweight, rows, cols, value_offset);
  }
}

}  // namespace lumasift
