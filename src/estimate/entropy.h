// Zero-order entropy of a block of values, and the AVG and MED prediction
// errors of a component. Bit estimates are totals for the values counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/plane.h"
#include "estimate/prediction_rule.h"

namespace lumasift {

// log2(e), the factor that turns natural logarithms into bits.
inline constexpr double kLog2E = 1.4426950408889634;

// N * H0 in bits for a histogram of `n` counters whose counts sum to N.
// Counters are visited in index order and each non-empty one subtracts
// c * ln(c / N) * log2(e) from the running sum, in exactly that rounding
// order, so every caller that counts the same values gets the same double.
[[nodiscard]] double h0_bits_from_counts(const int32_t* counts, size_t n, double total);

// Bits of the top-left rows x cols samples of plane at their zero-order
// entropy. Every sample must lie in [-half_range, half_range).
[[nodiscard]] double compute_H0_bits(int32_t half_range, int32_t rows, int32_t cols, const Plane& plane);

// dst = src - prediction, with the prediction from the upper (N) and left (W)
// neighbours: 0 at (0,0), W along row 0, N along column 0, elsewhere
// avg_prediction: floor((N + W) / 2).
void compute_AVG_pred_errors(int32_t VAL_Range, int32_t rows, int32_t cols, const Plane& src, Plane& dst);

// The same with the median edge detector inside the image (med_prediction):
// min(N,W) if NW >= max(N,W); max(N,W) if NW <= min(N,W); else N + W - NW.
void compute_MED_pred_errors(int32_t VAL_Range, int32_t rows, int32_t cols, const Plane& src, Plane& dst);

}  // namespace lumasift
