// Which pixels the fast engine's planes hold (tile_layout.h): the whole
// image, or the tiles around the subsets' positions that each step needs.
#include "search/tile_layout.h"

#include <algorithm>

namespace lumasift::engine {

namespace {

struct Box {
  int32_t top, left, bottom, right;  // inclusive
};

void add_tile(Layout& l, const Box& b) {
  l.tiles.push_back(Tile{b.top, b.left, b.bottom - b.top + 1, b.right - b.left + 1, 0});
}

// Sets every tile's offset, one after another.
void finish(Layout& l) {
  l.total = 0;
  for (Tile& t : l.tiles) {
    t.offset = l.total;
    l.total += static_cast<size_t>(t.rows) * static_cast<size_t>(t.cols);
  }
}

}  // namespace

Layouts whole_image_layouts(int32_t height, int32_t width) {
  Layouts l;
  for (Layout* layout : {&l.input, &l.step[0], &l.step[1], &l.step[2]}) {
    layout->tiles = {Tile{0, 0, height, width, 0}};
    finish(*layout);
  }
  return l;
}

Layouts subset_layouts(const Structure& st, const std::vector<PixelPos>& positions, size_t per_tile,
                       bool with_neighbours, int32_t height, int32_t width) {
  Layouts l;
  // What the estimates of each group read.
  std::vector<Box> est;
  for (size_t b = 0; b < positions.size(); b += per_tile) {
    Box box{positions[b].row, positions[b].col, positions[b].row, positions[b].col};
    l.est_begin.push_back(l.est_pos.size());
    for (size_t q = b; q < b + per_tile; ++q) {
      const PixelPos& p = positions[q];
      box.top = std::min(box.top, p.row);
      box.left = std::min(box.left, p.col);
      box.bottom = std::max(box.bottom, p.row);
      box.right = std::max(box.right, p.col);
      l.est_pos.push_back(p);
    }
    if (with_neighbours) {
      box.top = std::max(0, box.top - 1);
      box.left = std::max(0, box.left - 1);
    }
    est.push_back(box);
  }
  l.est_begin.push_back(l.est_pos.size());
  // Grows b to cover the 3 x 3 filter windows around every pixel of d.
  auto cover_window = [height, width](Box& b, const Box& d) {
    b.top = std::min(b.top, std::max(0, d.top - 1));
    b.left = std::min(b.left, std::max(0, d.left - 1));
    b.bottom = std::max(b.bottom, std::min(height - 1, d.bottom + 1));
    b.right = std::max(b.right, std::min(width - 1, d.right + 1));
  };
  // Step s is computed wherever its own estimate reads and wherever a later
  // step's filters read its output.
  std::vector<Box> q[3];
  for (int s = 2; s >= 0; --s) {
    q[s] = est;
    for (int later = s + 1; later < 3; ++later) {
      if (!st.reads(later, st.r[s])) continue;
      for (size_t k = 0; k < est.size(); ++k) cover_window(q[s][k], q[later][k]);
    }
    for (const Box& b : q[s]) add_tile(l.step[s], b);
    finish(l.step[s]);
  }
  // The input is read wherever a step lifts and a filter's window around it.
  for (size_t k = 0; k < est.size(); ++k) {
    Box b = q[0][k];
    for (int s = 0; s < 3; ++s) cover_window(b, q[s][k]);
    add_tile(l.input, b);
  }
  finish(l.input);
  return l;
}

}  // namespace lumasift::engine
