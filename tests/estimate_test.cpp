// Zero-order entropy, the AVG and MED prediction errors, pixel selection and
// the entropy modes of the estimator.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "estimate/entropy.h"
#include "estimate/estimator.h"
#include "estimate/select_pixels.h"
#include "lumasift/plan.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

// A 1-row plane holding value first + k counts[k] times.
Plane histogram_plane(int32_t first, const std::vector<int32_t>& counts) {
  // The plane is one sorted row as long as the sum of the counts: the "rounding order" case below
  // has counts adding up to 161 and gives a 1 x 161 plane with values -3 to 3. A zero count simply
  // leaves its value out.
  std::vector<int32_t> values;
  for (size_t k = 0; k < counts.size(); ++k) values.insert(values.end(), counts[k], first + static_cast<int32_t>(k));
  Plane p(1, static_cast<int32_t>(values.size()));
  for (size_t j = 0; j < values.size(); ++j) p.at(0, static_cast<int32_t>(j)) = values[j];
  return p;
}

// The values of `plane` at `positions`, 100 to a row, as the selection lays them out.
Plane gather(const Plane& plane, const std::vector<PixelPos>& positions) {
  // The row count is truncated, so the number of positions must be a multiple of 100, or the last
  // ones would be written past the plane. Position 250 lands at row 2, column 50.
  Plane out(static_cast<int32_t>(positions.size() / 100), 100);
  for (size_t k = 0; k < positions.size(); ++k) {
    out.at(static_cast<int32_t>(k / 100), static_cast<int32_t>(k % 100)) = plane.at(positions[k].row, positions[k].col);
  }
  return out;
}

// A plane whose every sample is its own row-major index: after a selection
// the block shows which pixels were taken.
Plane index_plane(int32_t rows, int32_t cols) {
  // Dividing a sample by cols gives back its row, and the remainder its column. The largest value
  // is rows * cols - 1, so a half range of rows * cols is wide enough for this plane.
  Plane p(rows, cols);
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) p.at(i, j) = i * cols + j;
  }
  return p;
}

// ---------------------------------------------------------------- entropy

TEST(ComputeH0Bits, ExactTotals) {
  struct Case {
    const char* name;
    Plane plane;
    double bits;
  };
  // A total is the sample count times the entropy per sample: four different values cost 4 * 2 = 8
  // bits. With a half range of 16 the histogram covers -16 to 15, so those two values fall into
  // its first and last counters.
  const Case cases[] = {
      {"two values twice each", make_plane({{0, 0}, {1, 1}}), 4.0},
      {"four values once each", make_plane({{0, 1}, {2, 3}}), 8.0},
      {"negative and positive", make_plane({{-5, 5}}), 2.0},
      {"single sample", make_plane({{7}}), 0.0},
      {"constant plane", Plane(9, 13, -3), 0.0},
      {"lowest and highest counters", make_plane({{-16, 15}}), 2.0},
      // Counters subtracted in index order: summing from the top, or
      // scaling the sum once, ends on a neighbouring double.
      {"rounding order", histogram_plane(-3, {1, 25, 44, 14, 28, 47, 2}), 0x1.74fddc07f04d3p+8},
  };
  for (const Case& c : cases) {
    // Compared for exact equality on purpose: a tolerance would hide a change in the order of
    // summation, which the last case is there to catch.
    EXPECT_EQ(compute_H0_bits(16, c.plane.rows(), c.plane.cols(), c.plane), c.bits) << c.name;
  }
}

// Four different values in the 2 x 2 block make 8 bits. Counting the whole plane would add five
// nines and give about 16.9.
TEST(ComputeH0Bits, CountsOnlyTheTopLeftBlock) {
  const Plane p = make_plane({{1, 2, 9}, {3, 4, 9}, {9, 9, 9}});
  EXPECT_EQ(compute_H0_bits(16, 2, 2, p), 8.0);
}

