// Which pixels the fast engine's planes hold. Over the whole image a plane
// is one tile of the image's size. In the subset modes only the selected
// positions are estimated, so a plane holds small tiles around them, stored
// densely one after another: each tile covers what the estimates at its
// positions read (a prediction reads the row above and the column to the
// left), grown at every step by what the later steps' 3 x 3 filters read of
// it. Every layout of a search has the same tiles in the same order, tile k
// of each around the same positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "estimate/select_pixels.h"
#include "search/engine_structure.h"

namespace lumasift::engine {

struct Tile {
  int32_t top, left, rows, cols;
  size_t offset;  // of its first sample in the plane
};

struct Layout {
  std::vector<Tile> tiles;
  size_t total = 0;  // samples of all tiles
};

// The layouts of one search: one for the input planes, and step[s] for the
// output of step s and the filtered planes that step s reads; the selected
// positions grouped by tile (those of tile k are est_pos[est_begin[k]] up to
// est_pos[est_begin[k + 1]]; both empty over the whole image).
struct Layouts {  // NOLINT(bugprone-reserved-identifier): clang-tidy 14 names its implicit array copy so
  Layout input;
  Layout step[3];
  std::vector<size_t> est_begin;
  std::vector<PixelPos> est_pos;
};

[[nodiscard]] Layouts whole_image_layouts(int32_t height, int32_t width);

// Tiles around groups of per_tile consecutive positions (one pixel, or one
// field of the subset grid); with_neighbours when the estimate is of
// prediction errors.
[[nodiscard]] Layouts subset_layouts(const Structure& st, const std::vector<PixelPos>& positions, size_t per_tile,
                                     bool with_neighbours, int32_t height, int32_t width);

// Row i (an image row) of tile t of a plane stored from `base`.
template <typename T>
[[nodiscard]] T* tile_row(T* base, const Tile& t, int32_t i) {
  return base + t.offset + static_cast<size_t>(i - t.top) * static_cast<size_t>(t.cols);
}

}  // namespace lumasift::engine
