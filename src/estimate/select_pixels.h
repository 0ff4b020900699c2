// Drawing a fixed subset of pixels from a plane: per cell of a grid, either
// distinct pseudo-random pixels (SELECT_MODE 0) or one rectangular field at
// a pseudo-random place (SELECT_MODE 1). The generator is reseeded on every
// call, so the same image size and mode always give the same positions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/plane.h"

namespace lumasift {

inline constexpr int32_t kRandMax = 32767;

// The process's 15-bit pseudo-random source: a 32-bit linear congruential
// generator (state * 214013 + 2531011), returning bits 16..30 of the state,
// so the sequence is the same on every platform.
void rand_seed(uint32_t seed) noexcept;
[[nodiscard]] int32_t rand_next() noexcept;

// A pseudo-random integer in [start, stop): start + r * (stop - start) / 32768.
[[nodiscard]] int32_t rand_range(int32_t start, int32_t stop);

struct PixelPos {
  int32_t row;
  int32_t col;
};

// The positions select_pixels draws for this grid on an image of
// height x width, in the order their values are gathered. Ends the run
// with select_pixels' messages on bad arguments.
[[nodiscard]] std::vector<PixelPos> select_positions(int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols,
                                                     int32_t p_height, int32_t p_width, int32_t height,
                                                     int32_t width);

// Gathers the selected values into the top-left (num_rows * p_height) x
// (num_cols * p_width) block of plane, row-major in gathering order. In
// SELECT_MODE 0 every drawn pixel is overwritten with the marker
// -half_range - 1 before the block is filled.
void select_pixels(int32_t half_range, int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols, int32_t p_height,
                   int32_t p_width, int32_t height, int32_t width, Plane& plane);

}  // namespace lumasift
