// One row of a smoothing filter over rows held anywhere (a whole plane, or
// the rows of a band), for samples of any width: the rule of
// smoothing_rule.h over the window clipped to the image, by a kernel where
// the 3 x 3 window is whole. DenoiseSmoothing and the banded transforms
// filter with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "denoise/smoothing_rule.h"

namespace lumasift {

namespace smoothing_detail {

template <typename T>
using InteriorFn = void (*)(const T*, const T*, const T*, int32_t, int32_t, T*);

template <typename T, int32_t CW>
void interior(const T* u, const T* m, const T* d, int32_t n, int32_t value_offset, T* out) {
  smooth3x3_row<CW>(u, m, d, n, value_offset, out);
}

template <typename T, size_t... I>
constexpr std::array<InteriorFn<T>, sizeof...(I)> interiors(std::index_sequence<I...> /*weights*/) {
  return {interior<T, kSmoothingKernels.weight[I]>...};
}

template <typename T>
inline constexpr auto kInteriors = interiors<T>(std::make_index_sequence<kSmoothingKernels.count>{});

}  // namespace smoothing_detail

// The kernel of whole 3 x 3 windows for this filter, or nullptr where it
// has none (another radius or weights).
template <typename T>
[[nodiscard]] smoothing_detail::InteriorFn<T> smoothing_interior(int32_t radius, int32_t centerweight,
                                                                 int32_t neighborweight) noexcept {
  const int k = smoothing_kernel_index(centerweight);
  if (radius != 1 || neighborweight != 1 || k < 0) return nullptr;
  return smoothing_detail::kInteriors<T>[static_cast<size_t>(k)];
}

// Image row i (of an image of rows x cols) smoothed into out[0..cols):
// row_at(y) gives image row y's first sample for every row the window
// reaches (i - radius to i + radius, within the image); `interior` is
// smoothing_interior() of the same filter.
template <typename T, typename RowAt>
void smooth_row(const RowAt& row_at, int32_t i, int32_t rows, int32_t cols, int32_t radius, int32_t centerweight,
                int32_t neighborweight, int32_t value_offset, smoothing_detail::InteriorFn<T> interior, T* out) {
  const auto reader = [&row_at](int32_t y) {
    const T* r = row_at(y);
    return [r](int32_t x) -> int32_t { return r[x]; };
  };
  const auto window = [&](int32_t j) {
    return static_cast<T>(
        clipped_window_mean(reader, i, j, radius, rows, cols, centerweight, neighborweight, value_offset));
  };
  if (interior == nullptr || i == 0 || i + 1 >= rows || cols <= 2) {
    for (int32_t j = 0; j < cols; ++j) out[j] = window(j);
    return;
  }
  out[0] = window(0);
  interior(row_at(i - 1) + 1, row_at(i) + 1, row_at(i + 1) + 1, cols - 2, value_offset, out + 1);
  out[cols - 1] = window(cols - 1);
}

}  // namespace lumasift