// The histogram is half open: -17 lies one below its lowest value and 16 one above its highest.
// Both checks match the text of a failed assert, so they need a build with assertions enabled.
TEST(ComputeH0BitsDeathTest, ValueOutsideTheHistogramIsAnInternalFault) {
  const Plane low = make_plane({{0, -17}});
  const Plane high = make_plane({{16, 0}});
  EXPECT_DEATH((void)compute_H0_bits(16, 1, 2, low), "Assertion");
  EXPECT_DEATH((void)compute_H0_bits(16, 1, 2, high), "Assertion");
}

// ---------------------------------------------------------------- predictors

using PredFn = void (*)(int32_t, int32_t, int32_t, const Plane&, Plane&);

// The prediction at (1, 1) of a 2 x 2 plane [[NW, N], [W, 0]].
int32_t predict(PredFn fn, int32_t n, int32_t w, int32_t nw) {
  // The sample to be predicted is 0, so its error is 0 minus the prediction, and negating the
  // error gives the prediction itself. Row 1, column 1 is the one place here with all three
  // neighbours.
  const Plane src = make_plane({{nw, n}, {w, 0}});
  Plane dst(2, 2);
  fn(128, 2, 2, src, dst);
  return -dst.at(1, 1);
}

TEST(PredictionErrors, InteriorPredictions) {
  struct Case {
    const char* name;
    PredFn fn;
    int32_t n, w, nw, expected;
  };
  // AVG ignores NW and takes the floor of the mean: -3 and -4 average to -3.5 and give -4, where
  // truncation would give -3. MED with N=5, W=3 gives the smaller, 3, once NW reaches 5, the
  // larger, 5, once NW is 3 or less, and N + W - NW between them, so NW=4 gives 4. The last rows
  // cover equal neighbours, where NW must not matter.
  const Case cases[] = {
      {"AVG", compute_AVG_pred_errors, 3, 4, 90, 3},
      {"AVG", compute_AVG_pred_errors, -3, -4, 0, -4},  // the mean rounds down
      {"AVG", compute_AVG_pred_errors, -127, -127, 0, -127},
      {"AVG", compute_AVG_pred_errors, 127, 126, 0, 126},
      {"MED", compute_MED_pred_errors, 5, 3, 6, 3},
      {"MED", compute_MED_pred_errors, 5, 3, 2, 5},
      {"MED", compute_MED_pred_errors, 5, 3, 4, 4},
      {"MED", compute_MED_pred_errors, 5, 3, 5, 3},
      {"MED", compute_MED_pred_errors, 5, 3, 3, 5},
      {"MED", compute_MED_pred_errors, 7, 7, -20, 7},
      {"MED", compute_MED_pred_errors, 7, 7, 7, 7},
      {"MED", compute_MED_pred_errors, 7, 7, 20, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(predict(c.fn, c.n, c.w, c.nw), c.expected) << c.name << " N=" << c.n << " W=" << c.w << " NW=" << c.nw;
  }
}

TEST(PredictionErrors, FirstRowAndColumn) {
  // On the border both predictors work alike: the first sample is predicted as 0, the rest of the
  // first row from the left neighbour and the rest of the first column from the one above.
  const Plane src = make_plane({{5, 9, -2}, {1, 0, 0}, {-7, 0, 0}});
  for (PredFn fn : {compute_AVG_pred_errors, compute_MED_pred_errors}) {
    // The fill of 1234 is none of the expected errors, so a border sample left unwritten shows up.
    Plane dst(3, 3, 1234);
    fn(16, 3, 3, src, dst);
    EXPECT_EQ(dst.at(0, 0), 5);
    EXPECT_EQ(dst.at(0, 1), 4);    // 9 - 5
    EXPECT_EQ(dst.at(0, 2), -11);  // -2 - 9
    EXPECT_EQ(dst.at(1, 0), -4);   // 1 - 5
    EXPECT_EQ(dst.at(2, 0), -8);   // -7 - 1
  }
}

TEST(PredictionErrors, ConstantPlaneLeavesOnlyTheFirstSample) {
  // Equal neighbours make both predictors return -9 exactly, so each later error is 0. The first
  // sample has no neighbour and keeps its full value.
  const Plane src(4, 5, -9);
  for (PredFn fn : {compute_AVG_pred_errors, compute_MED_pred_errors}) {
    Plane dst(6, 7, 55);  // larger than needed: only the 4 x 5 block is written
    fn(16, 4, 5, src, dst);
    for (int32_t i = 0; i < 6; ++i) {
      for (int32_t j = 0; j < 7; ++j) {
        const int32_t expected = (i == 0 && j == 0) ? -9 : (i < 4 && j < 5 ? 0 : 55);
        EXPECT_EQ(dst.at(i, j), expected) << i << "," << j;
      }
    }
  }
}

TEST(PredictionErrorsDeathTest, PredictionOutsideTheRangeIsAnInternalFault) {
  const Plane src = make_plane({{16, 0}});  // W = 16 predicts (0, 1)
  Plane dst(1, 2);
  // The pattern is part of the asserted condition as it is printed, so renaming VAL_Range or
  // rewording the condition in either predictor breaks this test.
  EXPECT_DEATH(compute_AVG_pred_errors(16, 1, 2, src, dst), "pred > -VAL_Range");
  EXPECT_DEATH(compute_MED_pred_errors(16, 1, 2, src, dst), "pred > -VAL_Range");
}

// ---------------------------------------------------------------- random source

TEST(RandomSource, SequenceAfterTheSeedIsPinned) {
  // These literals fix the generator's arithmetic, not just its repeatability: another formula, or
  // an extra draw in the constructor, shifts the sequence and fails here.
  RandomSource random(54321);
  const std::vector<int32_t> first = {13588, 11678, 29344, 30182, 6820, 28778};
  for (int32_t expected : first) EXPECT_EQ(random.next(), expected);
}

// range(start, stop) leaves stop out, so range(5, 6) can give only 5. The long loop uses a width
// of 32766 and draws about six times per possible value; as the seed is fixed, whether both ends
// turn up is the same on each run.
TEST(RandomSource, RangeBounds) {
  RandomSource random(54321);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(random.range(5, 6), 5);
  int32_t lo = 32766;
  int32_t hi = 0;
  for (int k = 0; k < 200000; ++k) {
    const int32_t v = random.range(0, 32766);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 32765);
  // A negative start must shift the result, not disturb the width: the one value of [-40, -39) is
  // -40.
  EXPECT_EQ(random.range(-40, -39), -40);
}

// RangeBounds accepts a width of 32766 and this test refuses 32767, which places the limit
// exactly. An empty range is refused as well, since it has no value to return.
TEST(RandomSourceDeathTest, RangePreconditions) {
  RandomSource random(54321);
  EXPECT_DEATH((void)random.range(0, 32767), "stop - start < RAND_MAX");
  EXPECT_DEATH((void)random.range(3, 3), "stop > start");
}

// ---------------------------------------------------------------- selection

TEST(SelectPixels, SamePositionsOnEveryCall) {
  for (int32_t mode : {0, 1}) {
    const std::vector<PixelPos> a = select_positions(mode, 10, 10, 10, 10, 230, 250);
    const std::vector<PixelPos> b = select_positions(mode, 10, 10, 10, 10, 230, 250);
    // 10 x 10 cells with 10 x 10 values each make 10,000 positions. The sizes are asserted before
    // the loop so that it cannot index past a shorter list.
    ASSERT_EQ(a.size(), 10000u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_TRUE(a[k].row == b[k].row && a[k].col == b[k].col) << "mode " << mode << " position " << k;
    }
    Plane p1 = noise_plane(230, 250, 255, 3);
    // select_pixels works in place, so the second plane has to be copied before the first call.
    // The comparison then covers the whole plane, including what is left outside the gathered
    // block.
    Plane p2 = p1;
    select_pixels(512, mode, 10, 10, 10, 10, 230, 250, p1);
    select_pixels(512, mode, 10, 10, 10, 10, 230, 250, p2);
    EXPECT_EQ(p1, p2) << "mode " << mode;
  }
}

// The block select_pixels gathers holds the values at select_positions, in order.
TEST(SelectPixels, GathersTheValuesAtTheSelectedPositions) {
  for (int32_t mode : {0, 1}) {
    Plane p = index_plane(205, 203);
    // The half range 205 * 203 = 41615 is just above the largest index, 41614, so each sample
    // stays within the range the function is told.
    select_pixels(205 * 203, mode, 10, 10, 10, 10, 205, 203, p);
    const std::vector<PixelPos> pos = select_positions(mode, 10, 10, 10, 10, 205, 203);
    for (size_t k = 0; k < pos.size(); ++k) {
      ASSERT_EQ(p.at(static_cast<int32_t>(k / 100), static_cast<int32_t>(k % 100)), pos[k].row * 203 + pos[k].col)
          << "mode " << mode << " value " << k;
    }
  }
}

TEST(SelectPixels, CellsOfA205By203Image) {
  // Edge k is k * 205 / 10 for rows and k * 203 / 10 for columns, rounded down: row edge 3 is 61
  // and column edge 4 is 81. Cells are therefore 20 or 21 pixels on a side, and together they
  // cover the image without gaps.
  const int32_t row_edges[] = {0, 20, 41, 61, 82, 102, 123, 143, 164, 184, 205};
  const int32_t col_edges[] = {0, 20, 40, 60, 81, 101, 121, 142, 162, 182, 203};
  for (int32_t mode : {0, 1}) {
    const std::vector<PixelPos> pos = select_positions(mode, 10, 10, 10, 10, 205, 203);
    ASSERT_EQ(pos.size(), 10000u);
    std::set<std::pair<int32_t, int32_t>> seen;
    for (size_t k = 0; k < pos.size(); ++k) {
      // Positions come cell by cell in row-major order, 100 to a cell. Value 1234 belongs to cell
      // 12, that is r = 1, c = 2, so its row must be in 20 to 40 and its column in 40 to 59.
      const size_t cell = k / 100;
      const size_t r = cell / 10;
      const size_t c = cell % 10;
      const PixelPos p = pos[k];
      ASSERT_TRUE(p.row >= row_edges[r] && p.row < row_edges[r + 1] && p.col >= col_edges[c] && p.col < col_edges[c + 1])
          << "mode " << mode << " value " << k << " at " << p.row << "," << p.col << " outside cell " << r << "," << c;
      // One set serves the whole image, so a pixel taken twice is caught within a cell as well as
      // across cells.
      EXPECT_TRUE(seen.insert({p.row, p.col}).second) << "mode " << mode << " repeats " << p.row << "," << p.col;
    }
    if (mode == 1) {
      // One 10 x 10 field per cell, row by row.
      for (size_t cell = 0; cell < 100; ++cell) {
        const PixelPos origin = pos[cell * 100];
        for (int32_t k = 0; k < 100; ++k) {
          // The first position of a cell is the field's top left corner; position 37 must lie 3
          // rows below it and 7 columns to its right.
          const PixelPos p = pos[cell * 100 + static_cast<size_t>(k)];
          ASSERT_TRUE(p.row == origin.row + k / 10 && p.col == origin.col + k % 10) << "cell " << cell;
        }
      }
    }
  }
}

TEST(SelectPixels, FieldsOfA200By200ImageStartAtOneOf11By11Places) {
  // Each cell is 20 x 20 here, so a 10 x 10 field can start 0 to 10 pixels from the cell's edge in
  // either direction.
  const std::vector<PixelPos> pos = select_positions(1, 10, 10, 10, 10, 200, 200);
  std::set<int32_t> offsets_y;
  std::set<int32_t> offsets_x;
  for (size_t cell = 0; cell < 100; ++cell) {
    const PixelPos origin = pos[cell * 100];
    const int32_t dy = origin.row - static_cast<int32_t>(cell / 10) * 20;
    const int32_t dx = origin.col - static_cast<int32_t>(cell % 10) * 20;
    EXPECT_TRUE(dy >= 0 && dy <= 10 && dx >= 0 && dx <= 10) << "cell " << cell << " field at " << dy << "," << dx;
    offsets_y.insert(dy);
    offsets_x.insert(dx);
  }
  // More than three different offsets is a deliberately loose bound: it rules out a fixed
  // placement without depending on the particular draws.
  EXPECT_GT(offsets_y.size(), 3u) << "fields should not all sit at one offset";
  EXPECT_GT(offsets_x.size(), 3u);
}

// Values at both ends of [-half_range, half_range) are selected like any
// other: neither may be taken for the marker.
TEST(SelectPixels, ExtremeValuesAreNotTheMarker) {
  const int32_t half_range = 512;
  Plane p(200, 200);
  for (int32_t i = 0; i < 200; ++i) {
    // The checkerboard alternates -512 and 511, the two ends of the allowed range. The marker is
    // -513, one below the lowest sample, which is why no sample can be mistaken for it.
    for (int32_t j = 0; j < 200; ++j) p.at(i, j) = (i + j) % 2 == 0 ? -half_range : half_range - 1;
  }
  // The expected block has to come from a copy, because select_pixels overwrites the plane it
  // reads.
  const Plane original = p;
  select_pixels(half_range, 0, 10, 10, 10, 10, 200, 200, p);
  const Plane expected = gather(original, select_positions(0, 10, 10, 10, 10, 200, 200));
  for (int32_t t = 0; t < 100; ++t) {
    for (int32_t u = 0; u < 100; ++u) ASSERT_EQ(p.at(t, u), expected.at(t, u)) << t << "," << u;
  }
  // Outside the block the drawn pixels carry the marker.
  int32_t markers = 0;
  // Only rows 100 to 199 are counted, as these lie wholly below the 100 x 100 block. Callers must
  // treat the rest of the plane as spoilt after a selection.
  for (int32_t i = 100; i < 200; ++i) {
    for (int32_t j = 0; j < 200; ++j) markers += p.at(i, j) == -half_range - 1;
  }
  EXPECT_GT(markers, 0);
}

TEST(SelectPixels, WarnsWhenFewerThanTwoPixelsPerValue) {
  testing::internal::CaptureStdout();
  // One cell of 5 pixels has to supply 3 values, less than two pixels for each, yet the request is
  // still carried out in full.
  const std::vector<PixelPos> pos = select_positions(0, 1, 1, 1, 3, 1, 5, &printing_progress());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "In select_pixels() expect delays due to arguments for SELECT_MODE==1");
  // Without a progress, nowhere.
  testing::internal::CaptureStdout();
  EXPECT_EQ(select_positions(0, 1, 1, 1, 3, 1, 5).size(), 3u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pos.size(), 3u);
  // Every pixel of a cell can be drawn.
  const std::vector<PixelPos> all = select_positions(0, 2, 2, 2, 3, 4, 6);
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const PixelPos& p : all) seen.insert({p.row, p.col});
  EXPECT_EQ(seen.size(), 24u);
}

