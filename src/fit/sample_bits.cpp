// The sample sets of a fit and the prices of components (sample_bits.h).
#include "fit/sample_bits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "estimate/entropy.h"
#include "estimate/prediction_rule.h"
#include "fit/lift_rows.h"

namespace lumasift {

namespace {

// Copies pixels of an image, either whole or as spread tiles, and prices transformed components by
// building a histogram of values or prediction errors and taking its entropy. Whole-image pricing
// works in blocks of rows: a block is copied, lifted for one member after another, and counted
// into histograms owned by the part that handles it. After the parallel parts finish, their
// histograms are added and turned into bits. A layout with tile_rows 0 means one image, and the
// counting code branches on that.
constexpr int32_t kTileRows = 8;    // counted rows of a tile
constexpr int32_t kTileCols = 64;   // counted columns of a tile
constexpr int32_t kBlockRows = 16;  // rows transformed at a time by whole_image_bits
constexpr size_t kBatchCountBytes = size_t{16} << 20;  // the most counts whole_image_bits keeps at once

// n evenly spread starts of a run of `size` in `total`.
int32_t spread(int32_t i, int32_t n, int32_t total, int32_t size) {
  // A single run is centred; this also keeps the division by n - 1 below away from zero.
  if (n <= 1) return (total - size) / 2;
  // The first start is 0 and the last is total - size. With total 100, size 9 and n 3, the starts
  // are 0, 45 and 91. The product is formed in 64 bits so that it cannot overflow before the
  // division.
  return static_cast<int32_t>(static_cast<int64_t>(total - size) * i / (n - 1));
}

// Turns the runtime measure into a template argument once, outside the row loops, so that the
// counting code is instantiated per measure and does not branch on it for a sample.
template <typename Fn>
decltype(auto) with_measure(Measure measure, Fn&& fn) {
  switch (measure) {
    case Measure::samples:
      return fn.template operator()<Measure::samples>();
    case Measure::avg_errors:
      return fn.template operator()<Measure::avg_errors>();
    default:
      break;
  }
  LS_ASSERT(measure == Measure::med_errors);
  return fn.template operator()<Measure::med_errors>();
}

}  // namespace

int64_t SampleLayout::counted() const noexcept {
  if (tile_rows == 0) return static_cast<int64_t>(rows) * cols;
  // A tile loses its context row and column: one of 9 x 65 samples counts 8 * 64 = 512.
  return static_cast<int64_t>(rows / tile_rows) * (tile_rows - 1) * (cols - 1);
}

SampleSet whole_image_set(const Plane& r, const Plane& g, const Plane& b) {
  SampleSet set;
  set.layout = {r.rows(), r.cols(), 0};
  const Plane* planes[3] = {&r, &g, &b};
  for (int c = 0; c < 3; ++c) set.channels[c].assign(planes[c]->data(), planes[c]->data() + planes[c]->size());
  return set;
}

SampleSet tile_set(const Plane& r, const Plane& g, const Plane& b, int64_t pixels) {
  const int32_t height = r.rows();
  const int32_t width = r.cols();
  const int32_t tile_h = kTileRows + 1;
  const int32_t tile_w = kTileCols + 1;
  LS_ASSERT(height >= tile_h && width >= tile_w);
  // Rounded up, and at least one tile: 100000 pixels ask for 196 tiles of 512 counted samples.
  const int64_t tiles = std::max<int64_t>(1, (pixels + kTileRows * kTileCols - 1) / (kTileRows * kTileCols));
  const int32_t fit_x = width / tile_w;
  const int32_t fit_y = height / tile_h;
  // A grid of about the image's proportions.
  int32_t nx = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(tiles) * width / height)));
  // Capping at fit_x keeps tiles side by side from overlapping; the cap on ny does the same
  // vertically.
  nx = std::clamp(nx, 1, fit_x);
  int32_t ny = static_cast<int32_t>(std::min<int64_t>((tiles + nx - 1) / nx, fit_y));
  // Recomputed because ny was rounded up or capped by the height. For 196 tiles on 3000 x 2000
  // pixels, nx starts at 17, ny becomes 12 and nx stays 17, giving 204 tiles, so the set can hold
  // somewhat more than was asked.
  nx = static_cast<int32_t>(std::min<int64_t>((tiles + ny - 1) / ny, fit_x));
  SampleSet set;
  set.layout = {nx * ny * tile_h, tile_w, tile_h};
  const Plane* planes[3] = {&r, &g, &b};
  for (int c = 0; c < 3; ++c) {
    set.channels[c].resize(set.layout.size());
    int32_t* out = set.channels[c].data();
    for (int32_t ty = 0; ty < ny; ++ty) {
      const int32_t y0 = spread(ty, ny, height, tile_h);
      for (int32_t tx = 0; tx < nx; ++tx) {
        const int32_t x0 = spread(tx, nx, width, tile_w);
        for (int32_t i = 0; i < tile_h; ++i) {
          // Tiles are stored one below another, so the sample above within a tile is exactly
          // tile_w back, which count() relies on.
          std::memcpy(out, planes[c]->row(y0 + i) + x0, sizeof(int32_t) * tile_w);
          out += tile_w;
        }
      }
    }
  }
  return set;
}

