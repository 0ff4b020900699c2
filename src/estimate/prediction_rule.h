// The predictions of the estimates, with their edge handling, written
// once: the estimators of entropy.h and the search engine's row passes and
// kernels all predict with these functions, from the upper (N), left (W)
// and upper-left (NW) neighbours. The error counted at a sample v is
// v - prediction.
#pragma once

#include <cstdint>

#include "core/force_inline.h"
#include "lumasift/plan.h"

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

// Which neighbours a position has: none at (0, 0), W alone along row 0,
// N alone down column 0, all three elsewhere.
enum class Edge : uint8_t { corner, top, left, inner };

[[nodiscard]] LS_FORCE_INLINE constexpr Edge edge_at(int32_t i, int32_t j) noexcept {
  return i == 0 ? (j == 0 ? Edge::corner : Edge::top) : (j == 0 ? Edge::left : Edge::inner);
}

// The prediction of measure M at a position of kind At: the AVG and MED
// predictors, edges included; for the samples themselves 0. near(dy, dx)
// gives the neighbour dy rows and dx columns away (N is near(-1, 0), W
// near(0, -1), NW near(-1, -1)); a prediction reads only the neighbours it
// uses. The values (and so the prediction) may be held less an offset that
// the estimate's values carry, as the engine keeps its planes without the
// component's expansion offset: 0 is then -offset, and AVG, whose rounding
// depends on it, predicts from the values with the offset.
template <Measure M, Edge At, typename Near>
[[nodiscard]] LS_FORCE_INLINE constexpr int32_t prediction(int32_t VAL_Range, int32_t offset, Near&& near) {
  static_assert(M != Measure::compressor, "no prediction for the compressor");
  if constexpr (M == Measure::samples || At == Edge::corner) {
    return -offset;
  } else if constexpr (At == Edge::top) {
    return near(0, -1);
  } else if constexpr (At == Edge::left) {
    return near(-1, 0);
  } else if constexpr (M == Measure::avg_errors) {
    return avg_prediction(VAL_Range, near(-1, 0) + offset, near(0, -1) + offset) - offset;
  } else {
    return med_prediction(near(-1, 0), near(0, -1), near(-1, -1));
  }
}

// The same with the measure and the position known at run time.
template <typename Near>
[[nodiscard]] LS_FORCE_INLINE constexpr int32_t prediction(Measure m, Edge at, int32_t VAL_Range, int32_t offset,
                                                           Near&& near) {
  const auto of = [&]<Measure M>() {
    switch (at) {
      case Edge::corner:
        return prediction<M, Edge::corner>(VAL_Range, offset, near);
      case Edge::top:
        return prediction<M, Edge::top>(VAL_Range, offset, near);
      case Edge::left:
        return prediction<M, Edge::left>(VAL_Range, offset, near);
      case Edge::inner:
        break;
    }
    return prediction<M, Edge::inner>(VAL_Range, offset, near);
  };
  if (m == Measure::samples) return of.template operator()<Measure::samples>();
  if (m == Measure::avg_errors) return of.template operator()<Measure::avg_errors>();
  return of.template operator()<Measure::med_errors>();
}

// The error counted at a sample v: v - prediction, formed on the values
// with their offset (the offsets cancel but for AVG's rounding).
template <Measure M, Edge At, typename Near>
[[nodiscard]] LS_FORCE_INLINE constexpr int32_t prediction_error(int32_t VAL_Range, int32_t offset, int32_t v,
                                                                 Near&& near) {
  return (v + offset) - (prediction<M, At>(VAL_Range, offset, near) + offset);
}

// Calls emit(j, error) with the prediction_error of each of the n samples
// of one row, cur its values and up those of the row above (nullptr for
// row 0), each position's kind fixed outside the loop over the row.
template <Measure M, typename T, typename Emit>
LS_FORCE_INLINE void prediction_errors_row(int32_t VAL_Range, int32_t offset, const T* cur, const T* up, int32_t n,
                                           Emit&& emit) {
  if (n <= 0) return;
  const auto near_of = [&](int32_t j) {
    return [=](int32_t dy, int32_t dx) -> int32_t { return (dy < 0 ? up : cur)[j + dx]; };
  };
  const auto error = [&]<Edge At>(int32_t j) {
    return prediction_error<M, At>(VAL_Range, offset, cur[j], near_of(j));
  };
  if constexpr (M == Measure::samples) {  // no neighbours, no edges
    for (int32_t j = 0; j < n; ++j) emit(j, error.template operator()<Edge::inner>(j));
  } else if (up == nullptr) {
    emit(0, error.template operator()<Edge::corner>(0));
    for (int32_t j = 1; j < n; ++j) emit(j, error.template operator()<Edge::top>(j));
  } else {
    emit(0, error.template operator()<Edge::left>(0));
    for (int32_t j = 1; j < n; ++j) emit(j, error.template operator()<Edge::inner>(j));
  }
}

}  // namespace lumasift
