// Drawing a fixed subset of pixels from a plane: per cell of a grid, either
// distinct pseudo-random pixels (SELECT_MODE 0) or one rectangular field at
// a pseudo-random place (SELECT_MODE 1). Every call draws from a generator
// of its own, seeded alike, so the same image size and mode always give the
// same positions, whatever other calls run at the same time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "core/progress.h"

namespace lumasift {

inline constexpr int32_t kRandMax = 32767;

// A 15-bit pseudo-random source: a 32-bit linear congruential generator
// (state * 214013 + 2531011) returning bits 16..30 of the state, so the
// sequence is the same on every platform. Each selection owns one.
class RandomSource {
 public:
  explicit RandomSource(uint32_t seed) noexcept : state_(seed) {}
  [[nodiscard]] int32_t next() noexcept {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
  }
  // A pseudo-random integer in [start, stop): start + r * (stop - start) / 32768.
  [[nodiscard]] int32_t range(int32_t start, int32_t stop);

 private:
  uint32_t state_;
};

struct PixelPos {
  int32_t row;
  int32_t col;
};

// The positions select_pixels draws for this grid on an image of
// height x width, in the order their values are gathered. Ends the run
// with select_pixels' messages on bad arguments; its warning of delays
// goes to `progress` (nowhere without one).
[[nodiscard]] std::vector<PixelPos> select_positions(int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols,
                                                     int32_t p_height, int32_t p_width, int32_t height, int32_t width,
                                                     Progress* progress = nullptr);

// Gathers the selected values into the top-left (num_rows * p_height) x
// (num_cols * p_width) block of plane, row-major in gathering order. In
// SELECT_MODE 0 every drawn pixel is overwritten with the marker
// -half_range - 1 before the block is filled.
void select_pixels(int32_t half_range, int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols, int32_t p_height,
                   int32_t p_width, int32_t height, int32_t width, Plane& plane, Progress* progress = nullptr);

}  // namespace lumasift
