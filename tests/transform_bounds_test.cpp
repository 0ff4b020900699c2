// The bounds of transform descriptions beyond the table: the five's bits
// derived at every depth, the derived ranges against every pixel of small
// depths, the refusals and their reasons, the formulas as text, and random
// admitted members through the fit's plain lifting and the inverse
// description at depths 1 to 16, and with RDLS filters within their ranges.
#include "transform/transform_bounds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fit/family.h"
#include "fit/lift_rows.h"
#include "test_support.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"
#include "transform/transform_text.h"

namespace lumasift::test {
namespace {

constexpr int32_t kTable[] = {0, 1, 2, 3, 5};

// A random member of the family: any order, sign, shift and terms, mostly
// small multipliers (most large ones fall outside the range rule).
FamilyMember random_member(std::mt19937& rng) {
  FamilyMember m;
  m.replaced = kChannelOrders[rng() % 6];
  for (int s = 0; s < 3; ++s) {
    FamilyStep& st = m.step[s];
    st.sign = rng() % 2 ? 1 : -1;
    st.shift = static_cast<int32_t>(rng() % (kFamilyMaxShift + 1));
    for (int c = 0; c < 3; ++c) {
      if (c == m.replaced[s] || rng() % 4 == 0) continue;
      if (c == 2 && rng() % 8 == 0) {
        st.term[c].ceil_half = true;
        continue;
      }
      const int32_t span = rng() % 4 == 0 ? kFamilyMaxMul : 2;
      st.term[c].mul = static_cast<int32_t>(rng() % (2 * span + 1)) - span;
      st.term[c].shift = static_cast<int32_t>(rng() % 3);
    }
  }
  return m;
}

// Random admitted descriptions at this depth, without RDLS, their bits derived.
std::vector<ColorTransform> admitted_members(int32_t depth, size_t count, std::mt19937& rng) {
  std::vector<ColorTransform> out;
  while (out.size() < count) {
    const ColorTransform t = member_transform(random_member(rng));
    if (derive_bounds(t, depth, false).ok()) out.push_back(with_derived_bits(t, depth, false));
  }
  return out;
}

TEST(TransformBounds, TheFiveGetTheTablesBitsAtEveryDepth) {
  for (const int32_t number : kTable) {
    const ColorTransform t = *get_color_transform(number);
    for (int32_t depth = 1; depth <= kMaxSampleBits; ++depth) {
      SCOPED_TRACE(std::string(t.name) + " at depth " + std::to_string(depth));
      ColorTransform blank = t;
      for (int c = 0; c < 3; ++c) blank.expansion[c] = blank.rdls_expansion[c] = 0;
      const TransformBounds b = derive_bounds(blank, depth);
      int32_t widest = 0;
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(b.expansion[c], t.expansion[c]) << "component " << c;
        EXPECT_EQ(b.rdls_expansion[c], t.rdls_expansion[c]) << "component " << c;
        widest = std::max(widest, depth + t.expansion[c] + t.rdls_expansion[c]);
      }
      // Within 16 bits with RDLS's extra bits, or refused for the width alone.
      EXPECT_EQ(b.fault, widest <= kMaxSampleBits ? BoundsFault::none : BoundsFault::too_wide);
      const TransformBounds plain = derive_bounds(blank, depth, false);
      EXPECT_EQ(plain.ok(), depth + *std::max_element(t.expansion, t.expansion + 3) <= kMaxSampleBits);
    }
  }
}

TEST(TransformBounds, RangesAreTheAffineOnesNotTheIntervals) {
  // RCT's Y = G + (R - G + B - G) >> 2 stays within 0 to 255; intervals
  // of Cv and Cu alone would give -127 to 382.
  const TransformBounds rct = derive_bounds(*get_color_transform(1), 8);
  EXPECT_EQ(rct.low[1], 0);
  EXPECT_EQ(rct.high[1], 255);
  EXPECT_EQ(rct.low[0], -255);
  EXPECT_EQ(rct.high[0], 255);
  // Under RDLS its Y reads filtered Cv and Cu anywhere in their ranges.
  EXPECT_EQ(rct.rdls_low[1], -128);
  EXPECT_EQ(rct.rdls_high[1], 382);
}

// Every pixel of depths 1 to 5 through random admitted members: each output
// lies within its derived range, which the expansion bit's offsets serve.
TEST(TransformBounds, DerivedRangesHoldEveryPixel) {
  std::mt19937 rng(34);
  for (int32_t depth = 1; depth <= 5; ++depth) {
    const int32_t max = (1 << depth) - 1;
    for (const ColorTransform& t : admitted_members(depth, 40, rng)) {
      const TransformBounds b = derive_bounds(t, depth, false);
      SCOPED_TRACE(transform_formulas(t) + " at depth " + std::to_string(depth));
      int32_t seen_low[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
      int32_t seen_high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
      for (int32_t r = 0; r <= max; ++r) {
        for (int32_t g = 0; g <= max; ++g) {
          for (int32_t bl = 0; bl <= max; ++bl) {
            int32_t x[3] = {r, g, bl};
            for (const LiftingStep& s : t.step) x[s.replaced] = lift_value(s, x[0], x[1], x[2]);
            for (int c = 0; c < 3; ++c) {
              seen_low[c] = std::min(seen_low[c], x[c]);
              seen_high[c] = std::max(seen_high[c], x[c]);
            }
          }
        }
      }
      for (int c = 0; c < 3; ++c) {
        EXPECT_GE(seen_low[c], b.low[c]);
        EXPECT_LE(seen_high[c], b.high[c]);
        EXPECT_GE(seen_low[c], t.expansion[c] ? -max : 0);
        EXPECT_LE(seen_high[c], max);
      }
    }
  }
}

LiftingStep step_of(int32_t replaced, int32_t sign, LiftingTerm out, LiftingTerm t0, LiftingTerm t1, LiftingTerm t2) {
  return LiftingStep{replaced, sign, out, {t0, t1, t2}};
}

ColorTransform with_step(int32_t number, int k, const LiftingStep& s) {
  ColorTransform t = *get_color_transform(number);
  t.step[k] = s;
  return t;
}

TEST(TransformBounds, InvalidDescriptionsAreRefusedWithTheirReason) {
  const LiftingTerm none{};
  ColorTransform inverse = inverse_transform(*get_color_transform(1));
  struct Case {
    const char* what;
    ColorTransform t;
    int32_t depth;
    BoundsFault fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"depth 0", *get_color_transform(1), 0, BoundsFault::bad_depth, "input depth 0 is not 1 to 16"},
      {"depth 17", *get_color_transform(0), 17, BoundsFault::bad_depth, "input depth 17 is not 1 to 16"},
      {"inverse", inverse, 8, BoundsFault::not_forward,
       "the description is an inverse one: a forward description is needed"},
      {"replaced 3", with_step(1, 1, step_of(3, 1, {1, 0}, none, {-1, 0}, none)), 8, BoundsFault::bad_replaced,
       "step 2 replaces no component: it must replace component 1, 2 or 3"},
      {"sign 2", with_step(1, 0, step_of(0, 2, {1, 0}, none, {-1, 0}, none)), 8, BoundsFault::bad_sign,
       "step 1 has a sign other than +1 or -1"},
      {"reads itself", with_step(1, 2, step_of(1, 1, {1, 2}, {1, 0}, {1, 0}, {1, 0})), 8, BoundsFault::reads_replaced,
       "step 3 reads the component it replaces"},
      {"marker as output", with_step(1, 0, step_of(0, 1, kMinusCeilHalf, none, {-1, 0}, none)), 8,
       BoundsFault::bad_output, "step 1's output scaling is not a multiplier and a shift"},
      {"shift 32", with_step(1, 2, step_of(1, 1, {1, 32}, {1, 0}, none, {1, 0})), 8, BoundsFault::bad_shift,
       "step 3 shifts by 32: shifts are 0 to 31"},
      {"32-bit overflow", with_step(1, 0, step_of(0, 1, {1 << 20, 0}, none, {1 << 12, 0}, none)), 8,
       BoundsFault::overflow, "step 1 may compute values beyond 32 bits at input depth 8"},
      {"R + G", with_step(1, 0, step_of(0, 1, {1, 0}, none, {1, 0}, none)), 8, BoundsFault::out_of_range,
       "component 1 may take values from 0 to 510 at input depth 8, outside both 0 to 255 and -255 to 255"},
      {"G + Cv + Cu", with_step(1, 2, step_of(1, 1, {1, 0}, {1, 0}, none, {1, 0})), 8, BoundsFault::out_of_range,
       "component 2 may take values from -255 to 510 at input depth 8, outside both 0 to 255 and -255 to 255"},
      {"RDLS beyond 2 bits",
       [&] {
         // c3 = B - G; c2 = R - B; c1 = R + (-3 c2 - 2 c3) / 4 = (R + 2G + B) / 4
         // in range, but 4 times it on filtered operands.
         ColorTransform t = *get_color_transform(1);
         t.step[0] = step_of(2, 1, {1, 0}, none, {-1, 0}, none);
         t.step[1] = step_of(1, -1, {1, 0}, {1, 0}, none, {-1, 0});
         t.step[2] = step_of(0, 1, {1, 2}, none, {-3, 0}, {-2, 0});
         return t;
       }(),
       8, BoundsFault::rdls_too_wide,
       "component 1 may take values from -510 to 765 under RDLS at input depth 8, more than 2 extra bits hold"},
      {"RCT at 16 bits", *get_color_transform(1), 16, BoundsFault::too_wide,
       "component 1 would need 17 bits per sample at input depth 16: 16 at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TransformBounds b = derive_bounds(c.t, c.depth);
    EXPECT_EQ(b.fault, c.fault);
    const std::string message = bounds_message(b, c.depth);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(fatal_message([&] { (void)with_derived_bits(c.t, c.depth); }), message);
  }
}

TEST(TransformText, StepsPrintAsFormulasAndParametersHaveTheirBits) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "c1 = R; c2 = G; c3 = B"},
      {1, "c1 = R - G; c3 = B - G; c2 = G + ((c1 + c3) >> 2)"},
      {2, "c1 = R - B; c3 = -B - (c1 >> 1) + G; c2 = G - ((c3 + 1) >> 1)"},
      {3, "c1 = R; c3 = -B + G; c2 = -G + c1"},
      {5, "c2 = -G + R; c1 = R - (c2 >> 1); c3 = B - c1"},
  };
  for (const auto& [number, text] : cases) {
    const ColorTransform t = *get_color_transform(number);
    EXPECT_EQ(transform_formulas(t), text);
    EXPECT_EQ(parameter_bits(t), 0) << "a table entry costs its number alone";
  }
  FamilyMember m = table_member(1);
  m.step[2].term[0].mul = 3;  // Y = G + (3 Cv + Cu) >> 2
  const ColorTransform fitted = member_transform(m);
  EXPECT_EQ(transform_formulas(fitted), "c1 = R - G; c3 = B - G; c2 = G + ((3*c1 + c3) >> 2)");
  EXPECT_EQ(parameter_bits(fitted), kFamilyParameterBits);
  ColorTransform wide = fitted;
  wide.step[2].term[0].mul = 100;
  EXPECT_EQ(parameter_bits(wide), kDescriptionParameterBits);
}