TEST(SelectPixels, RefusedArguments) {
  struct Case {
    int32_t mode, num_rows, num_cols, p_height, p_width, height, width;
    const char* message;
  };
  // The grid must fit the image, and each cell must be able to supply its values: 99 x 100 has
  // 9,900 pixels for 10,000 values, and a width of 99 leaves some cells only 9 wide for a field of
  // 10. A side of 40000 in a single cell exceeds the widest range the random source accepts.
  const Case cases[] = {
      {0, 10, 11, 1, 1, 100, 10, "In select_pixels() bad arguments"},
      {1, 11, 10, 1, 1, 10, 100, "In select_pixels() bad arguments"},
      {0, 0, 10, 1, 1, 100, 100, "In select_pixels() bad arguments"},
      {1, 10, 10, 10, 0, 100, 100, "In select_pixels() bad arguments"},
      {2, 10, 10, 10, 10, 200, 200, "In select_pixels() bad SELECT_MODE"},
      {-1, 10, 10, 10, 10, 200, 200, "In select_pixels() bad SELECT_MODE"},
      {0, 10, 10, 10, 10, 99, 100, "In select_pixels() bad arguments for SELECT_MODE==1"},
      {1, 10, 10, 10, 10, 200, 99, "In select_pixels() bad arguments for SELECT_MODE==1"},
      {1, 10, 10, 10, 10, 99, 200, "In select_pixels() bad arguments for SELECT_MODE==1"},
      // Enough pixels in all, but the 1 x 1 corner cell cannot give 2.
      {0, 2, 2, 1, 2, 3, 3, "In select_pixels() bad arguments for SELECT_MODE==1"},
      {0, 1, 1, 1, 1, 1, 40000, "In select_pixels() cell too large for the random source"},
      {1, 1, 1, 1, 1, 40000, 1, "In select_pixels() cell too large for the random source"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatal_message([&] {
                (void)select_positions(c.mode, c.num_rows, c.num_cols, c.p_height, c.p_width, c.height, c.width);
              }),
              c.message)
        << "mode " << c.mode << " grid " << c.num_rows << "x" << c.num_cols << " of " << c.p_height << "x"
        << c.p_width << " on " << c.height << "x" << c.width;
  }
}