ValueCounts::ValueCounts(int32_t bit_depth)
    : counts_(size_t{1} << (bit_depth + 2), 0),
      half_(int32_t{1} << (bit_depth + 1)),
      val_range_(int32_t{1} << (bit_depth + 2)) {}

void ValueCounts::clear() noexcept {
  std::fill(counts_.begin(), counts_.end(), 0);
  total_ = 0;
}

// Counts one row from column `from` on; earlier columns still serve as context for the
// predictions.
template <Measure M>
void ValueCounts::count_row(const int32_t* cur, const int32_t* up, int32_t cols, int32_t from, int32_t offset) {
  int32_t* counts = counts_.data();
  const auto size = static_cast<uint32_t>(counts_.size());
  const int32_t half = half_;
  prediction_errors_row<M>(val_range_, offset, cur, up, cols, [&](int32_t j, int32_t e) {
    if (j < from) return;
    // An error below -half wraps to a huge unsigned value, so one comparison rejects both ends. At
    // depth 8, half is 512 and -513 becomes 4294967295, beyond the 1024 counts.
    const auto index = static_cast<uint32_t>(e + half);
    if (index >= size) assertion_failed("error within the counts of an admitted description", __FILE__, __LINE__);
    ++counts[index];
  });
  total_ += cols - from;
}

void ValueCounts::count(Measure measure, const int32_t* values, const SampleLayout& layout, int32_t offset) {
  if (layout.tile_rows == 0) {
    count_image_rows(measure, values, layout.cols, 0, layout.rows, offset);
    return;
  }
  with_measure(measure, [&]<Measure M>() {
    for (int32_t top = 0; top < layout.rows; top += layout.tile_rows) {
      // Starts at the tile's second row: the first is read as the row above, and rows of
      // neighbouring tiles are never used as context for one another.
      for (int32_t i = top + 1; i < top + layout.tile_rows; ++i) {
        const int32_t* cur = values + static_cast<size_t>(i) * layout.cols;
        count_row<M>(cur, cur - layout.cols, layout.cols, 1, offset);
      }
    }
  });
}

void ValueCounts::count_image_rows(Measure measure, const int32_t* rows, int32_t cols, int32_t first, int32_t last,
                                   int32_t offset) {
  with_measure(measure, [&]<Measure M>() {
    for (int32_t i = first; i < last; ++i) {
      const int32_t* cur = rows + static_cast<ptrdiff_t>(i - first) * cols;
      // Image row 0 has no row above. For a later block, i == first reads the row before `rows`,
      // so the caller must have it in memory, already transformed.
      count_row<M>(cur, i > 0 ? cur - cols : nullptr, cols, 0, offset);
    }
  });
}

void ValueCounts::add(const ValueCounts& other) noexcept {
  // Both histograms must have been made for the same bit depth, as the loop runs over this one's
  // size.
  for (size_t k = 0; k < counts_.size(); ++k) counts_[k] += other.counts_[k];
  total_ += other.total_;
}

double ValueCounts::bits() const {
  return h0_bits_from_counts(counts_.data(), counts_.size(), static_cast<double>(total_));
}

