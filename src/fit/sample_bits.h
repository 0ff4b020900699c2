// The pixels a fit prices members on and the price of a component: the
// zero-order entropy of its samples or of their AVG or MED prediction
// errors, counted with the estimators' own predictions (prediction_rule.h)
// and summed as they sum (h0_bits_from_counts). Over the whole image the
// price is the estimate a run makes on all pixels, to the last bit of the
// double; over tiles it is the same measure on a spread subset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "lumasift/context.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"

namespace lumasift {

// How a set's samples lie: one image (rows x cols, every sample counted,
// with the estimators' rules at the edges), or tiles of tile_rows x cols
// samples stacked in rows, whose first row and column are context only.
struct SampleLayout {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t tile_rows = 0;  // 0: one image

  [[nodiscard]] size_t size() const noexcept { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }
  // The samples counted.
  [[nodiscard]] int64_t counted() const noexcept;
};

// The three input channels of a layout, each a contiguous row-major run.
struct SampleSet {
  SampleLayout layout;
  std::array<UninitVector<int32_t>, 3> channels;
};

// The whole image as one set.
[[nodiscard]] SampleSet whole_image_set(const Plane& r, const Plane& g, const Plane& b);

// About `pixels` counted samples in tiles of 8 x 64 (with their context)
// spread evenly over the image, which must be larger than that; the same
// tiles for every image of one size.
[[nodiscard]] SampleSet tile_set(const Plane& r, const Plane& g, const Plane& b, int64_t pixels);

// The counts of one component's values or errors at one input depth: a
// histogram over -2^(depth + 1) to 2^(depth + 1) - 1, which holds every
// error of an admitted description's component.
class ValueCounts {
 public:
  explicit ValueCounts(int32_t bit_depth);
  void clear() noexcept;
  // Counts the values of one component (without its expansion offset,
  // `offset`) in a layout.
  void count(Measure measure, const int32_t* values, const SampleLayout& layout, int32_t offset);
  // Counts rows [first, last) of an image of `cols` columns whose row i is
  // rows[(i - first) * cols], the row above `first` before it where first > 0.
  void count_image_rows(Measure measure, const int32_t* rows, int32_t cols, int32_t first, int32_t last,
                        int32_t offset);
  void add(const ValueCounts& other) noexcept;
  // The bits of the values counted at their zero-order entropy.
  [[nodiscard]] double bits() const;
  // The memory its counts take.
  [[nodiscard]] size_t bytes() const noexcept { return counts_.size() * sizeof(int32_t); }

 private:
  template <Measure M>
  void count_row(const int32_t* cur, const int32_t* up, int32_t cols, int32_t from, int32_t offset);

  std::vector<int32_t> counts_;
  int32_t half_ = 0;
  int32_t val_range_ = 0;
  int64_t total_ = 0;
};

// The estimate of each component of description t (its expansion bits
// derived) over the whole image, as a run with the estimate on all pixels
// gives it, in row parts on the context's threads.
[[nodiscard]] std::array<double, 3> whole_image_bits(const ColorTransform& t, Measure measure, const Plane& r,
                                                     const Plane& g, const Plane& b, int32_t bit_depth,
                                                     RunContext& context);
// The same for each of `ts`, their prices counted in one pass over the
// image (a few passes where their counts would take much memory).
[[nodiscard]] std::vector<std::array<double, 3>> whole_image_bits(const std::vector<ColorTransform>& ts,
                                                                  Measure measure, const Plane& r, const Plane& g,
                                                                  const Plane& b, int32_t bit_depth,
                                                                  RunContext& context);

// The total of three component estimates, added as a run adds them.
[[nodiscard]] inline double total_bits(const std::array<double, 3>& bits) noexcept {
  return (bits[0] + bits[1]) + bits[2];
}

}  // namespace lumasift