// SELECT_MODE 0 checks only the pixel count; a block taller than the image
// must still be refused rather than written past the plane.
TEST(SelectPixels, BlockLargerThanTheImageIsRefused) {
  Plane p(200, 200);
  // The 300 x 1 block needs only 300 of 40,000 pixels, so the count alone would let it through,
  // though the plane has just 200 rows to hold it.
  EXPECT_EQ(fatal_message([&] { select_pixels(512, 0, 1, 1, 300, 1, 200, 200, p); }),
            "In select_pixels() bad arguments");
  // Mode and block are both wrong here; the mode must be the one reported.
  EXPECT_EQ(fatal_message([&] { select_pixels(512, 3, 1, 1, 300, 1, 200, 200, p); }),
            "In select_pixels() bad SELECT_MODE");
}

// ---------------------------------------------------------------- estimator

constexpr int32_t kEntropyModes[] = {1, 2, 3, 101, 102, 103, 201, 202, 203};

// The estimate that RDLS_MODE `mode` stands for.
Estimate mode_estimate(int32_t mode) { return estimate_of_rdls_mode(mode).value(); }

TEST(Estimator, SmallImagesUseEveryValue) {
  // A side of 199 is enough to turn the subset off, in either direction, although 199,000 pixels
  // would be plenty. At 200 x 200, as in the next test, the subset is used.
  for (const auto& [h, w] : {std::pair{199, 1000}, std::pair{1000, 199}}) {
    const Plane p = noise_plane(h, w, 255, 11);
    for (int32_t kind = 1; kind <= 3; ++kind) {
      const double all = estimate_bits_component(mode_estimate(kind), 256, 0, h, w, p);
      EXPECT_EQ(estimate_bits_component(mode_estimate(100 + kind), 256, 0, h, w, p), all) << h << "x" << w;
      EXPECT_EQ(estimate_bits_component(mode_estimate(200 + kind), 256, 0, h, w, p), all) << h << "x" << w;
    }
  }
}