std::vector<std::array<double, 3>> whole_image_bits(const std::vector<ColorTransform>& ts, Measure measure,
                                                    const Plane& r, const Plane& g, const Plane& b, int32_t bit_depth,
                                                    RunContext& context) {
  const int32_t height = r.rows();
  const int32_t width = r.cols();
  const Plane* planes[3] = {&r, &g, &b};
  const int32_t blocks = (height + kBlockRows - 1) / kBlockRows;
  const int parts = std::max(1, std::min(pool_of(context).free_threads(), blocks));
  // Members priced in one pass over the image, so that each block of rows
  // is read from memory once for all of them: as many as their counts allow
  // within kBatchCountBytes (one at a time for deep inputs).
  const size_t count_bytes = 3 * parts * ValueCounts(bit_depth).bytes();
  // At depth 8 with 8 parts the counts take 98304 bytes a member, so 170 members share a pass. At
  // depth 16 they take 24 MiB, the division gives 0, and the maximum raises it to 1.
  const size_t batch = std::max<size_t>(1, kBatchCountBytes / count_bytes);
  std::vector<std::array<double, 3>> bits(ts.size());
  for (size_t first_member = 0; first_member < ts.size(); first_member += batch) {
    const size_t members = std::min(batch, ts.size() - first_member);
    const ColorTransform* batch_ts = ts.data() + first_member;
    // Indexed by part, member and component. A part writes just its own histograms, so counting
    // needs no lock.
    std::vector<std::vector<std::array<ValueCounts, 3>>> counts(static_cast<size_t>(parts));
    for (auto& part_counts : counts) {
      part_counts.reserve(members);
      for (size_t m = 0; m < members; ++m) {
        part_counts.push_back({ValueCounts(bit_depth), ValueCounts(bit_depth), ValueCounts(bit_depth)});
      }
    }
    run_parts(context, parts, [&](int part) {
      long begin = 0;
      long end = 0;
      TaskPool::part_range(blocks, part, parts, begin, end);
      const size_t block_size = static_cast<size_t>(kBlockRows + 1) * width;
      UninitVector<int32_t> source(3 * block_size);
      // Lifting works in place, so members are lifted in this copy while `source` keeps the input
      // samples for the next member.
      UninitVector<int32_t> buffer(3 * block_size);
      for (long block = begin; block < end; ++block) {
        const auto i0 = static_cast<int32_t>(block * kBlockRows);
        const int32_t i1 = std::min(height, i0 + kBlockRows);
        const int32_t first = i0 > 0 ? i0 - 1 : 0;  // with the row above, the predictions' context
        const size_t n = static_cast<size_t>(i1 - first) * width;
        for (int c = 0; c < 3; ++c) {
          std::memcpy(source.data() + c * block_size, planes[c]->row(first), n * sizeof(int32_t));
        }
        for (size_t m = 0; m < members; ++m) {
          const ColorTransform& t = batch_ts[m];
          int32_t* x[3];
          for (int c = 0; c < 3; ++c) {
            x[c] = buffer.data() + c * block_size;
            std::memcpy(x[c], source.data() + c * block_size, n * sizeof(int32_t));
          }
          // The context row is lifted too, since predictions are made from transformed values; its
          // samples are counted by the block above.
          lift_forward(t, x[0], x[1], x[2], n);
          for (int c = 0; c < 3; ++c) {
            counts[static_cast<size_t>(part)][m][c].count_image_rows(
                measure, x[c] + static_cast<size_t>(i0 - first) * width, width, i0, i1, t.expansion[c] << bit_depth);
          }
        }
      }
    });
    for (size_t m = 0; m < members; ++m) {
      for (int c = 0; c < 3; ++c) {
        // Histograms are merged before the entropy is taken, because entropies of separate parts
        // do not add up to that of the whole. The sums are integers, so the split into parts does
        // not change the result.
        for (int p = 1; p < parts; ++p) counts[0][m][c].add(counts[static_cast<size_t>(p)][m][c]);
        bits[first_member + m][c] = counts[0][m][c].bits();
      }
    }
  }
  return bits;
}

std::array<double, 3> whole_image_bits(const ColorTransform& t, Measure measure, const Plane& r, const Plane& g,
                                       const Plane& b, int32_t bit_depth, RunContext& context) {
  // One description in gives one price out, so front() has an element to return.
  return whole_image_bits(std::vector<ColorTransform>{t}, measure, r, g, b, bit_depth, context).front();
}

}  // namespace lumasift
