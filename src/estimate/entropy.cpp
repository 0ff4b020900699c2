// Zero-order entropy of a block of values and the AVG and MED prediction
// errors of a component (entropy.h).
#include "estimate/entropy.h"

#include <cmath>
#include <vector>

#include "core/diagnostics.h"

namespace lumasift {

double h0_bits_from_counts(const int32_t* counts, size_t n, double total) {
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const int32_t c = counts[k];
    // Empty counters are skipped because 0 * log(0) is NaN. Counts {1, 3} with total 4 give 1 * 2
    // + 3 * 0.415, about 3.245 bits.
    if (c > 0) sum -= c * std::log(c / total) * kLog2E;
  }
  return sum;
}

double compute_H0_bits(int32_t half_range, int32_t rows, int32_t cols, const Plane& plane) {
  LS_ASSERT(half_range > 0);
  const size_t size = 2 * static_cast<size_t>(half_range);
  std::vector<int32_t> counts(size, 0);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* row = plane.row(i);
    for (int32_t j = 0; j < cols; ++j) {
      // The sum is formed in 64 bits so it cannot overflow, and a negative one wraps to a huge
      // size_t, so the single test below catches both ends. With half_range 4, -4 maps to 0, 3 to
      // 7, and -5 fails.
      const size_t index = static_cast<size_t>(static_cast<int64_t>(row[j]) + half_range);
      if (index >= size) assertion_failed("value within [-half_range, half_range)", __FILE__, __LINE__);
      ++counts[index];
    }
  }
  return h0_bits_from_counts(counts.data(), size, static_cast<double>(rows) * cols);
}

namespace {

// The errors of predictor M over the plane.
template <Measure M>
void pred_errors(int32_t VAL_Range, int32_t rows, int32_t cols, const Plane& src, Plane& dst) {
  // The predictions read src alone, never the errors already written.
  LS_ASSERT(&src != &dst);
  LS_ASSERT(dst.rows() >= rows && dst.cols() >= cols);
  // Predictions come from samples strictly inside +-VAL_Range, so they are
  // too; checked once per pass over the extremes the predictors returned.
  int32_t lo = 0;
  int32_t hi = 0;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* cur = src.row(i);
    int32_t* out = dst.row(i);
    prediction_errors_row<M>(VAL_Range, 0, cur, i > 0 ? src.row(i - 1) : nullptr, cols, [&](int32_t j, int32_t e) {
      // The row pass hands over only the error, so the prediction is recovered from error = sample
      // - prediction.
      const int32_t pred = cur[j] - e;
      lo = min32(lo, pred);
      hi = max32(hi, pred);
      out[j] = e;
    });
  }
  if (!((lo > -VAL_Range) && (hi < VAL_Range))) {
    assertion_failed("(pred > -VAL_Range) && (pred<VAL_Range)", __FILE__, __LINE__);
  }
}

}  // namespace

// Halves round down for negative sums too: N = -3, W = 0 and VAL_Range 16 give (29 >> 1) - 16 =
// -2.
void compute_AVG_pred_errors(int32_t VAL_Range, int32_t rows, int32_t cols, const Plane& src, Plane& dst) {
  pred_errors<Measure::avg_errors>(VAL_Range, rows, cols, src, dst);
}

// With N = 10, W = 4 and NW = 12 the prediction is the median of 10, 4 and 2, which is 4.
void compute_MED_pred_errors(int32_t VAL_Range, int32_t rows, int32_t cols, const Plane& src, Plane& dst) {
  pred_errors<Measure::med_errors>(VAL_Range, rows, cols, src, dst);
}

}  // namespace lumasift