TEST(Estimator, SubsetModesCountTenThousandValues) {
  const Plane distinct = index_plane(200, 200);  // 40,000 different values
  // With n different values the total is n * log2(n): about 611,508 bits for the whole plane and
  // 132,877 for a subset. A subset's total is thus not scaled up to the image size. The tolerance
  // allows for the expected figure being computed by another route.
  EXPECT_NEAR(estimate_bits_component(mode_estimate(1), 65536, 0, 200, 200, distinct), 40000 * std::log2(40000.0),
              1e-6);
  EXPECT_NEAR(estimate_bits_component(mode_estimate(101), 65536, 0, 200, 200, distinct), 10000 * std::log2(10000.0),
              1e-6);
  EXPECT_NEAR(estimate_bits_component(mode_estimate(201), 65536, 0, 200, 200, distinct), 10000 * std::log2(10000.0),
              1e-6);
}

// The errors are computed over the whole component, then selected.
TEST(Estimator, MatchesTheStepsItIsMadeOf) {
  const int32_t h = 230;
  const int32_t w = 250;
  const Plane p = noise_plane(h, w, 511, 5);
  const int32_t levels = 256;
  const int32_t extra_bits = 1;
  // One extra bit doubles the range: V = 256 << 1 = 512. Errors can span twice the range of the
  // samples, so the histograms below use 2 * V = 1024, and the modes without prediction use the
  // same size.
  const int32_t V = levels << extra_bits;
  for (int32_t mode : kEntropyModes) {
    // The copy gives the predictors an output plane of the right size, and for modes 1, 101 and
    // 201 it already is the result.
    Plane values = p;
    if (mode % 100 == 2) compute_AVG_pred_errors(V, h, w, p, values);
    if (mode % 100 == 3) compute_MED_pred_errors(V, h, w, p, values);
    double expected = 0.0;
    if (mode < 100) {
      expected = compute_H0_bits(2 * V, h, w, values);
    } else {
      // Modes from 200 up take whole fields, those from 101 to 103 scattered pixels; the last
      // digit alone chooses the predictor.
      const Plane subset = gather(values, select_positions(mode >= 200 ? 1 : 0, 10, 10, 10, 10, h, w));
      expected = compute_H0_bits(2 * V, 100, 100, subset);
    }
    EXPECT_EQ(estimate_bits_component(mode_estimate(mode), levels, extra_bits, h, w, p), expected) << "mode " << mode;
  }
}