// Random admitted members at every depth: the fit's plain lifting equals
// the per-pixel rule and the engine's plane pass (offsets included), and
// the inverse description restores every pixel, extremes included.
TEST(TransformBounds, RandomMembersRoundTripAtEveryDepth) {
  std::mt19937 rng(16);
  for (int32_t depth = 1; depth <= kMaxSampleBits; ++depth) {
    const int32_t max = (1 << depth) - 1;
    constexpr int32_t kCols = 40;
    Plane p[3] = {Plane(1, kCols), Plane(1, kCols), Plane(1, kCols)};
    for (int32_t j = 0; j < kCols; ++j) {
      for (int c = 0; c < 3; ++c) {
        // The eight corners of the cube first, then random pixels.
        p[c].at(0, j) = j < 8 ? ((j >> c) & 1) * max : static_cast<int32_t>(rng() % (static_cast<uint32_t>(max) + 1));
      }
    }
    for (const ColorTransform& t : admitted_members(depth, 24, rng)) {
      SCOPED_TRACE(transform_formulas(t) + " at depth " + std::to_string(depth));
      Plane x[3] = {p[0], p[1], p[2]};
      lift_forward(t, x[0].data(), x[1].data(), x[2].data(), kCols);
      Plane engine[3] = {p[0], p[1], p[2]};
      Progress quiet;
      transform_planes(1 << depth, t, 1, kCols, engine[0], engine[1], engine[2], FilterAssignment{}, quiet);
      const ColorTransform inverse = inverse_transform(t);
      for (int32_t j = 0; j < kCols; ++j) {
        int32_t y[3] = {p[0].at(0, j), p[1].at(0, j), p[2].at(0, j)};
        for (const LiftingStep& s : t.step) y[s.replaced] = lift_value(s, y[0], y[1], y[2]);
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(x[c].at(0, j), y[c]);
          const int32_t stored = y[c] + (t.expansion[c] << depth);
          ASSERT_EQ(engine[c].at(0, j), stored);
          ASSERT_GE(stored, 0);
          ASSERT_LE(stored, (1 << (depth + t.expansion[c])) - 1);
        }
        for (const LiftingStep& s : inverse.step) y[s.replaced] = lift_value(s, y[0], y[1], y[2]);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(y[c], p[c].at(0, j));
      }
      transform_planes(1 << depth, inverse, 1, kCols, engine[0], engine[1], engine[2], FilterAssignment{}, quiet);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(engine[c], p[c]);
    }
  }
}

