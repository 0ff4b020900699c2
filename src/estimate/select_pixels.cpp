// Pixel selection (select_pixels.h): the grid's checks, its one drawing
// loop, and the gathering of the drawn values.
#include "estimate/select_pixels.h"

#include <cstdio>

#include "core/diagnostics.h"

namespace lumasift {

namespace {
constexpr uint32_t kSeed = 54321;

// Bounds of cell k of n over `extent` samples: [k * extent / n, (k + 1) * extent / n).
int32_t cell_edge(int32_t k, int32_t n, int32_t extent) {
  return static_cast<int32_t>(static_cast<int64_t>(k) * extent / n);
}

// Ends the run unless the grid can be drawn on a height x width image, and
// warns when SELECT_MODE 0 will need many redraws. Cells that could never be
// filled and cells wider or taller than RandomSource::range can span are refused here,
// before anything is drawn.
void check_arguments(int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols, int32_t p_height, int32_t p_width,
                     int32_t height, int32_t width, Progress* progress) {
  // An empty grid has no cells to cut the image into; empty fields select nothing.
  if (num_rows <= 0 || num_cols <= 0 || p_height <= 0 || p_width <= 0)
    fail(ErrorCode::internal, "In select_pixels() bad arguments");
  if (num_cols > width || num_rows > height) fail(ErrorCode::internal, "In select_pixels() bad arguments");
  if (SELECT_MODE != 0 && SELECT_MODE != 1) fail(ErrorCode::internal, "In select_pixels() bad SELECT_MODE");
  const int64_t per_cell = int64_t{p_height} * p_width;
  const int64_t total = per_cell * num_rows * num_cols;
  if (SELECT_MODE == 0) {
    if (total > int64_t{height} * width)
      fail(ErrorCode::internal, "In select_pixels() bad arguments for SELECT_MODE==1");
    if (int64_t{height} * width < 2 * total && progress != nullptr) {
      progress->line("In select_pixels() expect delays due to arguments for SELECT_MODE==1");
    }
  } else if (int64_t{num_cols} * p_width > width || int64_t{num_rows} * p_height > height) {
    fail(ErrorCode::internal, "In select_pixels() bad arguments for SELECT_MODE==1");
  }

  for (int32_t r = 0; r < num_rows; ++r) {
    const int32_t rows_in_cell = cell_edge(r + 1, num_rows, height) - cell_edge(r, num_rows, height);
    for (int32_t c = 0; c < num_cols; ++c) {
      const int32_t cols_in_cell = cell_edge(c + 1, num_cols, width) - cell_edge(c, num_cols, width);
      if (SELECT_MODE == 0 && int64_t{rows_in_cell} * cols_in_cell < per_cell) {
        fail(ErrorCode::internal, "In select_pixels() bad arguments for SELECT_MODE==1");
      }
      // Positions RandomSource::range chooses among along each axis.
      const int32_t span_x = SELECT_MODE == 0 ? cols_in_cell : cols_in_cell + 1 - p_width;
      const int32_t span_y = SELECT_MODE == 0 ? rows_in_cell : rows_in_cell + 1 - p_height;
      if (span_x >= kRandMax || span_y >= kRandMax) {
        fail(ErrorCode::internal, "In select_pixels() cell too large for the random source");
      }
    }
  }
}

// The one drawing loop behind select_pixels and select_positions, on
// arguments check_arguments accepted. Cells are visited row by row; in
// SELECT_MODE 1 `take` receives each field's pixels row by row, in
// SELECT_MODE 0 each drawn pixel, and answers false for a pixel already
// taken, which is then drawn again.
template <typename Take>
void draw_cells(int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols, int32_t p_height, int32_t p_width,
                int32_t height, int32_t width, Take&& take) {
  const int64_t per_cell = int64_t{p_height} * p_width;
  RandomSource random(kSeed);
  for (int32_t r = 0; r < num_rows; ++r) {
    const int32_t row_lo = cell_edge(r, num_rows, height);
    const int32_t row_hi = cell_edge(r + 1, num_rows, height);
    for (int32_t c = 0; c < num_cols; ++c) {
      const int32_t col_lo = cell_edge(c, num_cols, width);
      const int32_t col_hi = cell_edge(c + 1, num_cols, width);
      if (SELECT_MODE == 1) {
        const int32_t x0 = random.range(col_lo, col_hi + 1 - p_width);
        const int32_t y0 = random.range(row_lo, row_hi + 1 - p_height);
        for (int32_t y = y0; y < y0 + p_height; ++y) {
          for (int32_t x = x0; x < x0 + p_width; ++x) (void)take(y, x);
        }
        continue;
      }
      // Every position of a cell is reachable, but a cell asked for nearly
      // all of its pixels may need very many draws: bound them so that no
      // argument can make the selection run for ever.
      const int64_t cell_pixels = int64_t{row_hi - row_lo} * (col_hi - col_lo);
      const int64_t max_draws = 256 * cell_pixels + (int64_t{1} << 20);
      int64_t draws = 0;
      for (int64_t got = 0; got < per_cell;) {
        if (++draws > max_draws) fail(ErrorCode::internal, "In select_pixels() bad arguments for SELECT_MODE==1");
        const int32_t x = random.range(col_lo, col_hi);
        const int32_t y = random.range(row_lo, row_hi);
        if (take(y, x)) ++got;
      }
    }
  }
}

}  // namespace

int32_t RandomSource::range(int32_t start, int32_t stop) {
  if (!(stop > start)) assertion_failed("stop > start", __FILE__, __LINE__);
  if (!(int64_t{stop} - start < kRandMax)) assertion_failed("stop - start < RAND_MAX", __FILE__, __LINE__);
  return start + (next() * (stop - start)) / (kRandMax + 1);
}

std::vector<PixelPos> select_positions(int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols, int32_t p_height,
                                       int32_t p_width, int32_t height, int32_t width, Progress* progress) {
  check_arguments(SELECT_MODE, num_rows, num_cols, p_height, p_width, height, width, progress);
  const size_t total = static_cast<size_t>(num_rows) * static_cast<size_t>(num_cols) *
                       static_cast<size_t>(p_height) * static_cast<size_t>(p_width);
  std::vector<PixelPos> positions;
  positions.reserve(total);
  std::vector<bool> taken;
  if (SELECT_MODE == 0) taken.assign(static_cast<size_t>(height) * static_cast<size_t>(width), false);
  draw_cells(SELECT_MODE, num_rows, num_cols, p_height, p_width, height, width, [&](int32_t y, int32_t x) {
    if (SELECT_MODE == 0) {
      const size_t k = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      if (taken[k]) return false;
      taken[k] = true;
    }
    positions.push_back({y, x});
    return true;
  });
  LS_ASSERT(positions.size() == total);
  return positions;
}

void select_pixels(int32_t half_range, int32_t SELECT_MODE, int32_t num_rows, int32_t num_cols, int32_t p_height,
                   int32_t p_width, int32_t height, int32_t width, Plane& plane, Progress* progress) {
  LS_ASSERT(half_range > 0);
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width);
  check_arguments(SELECT_MODE, num_rows, num_cols, p_height, p_width, height, width, progress);
  // The gathered block must fit the image (SELECT_MODE 0 alone does not ensure it).
  if (int64_t{num_rows} * p_height > height || int64_t{num_cols} * p_width > width) {
    fail(ErrorCode::internal, "In select_pixels() bad arguments");
  }
  const int32_t block_rows = num_rows * p_height;
  const int32_t block_cols = num_cols * p_width;
  std::vector<int32_t> buffer(static_cast<size_t>(block_rows) * static_cast<size_t>(block_cols), 0);
  size_t ib = 0;
  // Taken pixels are marked in the plane itself with a value no sample or
  // prediction error can hold: every value lies in [-half_range, half_range).
  const int32_t marker = ~half_range;  // -half_range - 1
  draw_cells(SELECT_MODE, num_rows, num_cols, p_height, p_width, height, width, [&](int32_t y, int32_t x) {
    int32_t& v = plane.at(y, x);
    if (SELECT_MODE == 0) {
      if (v == marker) return false;
      buffer[ib++] = v;
      v = marker;
    } else {
      buffer[ib++] = v;
    }
    return true;
  });
  if (ib != buffer.size()) assertion_failed("ib == num_cols*p_width*num_rows*p_height", __FILE__, __LINE__);
  ib = 0;
  for (int32_t t = 0; t < block_rows; ++t) {
    int32_t* out = plane.row(t);
    for (int32_t u = 0; u < block_cols; ++u) out[u] = buffer[ib++];
  }
}

}  // namespace lumasift
