// The family of lifting transforms and the fit of a member to an image:
// the five as members, the fit's prices against the estimator's own on all
// pixels, and the fit never above the best of the five, the same at every
// thread budget, on small and on tiled images.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "estimate/estimator.h"
#include "fit/descent.h"
#include "fit/family.h"
#include "fit/fit_search.h"
#include "fit/sample_bits.h"
#include "test_support.h"
#include "transform/color_transform.h"
#include "transform/transform_bounds.h"
#include "transform/transform_planes.h"

namespace lumasift::test {
namespace {

constexpr int32_t kTable[] = {0, 1, 2, 3, 5};

TEST(Family, HoldsTheFiveAndTheirChannelOrders) {
  for (const int32_t number : kTable) {
    const FamilyMember m = table_member(number);
    EXPECT_TRUE(in_family_ranges(m));
    EXPECT_EQ(canonical(m), m);
    EXPECT_EQ(table_number(member_transform(m)), number);
    EXPECT_EQ(reordered(m, kChannelOrders[0]), m);
    for (const auto& order : kChannelOrders) {
      // Each order a member of the family, with its bits derived at 8 bits.
      const FamilyMember r = reordered(m, order);
      EXPECT_TRUE(in_family_ranges(r)) << number;
      EXPECT_TRUE(derive_bounds(member_transform(r), 8).ok()) << number;
    }
  }
  // A shift of even multipliers is the same step at a smaller shift.
  FamilyMember m = table_member(1);
  m.step[2].shift = 4;
  m.step[2].term[0].mul = m.step[2].term[2].mul = 4;
  EXPECT_EQ(canonical(m), table_member(1));
}

TEST(Family, MovesStayInTheFamily) {
  for (const int32_t number : kTable) {
    const FamilyMember m = table_member(number);
    for (int s = 0; s < 3; ++s) {
      const std::vector<FamilyMember> moves = step_moves(m, s);
      EXPECT_FALSE(moves.empty());
      for (const FamilyMember& x : moves) {
        EXPECT_TRUE(in_family_ranges(x));
        EXPECT_EQ(canonical(x), x);
        EXPECT_NE(x, m);
        for (int k = 0; k < 3; ++k) {
          if (k != s) {
            EXPECT_EQ(x.step[k], m.step[k]);
          }
        }
      }
    }
  }
}

// The estimate of t's components as a run computes it on all pixels: the
// engine's forward pass, then the estimator on each component.
double run_estimate(const ColorTransform& t, const std::array<Plane, 3>& rgb, int32_t depth) {
  std::array<Plane, 3> p = rgb;
  Progress quiet;
  transform_planes(1 << depth, t, p[0].rows(), p[0].cols(), p[0], p[1], p[2], FilterAssignment{}, quiet);
  const Estimate estimate{Measure::med_errors, Subset::all};
  std::array<double, 3> bits{};
  for (int c = 0; c < 3; ++c) {
    bits[c] = estimate_bits_component(estimate, (1 << depth) << t.expansion[c], t.rdls_expansion[c], p[c].rows(),
                                      p[c].cols(), p[c]);
  }
  return total_bits(bits);
}

TEST(FitPrices, AreTheEstimatorsOnAllPixels) {
  RunContext context(2);
  for (const int32_t depth : {8, 12}) {
    const std::array<Plane, 3> rgb = gradient_planes(70, 37, (1 << depth) - 1, 7);
    std::vector<ColorTransform> transforms;
    for (const int32_t number : kTable) transforms.push_back(with_derived_bits(*get_color_transform(number), depth));
    FamilyMember m = reordered(table_member(5), kChannelOrders[3]);
    m.step[1].term[m.replaced[0]] = {-3, 0, false};
    m.step[1].shift = 3;
    transforms.push_back(with_derived_bits(member_transform(m), depth));
    // Priced one at a time and all in one pass.
    const std::vector<std::array<double, 3>> together =
        whole_image_bits(transforms, Measure::med_errors, rgb[0], rgb[1], rgb[2], depth, context);
    ASSERT_EQ(together.size(), transforms.size());
    for (size_t k = 0; k < transforms.size(); ++k) {
      const ColorTransform& t = transforms[k];
      SCOPED_TRACE(std::string(t.name) + " at depth " + std::to_string(depth));
      EXPECT_EQ(total_bits(whole_image_bits(t, Measure::med_errors, rgb[0], rgb[1], rgb[2], depth, context)),
                run_estimate(t, rgb, depth));
      EXPECT_EQ(together[k], whole_image_bits(t, Measure::med_errors, rgb[0], rgb[1], rgb[2], depth, context));
    }
  }
}

void expect_same(const FitResult& a, const FitResult& b) {
  EXPECT_EQ(a.fitted.bits, b.fitted.bits);
  ASSERT_EQ(a.best.size(), b.best.size());
  for (size_t k = 0; k < a.best.size(); ++k) {
    EXPECT_EQ(family_member(a.best[k].transform), family_member(b.best[k].transform));
    EXPECT_EQ(a.best[k].bits, b.best[k].bits);
  }
}

// The fit on an image of all pixels and on one priced on tiles: never above
// the best of the five on all pixels, its price the run's estimate, the
// few best in order, and the same at one thread as at several.
TEST(FitSearch, NeverAboveTheBestOfTheFiveAndTheSameAtEveryBudget) {
  struct Case {
    int32_t width, height, depth;
    int64_t tile_pixels;
  };
  for (const Case& c : {Case{90, 60, 8, 131072}, Case{300, 180, 8, 10000}, Case{64, 50, 10, 131072},
                        Case{1, 1, 8, 131072}, Case{7, 1, 16, 131072}, Case{1, 9, 1, 131072}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::array<Plane, 3> rgb = gradient_planes(c.width, c.height, (1 << c.depth) - 1, 11);
    FitOptions options;
    options.tile_pixels = c.tile_pixels;
    RunContext one(1);
    RunContext four(4);
    const FitResult fit = fit_transform(rgb[0], rgb[1], rgb[2], c.depth, options, one);
    expect_same(fit, fit_transform(rgb[0], rgb[1], rgb[2], c.depth, options, four));
    EXPECT_EQ(fit.stats.tile_samples > 0, c.tile_pixels == 10000);
    ASSERT_GE(fit.best_table_number, 0);
    const double best5 =
        run_estimate(with_derived_bits(*get_color_transform(fit.best_table_number), c.depth), rgb, c.depth);
    EXPECT_EQ(fit.best_table_bits, best5);
    for (const int32_t number : kTable) {
      const ColorTransform t = *get_color_transform(number);
      if (derive_bounds(t, c.depth).ok()) {
        EXPECT_LE(best5, run_estimate(with_derived_bits(t, c.depth), rgb, c.depth));
      }
    }
    EXPECT_LE(fit.fitted.bits, best5);
    EXPECT_EQ(fit.fitted.bits, run_estimate(fit.fitted.transform, rgb, c.depth));
    ASSERT_FALSE(fit.best.empty());
    EXPECT_LE(fit.best.size(), static_cast<size_t>(options.keep));
    EXPECT_EQ(family_member(fit.best.front().transform), family_member(fit.fitted.transform));
    for (size_t k = 1; k < fit.best.size(); ++k) EXPECT_LE(fit.best[k - 1].bits, fit.best[k].bits);
    EXPECT_GT(fit.stats.refused, 0);
    EXPECT_LT(fit.stats.priced, fit.stats.tried);
  }
}

TEST(FitSearch, RefusesOptionsAndImagesOutOfRange) {
  const std::array<Plane, 3> rgb = gradient_planes(8, 8, 255, 1);
  RunContext context(1);
  const auto message = [&](FitOptions o, int32_t depth = 8, const Plane* b = nullptr) {
    return fatal_message([&] { (void)fit_transform(rgb[0], rgb[1], b ? *b : rgb[2], depth, o, context); });
  };
  FitOptions o;
  o.keep = 0;
  EXPECT_EQ(message(o), "Fit options out of range: keep is 0, not 1 to 64");
  o = {};
  o.measure = Measure::compressor;
  EXPECT_EQ(message(o), "Fit options out of range: the measure must be the samples, AVG or MED errors");
  o = {};
  o.tile_pixels = 99;
  EXPECT_EQ(message(o), "Fit options out of range: tile_pixels is 99, not at least 10000");
  EXPECT_EQ(message({}, 17), "Bit depth must be 1 to 16");
  const Plane small(4, 8);
  EXPECT_EQ(message({}, 8, &small), "Image planes differ in size");
}

}  // namespace
}  // namespace lumasift::test
