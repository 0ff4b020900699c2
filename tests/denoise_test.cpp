// The seven filters of DENOISE_PARAMS and the smoothing behind them, on small windows whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "denoise/denoise.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

// Runs filter_nr over src into a copy of src and returns the output sample at (i, j).
int32_t filtered(int32_t filter_nr, const Plane& src, int32_t i, int32_t j, int32_t value_offset = 512) {
  // Starting from a copy gives dst the shape of src, and a sample the filter left unwritten would
  // come back with its source value.
  Plane dst = src;
  denoise(value_offset, filter_nr, src.rows(), src.cols(), src, dst);
  return dst.at(i, j);
}

// S is the weighted sum over the window clipped to the plane and W the sum of the weights used.
// Each expected value is S / W rounded to nearest, halves towards plus infinity: S -10 over W 4 is
// -2.5 and gives -2, while S -11 is -2.75 and gives -3.
TEST(Denoise, SmoothingTable) {
  struct Case {
    const char* what;
    int32_t filter_nr;
    Plane src;
    int32_t i, j;
    int32_t expected;
  };
  // The centre is 10 and its eight neighbours sum to 28, so the interior cases differ only by
  // centre weight: 38 / 9, 68 / 12 and 188 / 24.
  const Plane ramp = make_plane({{0, 1, 2}, {3, 10, 4}, {5, 6, 7}});
  const std::vector<Case> cases = {
      {"corner, half rounded up (S 2, W 4)", 1, make_plane({{0, 0}, {1, 1}}), 0, 0, 1},
      {"interior mean 4.22 (S 38, W 9)", 1, ramp, 1, 1, 4},
      {"centre weight 4: 5.67 (S 68, W 12)", 2, ramp, 1, 1, 6},
      {"centre weight 16: (160 + 28) / 24", 3, ramp, 1, 1, 8},
      {"edge window: W 1 + 5", 1, ramp, 0, 1, 3},  // 0+1+2+3+10+4 = 20, 3.33
      {"edge window, weight 64: (64 + 19) / 69", 4, ramp, 0, 1, 1},
      {"weight 256, neighbours 17: 136 / 264", 5, make_plane({{17, 17, 17}, {17, 0, 17}, {17, 17, 17}}), 1, 1, 1},
      {"weight 256, neighbours 16: 128 / 264", 5, make_plane({{16, 16, 16}, {16, 0, 16}, {16, 16, 16}}), 1, 1, 0},
      {"negative mean -2.25 rounds to -2", 1, make_plane({{-3, -3}, {-3, 0}}), 0, 0, -2},
      {"negative mean -2.5 rounds up to -2", 1, make_plane({{-3, -3}, {-2, -2}}), 0, 0, -2},
      {"negative mean -2.75 rounds to -3", 1, make_plane({{-3, -3}, {-3, -2}}), 0, 0, -3},
      {"one row: W 1 + 2", 1, make_plane({{0, 9, 1}}), 0, 1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filtered(c.filter_nr, c.src, c.i, c.j), c.expected) << c.what;
  }
}

