// The predictors of the prediction-error estimates, written once: the
// estimators of entropy.h and the search engine's row passes and kernels
// all predict with these functions, from the upper (N), left (W) and
// upper-left (NW) neighbours.
#pragma once

#include <cstdint>

#include "core/force_inline.h"

namespace lumasift {

// floor((N + W) / 2) for N and W in (-VAL_Range, VAL_Range), through the
// non-negative sum 2 * VAL_Range + N + W.
[[nodiscard]] LS_FORCE_INLINE constexpr int32_t avg_prediction(int32_t VAL_Range, int32_t n, int32_t w) noexcept {
  return ((2 * VAL_Range + n + w) >> 1) - VAL_Range;
}

[[nodiscard]] LS_FORCE_INLINE constexpr int32_t median3(int32_t a, int32_t b, int32_t c) noexcept {
  return max32(min32(a, b), min32(max32(a, b), c));
}

// The median edge detector: the median of N, W and N + W - NW.
[[nodiscard]] LS_FORCE_INLINE constexpr int32_t med_prediction(int32_t n, int32_t w, int32_t nw) noexcept {
  return median3(n, w, n + w - nw);
}

}  // namespace lumasift
