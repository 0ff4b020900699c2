// The arithmetic of the smoothing filters, written once: the plane filter
// (DenoiseSmoothing), the search engine's row passes and its kernels all
// compute with these functions.
//   weighted mean = (S + value_offset * W + W / 2) / W - value_offset
// where S is the weighted sum of the window and W its total weight: the
// mean rounded to nearest, halves up (value_offset + any sample is never
// negative, so the division rounds down).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/force_inline.h"
#include "lumasift/filters.h"

namespace lumasift {

LS_FORCE_INLINE constexpr int32_t smooth_round(int32_t weighted_sum, int32_t weight, int32_t value_offset) noexcept {
  return (weighted_sum + value_offset * weight + (weight >> 1)) / weight - value_offset;
}

// The smoothing of one window of `count` samples that sum to `sum`, `centre`
// among them: the centre weighs centerweight, the others neighborweight.
LS_FORCE_INLINE constexpr int32_t smooth_mean(int32_t sum, int32_t centre, int32_t count, int32_t centerweight,
                                              int32_t neighborweight, int32_t value_offset) noexcept {
  return smooth_round((sum - centre) * neighborweight + centre * centerweight,
                      (count - 1) * neighborweight + centerweight, value_offset);
}

// The smoothing at (i, j) of an image of rows x cols over the window of
// rows i - radius to i + radius and columns j - radius to j + radius,
// clipped to the image (positions outside are skipped, not mirrored or
// padded). row_at(y) gives a reader of image row y: row_at(y)(x) is the
// sample at column x.
template <typename RowAt>
LS_FORCE_INLINE int32_t clipped_window_mean(RowAt&& row_at, int32_t i, int32_t j, int32_t radius, int32_t rows,
                                            int32_t cols, int32_t centerweight, int32_t neighborweight,
                                            int32_t value_offset) {
  const int32_t i0 = max32(0, i - radius);
  const int32_t i1 = min32(rows - 1, i + radius);
  const int32_t j0 = max32(0, j - radius);
  const int32_t j1 = min32(cols - 1, j + radius);
  int32_t s = 0;
  for (int32_t y = i0; y <= i1; ++y) {
    const auto row = row_at(y);
    for (int32_t x = j0; x <= j1; ++x) s += row(x);
  }
  const int32_t count = (i1 - i0 + 1) * (j1 - j0 + 1);
  return smooth_mean(s, row_at(i)(j), count, centerweight, neighborweight, value_offset);
}

// n samples of a row whose 3 x 3 windows are whole (neighbours weigh 1, the
// centre CW): u, m and d point at the first sample's column in the rows
// above, at and below it, and column -1 of each is read.
template <int32_t CW, typename T>
LS_FORCE_INLINE void smooth3x3_row(const T* u, const T* m, const T* d, int32_t n, int32_t value_offset, T* out) {
  for (int32_t x = 0; x < n; ++x) {
    const int32_t s = u[x - 1] + u[x] + u[x + 1] + m[x - 1] + m[x + 1] + d[x - 1] + d[x] + d[x + 1] + CW * m[x];
    out[x] = static_cast<T>(smooth_round(s, CW + 8, value_offset));
  }
}

// The centre weights that have a constant-weight row kernel: those of the
// filter table's 3 x 3 smoothing rows, each once, in table order. A new
// such row gets its kernels from this list; any other new row has none.
struct SmoothingKernelWeights {
  int32_t weight[kFilterCount] = {};
  size_t count = 0;
};

[[nodiscard]] constexpr bool is_3x3_smoothing(const DenoiseParams& p) noexcept {
  return p.kind == FilterKind::smoothing && p.radius == 1 && p.centerweight > 0;
}

[[nodiscard]] constexpr SmoothingKernelWeights smoothing_kernel_weights() noexcept {
  SmoothingKernelWeights w;
  for (const DenoiseParams& p : DENOISE_PARAMS) {
    if (!is_3x3_smoothing(p)) continue;
    bool seen = false;
    for (size_t k = 0; k < w.count; ++k) seen = seen || w.weight[k] == p.centerweight;
    if (!seen) w.weight[w.count++] = p.centerweight;
  }
  return w;
}

inline constexpr SmoothingKernelWeights kSmoothingKernels = smoothing_kernel_weights();

// Index of the kernels of centre weight cw in kSmoothingKernels, or -1.
[[nodiscard]] constexpr int smoothing_kernel_index(int32_t cw) noexcept {
  for (size_t k = 0; k < kSmoothingKernels.count; ++k) {
    if (kSmoothingKernels.weight[k] == cw) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace lumasift