TEST(Denoise, SmoothingIsTheRoundedWeightedMeanEverywhere) {
  // The weighted mean over the clipped window, rounded to nearest with
  // halves up, computed pixel by pixel on signed samples of every shape.
  const int32_t centre_weights[] = {0, 1, 4, 16, 64, 256};
  // Shapes with a side of 1 or 2 have no whole 3x3 window, so there every mean comes from a
  // clipped one.
  for (const auto& [rows, cols] : {std::pair{1, 1}, {1, 5}, {6, 1}, {2, 2}, {3, 3}, {5, 8}, {7, 4}}) {
    Plane src = noise_plane(rows, cols, 600, static_cast<uint32_t>(rows * 31 + cols));
    for (int32_t i = 0; i < rows; ++i) {
      // Shifting the noise down brings in negative samples, where flooring and truncating division
      // differ.
      for (int32_t j = 0; j < cols; ++j) src.at(i, j) -= 300;
    }
    for (int32_t nr = 1; nr <= 5; ++nr) {
      Plane dst = src;
      denoise(1024, nr, rows, cols, src, dst);
      for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
          int32_t s = 0, w = 0;
          // These bounds clip the window: in a plane of at least 3x3 a corner keeps 4 samples, an
          // edge 6 and the interior 9.
          for (int32_t y = std::max(0, i - 1); y <= std::min(rows - 1, i + 1); ++y) {
            for (int32_t x = std::max(0, j - 1); x <= std::min(cols - 1, j + 1); ++x) {
              // The table is indexed by filter number; its entry 0 is never read, since nr starts
              // at 1.
              const int32_t weight = (y == i && x == j) ? centre_weights[nr] : 1;
              s += weight * src.at(y, x);
              w += weight;
            }
          }
          // Adding half the divisor before flooring rounds halves up: s = -10, w = 4 gives
          // floor(-16 / 8) = -2.
          ASSERT_EQ(dst.at(i, j), floor_div(2 * s + w, 2 * w))
              << "filter " << nr << ", " << rows << "x" << cols << " at " << i << "," << j;
        }
      }
    }
  }
}

// The clipped window holds only the centre, so the weight cancels out of the mean: 4 * -77 / 4 =
// -77.
TEST(Denoise, SinglePixelPassesThroughEveryFilterButZero) {
  const Plane one = make_plane({{-77}});
  for (int32_t nr = 0; nr <= 5; ++nr) EXPECT_EQ(filtered(nr, one, 0, 0), -77) << "filter " << nr;
  EXPECT_EQ(filtered(6, one, 0, 0), 0);
}

TEST(Denoise, CopyTakesTheSourceShape) {
  const Plane src = noise_plane(3, 4, 255, 5);
  // A destination of another shape and value shows that filter 0 sets both.
  Plane dst(1, 1, 99);
  denoise(512, 0, 3, 4, src, dst);
  EXPECT_EQ(dst, src);
}

TEST(Denoise, ZeroFilterAndSourceUntouched) {
  const Plane src = noise_plane(4, 5, 255, 6);
  for (int32_t nr = 0; nr <= 6; ++nr) {
    Plane in = src;
    Plane dst = src;
    denoise(512, nr, 4, 5, in, dst);
    EXPECT_EQ(in, src) << "filter " << nr;
    if (nr == 6) {
      EXPECT_EQ(dst, Plane(4, 5, 0));
    }
  }
  // Only the top-left rows x cols are written.
  Plane dst = src;
  // The checks sit on the border of the 2x3 area: its last sample, then the neighbours just right
  // of it and just below it.
  denoise(512, 6, 2, 3, src, dst);
  EXPECT_EQ(dst.at(1, 2), 0);
  EXPECT_EQ(dst.at(1, 3), src.at(1, 3));
  EXPECT_EQ(dst.at(2, 0), src.at(2, 0));
}

TEST(Denoise, BadFilterNumberWritesNothing) {
  const Plane src = noise_plane(2, 2, 255, 7);
  for (int32_t nr : {7, -1, 100}) {
    // The fill of 42 would reveal a write made before the filter number is refused.
    Plane dst(2, 2, 42);
    EXPECT_EQ(fatal_message([&] { denoise(512, nr, 2, 2, src, dst); }), "In denoise() bad filter_nr") << nr;
    EXPECT_EQ(dst, Plane(2, 2, 42));
  }
}

TEST(DenoiseDeathTest, PreconditionsReportTheirExpression) {
  // The threadsafe style runs the death test in a freshly executed process instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Plane src = make_plane({{1, 2}, {3, 4}});
  Plane dst = src;
  EXPECT_DEATH(DenoiseSmoothing(0, 1, -1, 1, 2, 2, src, dst),
               "Assertion `\\(radius > 0\\) && \\(centerweight >= 0\\) && \\(neighborweight >= 0\\)' failed");
}

}  // namespace
}  // namespace lumasift::test