// The same members with RDLS filters at random operands: every output stays
// within its derived range under RDLS (so its extra bits hold it) and the
// inverse pass with the reordered filters restores the image.
TEST(TransformBounds, RandomMembersWithFiltersStayInTheirRdlsRanges) {
  std::mt19937 rng(35);
  for (const int32_t depth : {1, 5, 8, 12, 14}) {
    const std::array<Plane, 3> rgb = gradient_planes(23, 17, (1 << depth) - 1, depth);
    std::vector<ColorTransform> members;
    while (members.size() < 12) {
      const ColorTransform t = member_transform(random_member(rng));
      if (derive_bounds(t, depth).ok()) members.push_back(with_derived_bits(t, depth));
    }
    for (const ColorTransform& t : members) {
      SCOPED_TRACE(transform_formulas(t) + " at depth " + std::to_string(depth));
      const TransformBounds b = derive_bounds(t, depth);
      FilterAssignment fa;
      for (int s = 0; s < 3; ++s) {
        for (int c = 0; c < 3; ++c) {
          if (t.step[s].operand(c)) fa[s][c] = static_cast<int32_t>(rng() % 7);
        }
      }
      std::array<Plane, 3> p = rgb;
      Progress quiet;
      transform_planes(1 << depth, t, p[0].rows(), p[0].cols(), p[0], p[1], p[2], fa, quiet);
      for (int c = 0; c < 3; ++c) {
        const int32_t offset = t.expansion[c] << depth;
        for (int32_t k = 0; k < p[c].rows() * p[c].cols(); ++k) {
          ASSERT_GE(p[c].data()[k] - offset, b.rdls_low[c]);
          ASSERT_LE(p[c].data()[k] - offset, b.rdls_high[c]);
        }
      }
      transform_planes(1 << depth, inverse_transform(t), p[0].rows(), p[0].cols(), p[0], p[1], p[2],
                       reorder_for_inverse(fa), quiet);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], rgb[c]);
    }
  }
}

}  // namespace
}  // namespace lumasift::test