TEST(Estimator, RepeatableAndLeavesThePlaneAlone) {
  const Plane original = noise_plane(210, 220, 255, 9);
  for (int32_t mode : kEntropyModes) {
    const Plane p = original;
    const double first = estimate_bits_component(mode_estimate(mode), 256, 0, 210, 220, p);
    EXPECT_EQ(estimate_bits_component(mode_estimate(mode), 256, 0, 210, 220, p), first) << "mode " << mode;
    EXPECT_EQ(p, original) << "mode " << mode;
  }
  const Plane constant(210, 220, 17);
  // Only the modes without prediction give exactly 0 here. With prediction the first sample would
  // leave an error of 17 among zeros, which costs bits.
  for (int32_t mode : {1, 101, 201})
    EXPECT_EQ(estimate_bits_component(mode_estimate(mode), 256, 0, 210, 220, constant), 0.0);
}

// The work plane outlives each estimate; a later, larger plane must not be
// predicted into the smaller one the first estimate made.
TEST(Estimator, LargerPlaneAfterASmallerOne) {
  (void)estimate_bits_component(mode_estimate(2), 256, 0, 3, 4, noise_plane(3, 4, 255, 1));
  const Plane big = noise_plane(260, 240, 255, 2);
  // The reference errors go into a fresh plane of the full size, so they cannot be affected by the
  // small estimate made just before. That estimate has to come first for the test to mean
  // anything.
  Plane errors(260, 240);
  compute_MED_pred_errors(256, 260, 240, big, errors);
  EXPECT_EQ(estimate_bits_component(mode_estimate(3), 256, 0, 260, 240, big), compute_H0_bits(512, 260, 240, errors));
}

}  // namespace
}  // namespace lumasift::test
