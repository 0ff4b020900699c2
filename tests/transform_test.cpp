// The transform table against the closed formulas of each transform, the
// inverse descriptions, whole-plane passes with and without filters, and
// the reversibility check of the pipeline.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lumasift/plan.h"
#include "pipeline/rdls_pipeline.h"
#include "test_support.h"
#include "transform/band_transform.h"
#include "transform/color_transform.h"
#include "transform/lift_row.h"
#include "transform/transform_planes.h"

namespace lumasift::test {
namespace {

using Pixel = std::array<int32_t, 3>;

// Each transform written out from its textbook formulas, independent of the
// lifting table; components before the expansion offsets.
Pixel closed_form(int number, Pixel rgb) {
  const auto [R, G, B] = rgb;
  switch (number) {
    case 0:
      // Each result lists the components by position in the plane triple, not by the order the
      // steps compute them, so for number 1 the middle entry is Y although its step runs last.
      return {R, G, B};
    case 1:  // Cv, Y, Cu
      // This equals G + floor((Cv + Cu) / 4), because the 4G hidden in R + 2G + B divides out
      // exactly. For (200, 100, 50) it is floor(450 / 4) = 112, and the lifting gives 100 + (50 >>
      // 2) = 112.
      return {R - G, floor_div(R + 2 * G + B, 4), B - G};
    case 2: {  // Co, Y, Cg
      const int32_t Co = R - B;
      // The division has to round down for negative values too, as the shifts of the lifting do.
      // For (200, 100, 50): Co = 150, t = 50 + 75 = 125, Cg = -25, and Y = 125 + floor(-12.5) =
      // 125 - 13 = 112.
      const int32_t t = B + floor_div(Co, 2);
      const int32_t Cg = G - t;
      return {Co, t + floor_div(Cg, 2), Cg};
    }
    case 3:  // R, Dg, Db
      return {R, R - G, G - B};
    case 5: {  // L, Dg, Eb
      // Negating before and after the floor turns it into a ceiling. For (0, 3, 0), floor(-3 / 2)
      // = -2 gives L = 2, where a plain floor of 3 / 2 would give 1; Dg is then -3 and Eb is 0 - 2
      // = -2.
      const int32_t L = -floor_div(-(R + G), 2);  // ceiling of (R + G) / 2
      return {L, R - G, B - L};
    }
  }
  // An unknown number is recorded as a failure and zeros are returned, so the calling test carries
  // on to its own comparison.
  ADD_FAILURE() << "no transform " << number;
  return {};
}

// Fetches a description by number. A missing entry is recorded as a failure and replaced by a
// default description, so callers can use the result without testing an empty optional.
ColorTransform table_entry(int number) {
  const std::optional<ColorTransform> t = get_color_transform(number);
  if (!t) ADD_FAILURE() << "missing transform " << number;
  return t.value_or(ColorTransform{});
}

// One step on one pixel, by the whole-plane pass.
void lift_one(const LiftingStep& step, Pixel& p) {
  // The pixel travels as three planes of one sample. Copying back all three, not just the replaced
  // one, lets the comparisons notice a step that disturbs a component it should leave alone.
  Plane planes[3] = {Plane(1, 1), Plane(1, 1), Plane(1, 1)};
  for (int c = 0; c < 3; ++c) planes[c].at(0, 0) = p[c];
  lift_planes(step, 1, 1, planes[0], planes[1], planes[2]);
  for (int c = 0; c < 3; ++c) p[c] = planes[c].at(0, 0);
}

// Runs the steps in order on a copy of the pixel, so a later step reads what earlier ones wrote.
// No expansion offset is added here: differences stay signed, as closed_form gives them.
Pixel lift_all(const ColorTransform& t, Pixel p) {
  for (const LiftingStep& step : t.step) lift_one(step, p);
  return p;
}

// Compares field by field with non-fatal checks, so one run reports every difference. Names are
// compared by their characters, not by pointer.
void expect_same_description(const ColorTransform& a, const ColorTransform& b) {
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(a.forward, b.forward);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(a.step[s].replaced, b.step[s].replaced) << "step " << s;
    EXPECT_EQ(a.step[s].sign, b.step[s].sign) << "step " << s;
    EXPECT_EQ(a.step[s].out.mul, b.step[s].out.mul) << "step " << s;
    EXPECT_EQ(a.step[s].out.shift, b.step[s].out.shift) << "step " << s;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(a.step[s].term[c].mul, b.step[s].term[c].mul) << "step " << s << " term " << c;
      EXPECT_EQ(a.step[s].term[c].shift, b.step[s].term[c].shift) << "step " << s << " term " << c;
      EXPECT_EQ(a.step[s].term[c].kind, b.step[s].term[c].kind) << "step " << s << " term " << c;
    }
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(a.expansion[c], b.expansion[c]);
    EXPECT_EQ(a.rdls_expansion[c], b.rdls_expansion[c]);
  }
}

// The numbers have a gap: 4 is not a transform, and EntriesNamesAndExpansions checks that the
// lookup refuses it.
const int kTransforms[] = {0, 1, 2, 3, 5};

// ---------------------------------------------------------------- table

TEST(TransformTable, EntriesNamesAndExpansions) {
  struct Row {
    int number;
    const char* name;
    std::array<int32_t, 3> expansion, rdls_expansion;
  };
  // The first triple is the extra bits of a component without filters, the second what RDLS adds
  // to them. RCT's Cv runs from -255 to 255 at 8 bits and so needs a ninth bit. Its Y stays within
  // 0 to 255 unfiltered, but may reach -128 to 382 when it reads filtered Cv and Cu, hence its 1
  // in the second triple.
  const Row rows[] = {{0, "RGB", {0, 0, 0}, {0, 0, 0}},
                      {1, "RCT", {1, 0, 1}, {0, 1, 0}},
                      {2, "YCoCg-R", {1, 0, 1}, {0, 2, 1}},
                      {3, "RDgDb", {0, 1, 1}, {0, 0, 0}},
                      {5, "LDgEb", {0, 1, 1}, {1, 0, 1}}};
  for (const Row& r : rows) {
    const ColorTransform t = table_entry(r.number);
    EXPECT_STREQ(t.name, r.name);
    EXPECT_TRUE(t.forward);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(t.expansion[c], r.expansion[c]) << r.name << " component " << c;
      EXPECT_EQ(t.rdls_expansion[c], r.rdls_expansion[c]) << r.name << " component " << c;
    }
  }
  for (int missing : {4, 6, -1, 1000}) EXPECT_FALSE(get_color_transform(missing).has_value()) << missing;
}

TEST(TransformTable, PixelExamples) {
  struct Case {
    int number;
    Pixel rgb, expected;
  };
  // The expected values are those before the offsets, so they may be negative. Transform 2 on
  // (200, 100, 50): c1 = 200 - 50 = 150, c3 = -50 - 75 + 100 = -25, c2 = 100 - (-24 >> 1) = 112.
  const Case cases[] = {
      {0, {200, 100, 50}, {200, 100, 50}},   {1, {200, 100, 50}, {100, 112, -50}},
      {2, {200, 100, 50}, {150, 112, -25}},  {3, {200, 100, 50}, {200, 100, 50}},
      {5, {200, 100, 50}, {150, 100, -100}}, {5, {0, 3, 0}, {2, -3, -2}},  // Dg >> 1 is -2
  };
  for (const Case& c : cases) {
    const ColorTransform t = table_entry(c.number);
    EXPECT_EQ(lift_all(t, c.rgb), c.expected) << t.name;
    EXPECT_EQ(lift_all(inverse_transform(t), c.expected), c.rgb) << t.name;
  }
}

TEST(TransformTable, YCoCgRCeilingStep) {
  // The last step adds minus the ceiling of Cg / 2 to G.
  const LiftingStep s = table_entry(2).step[2];
  // Odd values of both signs tell a ceiling from a floor or from rounding toward zero. Cg = -3 has
  // the ceiling -1, so 1 is added, where a floor would add 2; Cg = 3 has the ceiling 2, so 2 is
  // taken away, where truncation would take 1.
  const std::pair<int32_t, int32_t> cases[] = {{-3, 1}, {3, -2}, {-1, 0}, {1, -1}, {0, 0}, {-4, 2}, {4, -2}};
  for (const auto& [cg, added] : cases) {
    // 77 sits in the component this step neither reads nor replaces, and must come through
    // unchanged.
    Pixel p = {77, 10, cg};
    lift_one(s, p);
    EXPECT_EQ(p, (Pixel{77, 10 + added, cg})) << "Cg " << cg;
  }
}

TEST(TransformTable, MatchesClosedFormsRangesAndInverseOverManyPixels) {
  for (int32_t bpp : {1, 8, 16}) {
    const int32_t range = int32_t{1} << bpp;
    std::vector<int32_t> levels;
    // Values around zero, the middle and the top of the range, where rounding and sign changes
    // show. Trying every pixel at 16 bits would be far too many; these 12 levels make 1728 pixels
    // for a transform at 8 and 16 bits.
    for (int32_t v : {0, 1, 2, 3, 5, 7, range / 2 - 1, range / 2, range / 2 + 1, range - 3, range - 2, range - 1}) {
      // At 1 bit the range is 2, so most candidates fall outside it: 2 is too large and range - 3
      // is -1. Those kept repeat 0 and 1, which merely repeats pixels.
      if (v >= 0 && v < range) levels.push_back(v);
    }
    for (int number : kTransforms) {
      const ColorTransform t = table_entry(number);
      const ColorTransform inv = inverse_transform(t);
      for (int32_t R : levels) {
        for (int32_t G : levels) {
          for (int32_t B : levels) {
            const Pixel rgb{R, G, B};
            const Pixel out = lift_all(t, rgb);
            ASSERT_EQ(out, closed_form(number, rgb)) << t.name << " " << R << "," << G << "," << B;
            for (int c = 0; c < 3; ++c) {
              // An expansion bit stands for a signed difference, which may go down to -(range -
              // 1). A component without one has no offset to lift it, so it must not fall below 0.
              const int32_t lo = t.expansion[c] ? -(range - 1) : 0;
              ASSERT_GE(out[c], lo) << t.name << " component " << c + 1;
              ASSERT_LE(out[c], range - 1) << t.name << " component " << c + 1;
            }
            ASSERT_EQ(lift_all(inv, out), rgb) << t.name;
          }
        }
      }
    }
  }
}

TEST(TransformTable, InverseDescription) {
  for (int number : kTransforms) {
    const ColorTransform t = table_entry(number);
    const ColorTransform inv = inverse_transform(t);
    EXPECT_FALSE(inv.forward);
    for (int s = 0; s < 3; ++s) {
      // Undoing starts with the step done last, because its operands are then still the values it
      // read. Step s of the inverse therefore answers to step 2 - s of the forward description.
      const LiftingStep& f = t.step[2 - s];
      EXPECT_EQ(inv.step[s].replaced, f.replaced);
      // A step x = x + f is undone by subtracting f, so its output multiplier changes sign. A step
      // x = -x + f undoes itself: with c3 = -B + G, B is -c3 + G again, so the multiplier stays.
      EXPECT_EQ(inv.step[s].out.mul, f.sign == 1 ? -f.out.mul : f.out.mul) << t.name << " step " << s;
    }
    // Inverting twice must give back the whole description, with its name, direction and both sets
    // of extra bits, not just equivalent arithmetic.
    const ColorTransform back = inverse_transform(inv);
    EXPECT_TRUE(back.forward);
    expect_same_description(back, t);
  }
  // RCT undone: G -= (Cv + Cu) >> 2, then B += G, then R += G.
  const ColorTransform inv = inverse_transform(table_entry(1));
  EXPECT_EQ(inv.step[0].replaced, 1);
  EXPECT_EQ(inv.step[0].out.mul, -1);
  EXPECT_EQ(inv.step[0].out.shift, 2);
  EXPECT_EQ(inv.step[1].replaced, 2);
  // Inversion negates the output multiplier and leaves the terms as they were. The forward step
  // already reads G with the multiplier -1, so the two minus signs together make B = Cu + G.
  EXPECT_EQ(inv.step[1].out.mul, -1);
  EXPECT_EQ(inv.step[1].term[1].mul, -1);
  EXPECT_EQ(inv.step[2].replaced, 0);
  EXPECT_EQ(inv.step[2].out.mul, -1);
  // The ceiling term travels unchanged.
  EXPECT_EQ(inverse_transform(table_entry(2)).step[0].term[2].kind, TermKind::minus_ceil_half);
}

// ---------------------------------------------------------------- planes

struct Planes {
  // Passes change these planes in place. Tests that need the input afterwards transform a copy,
  // relying on a copied Planes having samples of its own.
  Plane p1, p2, p3;
};

Planes one_pixel(Pixel v) { return {Plane(1, 1, v[0]), Plane(1, 1, v[1]), Plane(1, 1, v[2])}; }

Pixel pixel_of(const Planes& p) { return {p.p1.at(0, 0), p.p2.at(0, 0), p.p3.at(0, 0)}; }

TEST(TransformPlanes, ForwardAndInverseExamplesWithProgressLines) {
  struct Case {
    int number;
    Pixel forward;
    const char* lines;  // the replaced components of a forward and an inverse pass
  };
  // The forward values include the offset of 256 on components with an expansion bit: RCT's (100,
  // 112, -50) becomes (356, 112, 206). In the digits, the first three are the forward steps'
  // components and the last three the same in reverse, so 132 is followed by 231.
  const Case cases[] = {
      {0, {200, 100, 50}, "123321"},  {1, {356, 112, 206}, "132231"}, {2, {406, 112, 231}, "132231"},
      {3, {200, 356, 306}, "132231"}, {5, {150, 356, 156}, "213312"},
  };
  for (const Case& c : cases) {
    const ColorTransform t = table_entry(c.number);
    Planes p = one_pixel({200, 100, 50});
    const FilterAssignment none;
    testing::internal::CaptureStdout();
    transform_planes(256, t, 1, 1, p.p1, p.p2, p.p3, none, printing_progress());
    // Taken now because the inverse pass below works on the same planes and overwrites the forward
    // values.
    const Pixel forward = pixel_of(p);
    transform_planes(256, inverse_transform(t), 1, 1, p.p1, p.p2, p.p3, none, printing_progress());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(forward, c.forward) << t.name;
    EXPECT_EQ(pixel_of(p), (Pixel{200, 100, 50})) << t.name;
    std::string expected;
    // A progress line has a space before its newline, and the comparison is exact, so that space
    // counts.
    for (const char* l = c.lines; *l != '\0'; ++l) expected += std::string("component: ") + *l + " \n";
    EXPECT_EQ(out, expected) << t.name;
  }
}

TEST(TransformPlanes, InverseWithoutExpansionSubtractsNothing) {
  ColorTransform inv = inverse_transform(table_entry(1));
  // The inverse pass takes the offset to subtract from the description's expansion bits. Clearing
  // them makes it accept signed components as they are, here Cv = 100 and Cu = -50.
  for (int32_t& e : inv.expansion) e = 0;
  Planes p = one_pixel({100, 112, -50});  // Cv, Y, Cu without offsets
  testing::internal::CaptureStdout();
  transform_planes(256, inv, 1, 1, p.p1, p.p2, p.p3, FilterAssignment{}, printing_progress());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pixel_of(p), (Pixel{200, 100, 50}));
}

TEST(TransformPlanes, FilterSixAtRctYStepReadsCvAsZero) {
  const ColorTransform t = table_entry(1);
  const Plane r = noise_plane(5, 6, 255, 11), g = noise_plane(5, 6, 255, 12), b = noise_plane(5, 6, 255, 13);
  Planes p{r, g, b};
  FilterAssignment fa;
  fa[2][0] = 6;  // the last step reads component 0 (Cv) as zeros
  testing::internal::CaptureStdout();
  transform_planes(256, t, 5, 6, p.p1, p.p2, p.p3, fa, printing_progress());
  testing::internal::GetCapturedStdout();
  for (int32_t i = 0; i < 5; ++i) {
    for (int32_t j = 0; j < 6; ++j) {
      const int32_t R = r.at(i, j), G = g.at(i, j), B = b.at(i, j);
      ASSERT_EQ(p.p1.at(i, j), R - G + 256);                      // Cv as step 1 left it
      ASSERT_EQ(p.p2.at(i, j), G + floor_div(0 + (B - G), 4));    // Y from Cu alone
      ASSERT_EQ(p.p3.at(i, j), B - G + 256);
    }
  }
  testing::internal::CaptureStdout();
  // The filters are reordered to stay with their steps, which the inverse runs last to first. Y is
  // undone first, while Cv and Cu still hold what the forward step read, so the same filtered sum
  // is subtracted and G comes back exactly.
  transform_planes(256, inverse_transform(t), 5, 6, p.p1, p.p2, p.p3, reorder_for_inverse(fa), printing_progress());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.p1, r);
  EXPECT_EQ(p.p2, g);
  EXPECT_EQ(p.p3, b);
}

TEST(TransformPlanes, FiltersSeeTheComponentsOfTheirStep) {
  // RCT step 3 smooths the current component 1, Cv; smoothing the input R
  // instead would give Y = 30 + (45 >> 2) = 41.
  const ColorTransform t = table_entry(1);
  Planes p{make_plane({{0, 90}}), make_plane({{30, 30}}), make_plane({{30, 30}})};
  FilterAssignment fa;
  fa[2][0] = 1;
  testing::internal::CaptureStdout();
  transform_planes(256, t, 1, 2, p.p1, p.p2, p.p3, fa, printing_progress());
  testing::internal::GetCapturedStdout();
  // Cv = -30, 60, smoothed to 15 and 15; Cu = 0: Y = 30 + (15 >> 2) = 33.
  EXPECT_EQ(p.p2, make_plane({{33, 33}}));
  // Filtering changes what the Y step reads, not what is stored: Cv keeps -30 and 60, plus the
  // offset of 256. The inverse depends on this, since it has to smooth the same Cv again.
  EXPECT_EQ(p.p1, make_plane({{-30 + 256, 60 + 256}}));
}

// ---------------------------------------------------------------- pipeline

// The pipeline over the planes of p, in samples of type T, its components
// put in their place; fa as the pipeline leaves it.
template <typename T = int32_t>
void transform_rdls(const RunPlan& plan, const ColorTransform& t, int32_t sample_range, Planes& p,
                    FilterAssignment& fa) {
  std::array<BasicPlane<T>, 3> input;
  const Plane* from[3] = {&p.p1, &p.p2, &p.p3};
  for (int c = 0; c < 3; ++c) {
    input[c] = BasicPlane<T>(from[c]->rows(), from[c]->cols());
    // Samples are converted to T one by one, so with int16_t the caller must pass planes whose
    // values fit 16 bits.
    std::copy(from[c]->data(), from[c]->data() + from[c]->size(), input[c].data());
  }
  // The planes of p are written only after this call returns. When the reversibility check fails
  // they therefore still hold the input, which FilterAtReplacedComponentFailsTheCheck uses by
  // passing the same planes again.
  Transformed<T> made = lumasift::transform_rdls<T>(plan, t, sample_range, {&input[0], &input[1], &input[2]}, fa,
                                                    printing_context(), printing_progress());
  Plane* to[3] = {&p.p1, &p.p2, &p.p3};
  for (int c = 0; c < 3; ++c) {
    std::copy(made.components[c].data(), made.components[c].data() + made.components[c].size(), to[c]->data());
  }
}

// lift_row on steps of every path (masks and shifts, plain multiplies, value
// by value), in 16- and 32-bit samples, against lift_value; a missing row
// reads as zeros.
template <typename T>
void expect_row_matches_lift_value(const LiftingStep& step, bool missing_last) {
  constexpr int32_t n = 37;
  std::vector<T> x[3];
  for (int c = 0; c < 3; ++c) {
    // The formula gives values from -255 to 255, a different sequence for each component, so
    // shifts and ceilings meet negative and odd operands.
    for (int32_t j = 0; j < n; ++j) x[c].push_back(static_cast<T>((j * (7 + 5 * c) + 3 * c) % 511 - 255));
  }
  const T* const src[3] = {x[0].data(), x[1].data(), missing_last ? nullptr : x[2].data()};
  std::vector<T> out(n);
  // The replaced component's old samples are passed apart from the three operand rows, and the
  // result goes to a row of its own, so x stays intact for the comparison below.
  lift_row(step, src, x[step.replaced].data(), n, out.data());
  for (int32_t j = 0; j < n; ++j) {
    const int32_t v[3] = {x[0][j], x[1][j], missing_last ? 0 : x[2][j]};
    const int32_t old = x[step.replaced][j];
    // The expected value is built term by term, with 0 standing in for a missing row, and then
    // scaled and signed by lift_output.
    const int32_t sum = step.term[0].of(v[0]) + step.term[1].of(v[1]) + step.term[2].of(v[2]);
    ASSERT_EQ(out[j], static_cast<T>(lift_output(step.sign, old, sum, step.out.shift & 31, step.out.mul))) << j;
    if (!missing_last) {
      ASSERT_EQ(out[j], static_cast<T>(lift_value(step, v[0], v[1], v[2]))) << j;
    }
  }
}

TEST(TransformPlanes, LiftRowMatchesTheRuleOnEveryPath) {
  LiftingStep unit;  // c1 = c1 - ((c2 + c3) >> 2)
  unit.replaced = 0;
  unit.sign = 1;
  // The sum is shifted first and multiplied afterwards. With c1 = 10, c2 = 3 and c3 = 4, 7 >> 2 is
  // 1 and the result 9; multiplying first would give -7 >> 2 = -2 and the result 8.
  unit.out = {-1, 2};
  unit.term[1] = {1, 0};
  unit.term[2] = {1, 0};
  LiftingStep weighted = unit;  // c1 = -c1 + ((3 c2 - 5 (c3 >> 1)) >> 3) * 2
  weighted.sign = -1;
  weighted.out = {2, 3};
  weighted.term[1] = {3, 0};
  weighted.term[2] = {-5, 1};
  LiftingStep ceiling = weighted;  // the last term -ceil(c3 / 2)
  ceiling.term[2] = kMinusCeilHalf;
  LiftingStep general = weighted;  // a ceiling term before the last
  general.replaced = 2;
  general.term[0] = kMinusCeilHalf;
  // This step replaces component 3, and a step may not read the component it replaces, so the term
  // copied from weighted is emptied.
  general.term[2] = {};
  for (const LiftingStep& step : {unit, weighted, ceiling, general}) {
    for (const bool missing : {false, true}) {
      // No row is dropped for the step that replaces component 3, so both turns of the inner loop
      // run it with its rows present.
      expect_row_matches_lift_value<int16_t>(step, missing && step.replaced != 2);
      expect_row_matches_lift_value<int32_t>(step, missing && step.replaced != 2);
    }
  }
}

TEST(TransformRdls, RctOnePixelModeZero) {
  const ColorTransform t = table_entry(1);
  Planes p = one_pixel({200, 100, 50});
  FilterAssignment fa;
  RunPlan plan(1);
  plan.set_iterations(-1000);
  testing::internal::CaptureStdout();
  transform_rdls(plan, t, 256, p, fa);
  // The first three lines are the forward pass, the next three the inverse that the check runs, in
  // reverse order, and then comes the verdict.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "component: 1 \ncomponent: 3 \ncomponent: 2 \n"
            "component: 2 \ncomponent: 3 \ncomponent: 1 \n"
            "Transform reversibility check ok.\n");
  // The caller gets the transformed planes with their offsets, although the inverse has run in
  // between: the check does not leave its restored image in the result.
  EXPECT_EQ(pixel_of(p), (Pixel{356, 112, 206}));
  EXPECT_EQ(fa, FilterAssignment{});
}

TEST(TransformRdls, FilterAtReplacedComponentFailsTheCheck) {
  // Filter 1 at [0][0] reads R smoothed while the first step replaces R:
  // the step can no longer be undone. A single pixel smooths to itself and
  // passes.
  const ColorTransform t = table_entry(1);
  const RunPlan plan(1);  // RDLS_MODE 0: no search, the filters as given
  FilterAssignment fa;
  fa[0][0] = 1;
  // R is 0 and 90 and smooths to 45 and 45, while G is 0, so Cv is 45 at both pixels. Nothing left
  // in the planes tells the two apart, and no inverse can bring back 0 and 90.
  Planes wide{make_plane({{0, 90}}), Plane(1, 2), Plane(1, 2)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_message([&] { transform_rdls(plan, t, 256, wide, fa); }),
            "In transform_rdls() reveribility check fails!");
  EXPECT_EQ(fatal_message([&] { transform_rdls<int16_t>(plan, t, 256, wide, fa); }),
            "In transform_rdls() reveribility check fails!");
  Planes single = one_pixel({200, 100, 50});
  EXPECT_EQ(fatal_message([&] { transform_rdls(plan, t, 256, single, fa); }), "");
  const std::string out = testing::internal::GetCapturedStdout();
  Progress quiet;
  // Works because the failed runs above left wide as it was: the pass starts from R = 0, 90 again.
  transform_planes(256, t, 1, 2, wide.p1, wide.p2, wide.p3, fa, quiet);
  EXPECT_EQ(wide.p1, make_plane({{45 + 256, 45 + 256}}));  // Cv from the smoothed R
  EXPECT_EQ(out.substr(out.size() - 34), "Transform reversibility check ok.\n");  // the single pixel
  // The message occurs once in the output of the three runs, so neither failing run printed it.
  EXPECT_EQ(out.find("check ok"), out.rfind("check ok"));
}

TEST(TransformRdls, OperandFiltersAlwaysInvert) {
  // Any filters at operand positions keep every transform exactly invertible,
  // on images of one row, one column and a block, at 8 and 12 bits.
  uint32_t seed = 1;
  // A small linear congruential generator, so a run repeats exactly. Unsigned arithmetic wraps
  // without harm, and the shift keeps the upper 16 bits, which vary better than the low ones; from
  // seed 1 the first value is 16838.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int number : kTransforms) {
    const ColorTransform t = table_entry(number);
    const RunPlan plan(number);
    for (const auto& [rows, cols, bpp] : {std::array<int32_t, 3>{1, 9, 8}, {9, 1, 8}, {6, 7, 8}, {6, 7, 12}}) {
      const int32_t range = int32_t{1} << bpp;
      for (int trial = 0; trial < 6; ++trial) {
        FilterAssignment fa;
        for (int s = 0; s < 3; ++s) {
          for (int c = 0; c < 3; ++c) {
            // Filters 0 to 6 go to positions the step reads. One at the replaced component would
            // break reversibility, as the test above shows.
            if (t.step[s].operand(c)) fa[s][c] = static_cast<int32_t>(next() % 7);
          }
        }
        const Plane r = noise_plane(rows, cols, range - 1, next()), g = noise_plane(rows, cols, range - 1, next()),
                    b = noise_plane(rows, cols, range - 1, next());
        Planes p{r, g, b};
        // The pipeline takes the filters by reference and may write to them. Passing a copy lets
        // the check below show that a plan without a search leaves them as given.
        FilterAssignment used = fa;
        testing::internal::CaptureStdout();
        const std::string error = fatal_message([&] { transform_rdls(plan, t, range, p, used); });
        // The capture ends before the assertion, because a failing ASSERT returns from the test
        // and would leave standard output captured.
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(error, "") << t.name << " " << rows << "x" << cols;
        EXPECT_NE(out.find("Transform reversibility check ok.\n"), std::string::npos);
        EXPECT_EQ(used, fa);
        // The planes were transformed: the inverse brings the input back.
        testing::internal::CaptureStdout();
        transform_planes(range, inverse_transform(t), rows, cols, p.p1, p.p2, p.p3, reorder_for_inverse(fa),
                         printing_progress());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(p.p1, r);
        ASSERT_EQ(p.p2, g);
        ASSERT_EQ(p.p3, b);
      }
    }
  }
}

// Three planes of noise from 0 to range - 1, in order, from next().
template <typename Next>
Planes noise_planes(int32_t rows, int32_t cols, int32_t range, Next& next) {
  // A braced list is evaluated left to right, so the three seeds are drawn in a fixed order.
  // Function arguments in parentheses would leave that order to the compiler.
  return Planes{noise_plane(rows, cols, range - 1, next()), noise_plane(rows, cols, range - 1, next()),
                noise_plane(rows, cols, range - 1, next())};
}

TEST(TransformRdls, ImageOfSeveralBandsGivesTheWholePlanesValues) {
  // 4100 samples wide: bands of 63 rows, the last of 7, on all the
  // threads; filters at operands reach across the band boundary. In 16-bit
  // samples at 8 bits, in 32-bit ones at 12.
  const int32_t rows = 70;
  const int32_t cols = 4100;
  uint32_t seed = 11;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int number : kTransforms) {
    const ColorTransform t = table_entry(number);
    const RunPlan plan(number);
    for (const int32_t bpp : {8, 12}) {
      SCOPED_TRACE(std::string(t.name) + " " + std::to_string(bpp) + " bits");
      const int32_t range = int32_t{1} << bpp;
      FilterAssignment fa;
      for (int s = 0; s < 3; ++s) {
        for (int c = 0; c < 3; ++c) {
          // Drawn from 1 to 6, without 0, so every operand is filtered and the bands depend on
          // rows beyond their own edges wherever the filter smooths.
          if (t.step[s].operand(c)) fa[s][c] = static_cast<int32_t>(1 + next() % 6);
        }
      }
      Planes p = noise_planes(rows, cols, range, next);
      Planes whole = p;
      testing::internal::CaptureStdout();
      transform_planes(range, t, rows, cols, whole.p1, whole.p2, whole.p3, fa, printing_progress());
      FilterAssignment used = fa;
      const std::string error = fatal_message([&] {
        if (bpp == 8) {
          transform_rdls<int16_t>(plan, t, range, p, used);
        } else {
          transform_rdls(plan, t, range, p, used);
        }
      });
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(error, "");
      EXPECT_EQ(p.p1, whole.p1);
      EXPECT_EQ(p.p2, whole.p2);
      EXPECT_EQ(p.p3, whole.p3);
    }
  }
}

// ------------------------------------------------------------ banded passes

// The planes of `p` transformed by BandTransform<T>, bands of band_rows
// rows from the top, each band on work of its own.
template <typename T>
std::array<Plane, 3> banded(int32_t range, const ColorTransform& t, const FilterAssignment& fa, const Planes& p,
                            int32_t band_rows) {
  const int32_t rows = p.p1.rows();
  const int32_t cols = p.p1.cols();
  const Plane* planes[3] = {&p.p1, &p.p2, &p.p3};
  BasicPlane<T> in[3];
  BasicPlane<T> out[3];
  for (int c = 0; c < 3; ++c) {
    in[c] = BasicPlane<T>(rows, cols);
    // Input and output are separate planes: the rows above a band must still hold input samples
    // when the band's filters reach for them.
    out[c] = BasicPlane<T>(rows, cols);
    for (size_t k = 0; k < planes[c]->size(); ++k) in[c].data()[k] = static_cast<T>(planes[c]->data()[k]);
  }
  // The windows cover whole planes, not single bands, so a band can read rows of its neighbours.
  const RowWindow<const T> from[3] = {window_of(std::as_const(in[0])), window_of(std::as_const(in[1])),
                                      window_of(std::as_const(in[2]))};
  const RowWindow<T> to[3] = {window_of(out[0]), window_of(out[1]), window_of(out[2])};
  const BandTransform<T> bands(range, t, fa, rows, cols);
  for (int32_t y0 = 0; y0 < rows; y0 += band_rows) {
    // Fresh work for each band shows that a band needs nothing left over from the one before it,
    // which is what lets bands run on different threads.
    typename BandTransform<T>::Work work;
    // The last band is cut at the image's end: 11 rows in bands of 5 run as 0 to 5, 5 to 10 and 10
    // to 11, the end row excluded.
    bands.run(y0, std::min(rows, y0 + band_rows), from, to, work);
  }
  std::array<Plane, 3> result;
  for (int c = 0; c < 3; ++c) {
    result[c] = Plane(rows, cols);
    for (size_t k = 0; k < result[c].size(); ++k) result[c].data()[k] = out[c].data()[k];
  }
  return result;
}

TEST(BandTransform, EveryBandGivesTheWholePlanesValues) {
  // Forward and inverse, with filters anywhere (at operands, at replaced
  // components, where nothing is read), against the whole-plane passes:
  // band boundaries in the first and last rows, bands of one row, images of
  // one row or column and fewer rows than bands, in 16 and 32 bits.
  uint32_t seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int number : kTransforms) {
    const ColorTransform t = table_entry(number);
    for (const auto& [rows, cols, bpp] :
         {std::array<int32_t, 3>{1, 1, 8}, {1, 9, 8}, {9, 1, 8}, {2, 3, 8}, {11, 6, 8}, {7, 5, 12}}) {
      const int32_t range = int32_t{1} << bpp;
      for (int trial = 0; trial < 4; ++trial) {
        FilterAssignment fa;
        for (int s = 0; s < 3; ++s) {
          for (int c = 0; c < 3; ++c) fa[s][c] = next() % 3 == 0 ? 0 : static_cast<int32_t>(next() % 7);
        }
        Planes p = noise_planes(rows, cols, range, next);
        Planes whole = p;
        testing::internal::CaptureStdout();
        transform_planes(range, t, rows, cols, whole.p1, whole.p2, whole.p3, fa, printing_progress());
        // The reference for the inverse is the whole-plane inverse, not p: filters at replaced
        // components are allowed here and can make the transform irreversible, so back may differ
        // from the input.
        Planes back = whole;
        transform_planes(range, inverse_transform(t), rows, cols, back.p1, back.p2, back.p3, reorder_for_inverse(fa),
                         printing_progress());
        testing::internal::GetCapturedStdout();
        // A band of all the rows is included, and bands larger than the image occur too, such as 5
        // rows for an image of 1.
        for (const int32_t band : {1, 2, 3, 5, rows}) {
          SCOPED_TRACE(std::string(t.name) + " " + std::to_string(rows) + "x" + std::to_string(cols) + " band " +
                       std::to_string(band));
          const std::array<Plane, 3> f32 = banded<int32_t>(range, t, fa, p, band);
          EXPECT_EQ(f32, (std::array<Plane, 3>{whole.p1, whole.p2, whole.p3}));
          const std::array<Plane, 3> b32 = banded<int32_t>(range, inverse_transform(t), reorder_for_inverse(fa),
                                                           whole, band);
          EXPECT_EQ(b32, (std::array<Plane, 3>{back.p1, back.p2, back.p3}));
          if (bpp == 8) {
            EXPECT_EQ(banded<int16_t>(range, t, fa, p, band), f32);
            EXPECT_EQ(banded<int16_t>(range, inverse_transform(t), reorder_for_inverse(fa), whole, band), b32);
          }
        }
      }
    }
  }
}

TEST(BandTransform, HaloIsTheReachOfTheSmoothingSteps) {
  const ColorTransform rct = table_entry(1);
  // The filters accumulate through the test, so an expectation holds for everything set so far.
  FilterAssignment fa;
  EXPECT_EQ(BandTransform<int16_t>(256, rct, fa, 4, 4).halo(), 0);
  fa[0][1] = 6;  // zeros read nothing around
  EXPECT_EQ(BandTransform<int16_t>(256, rct, fa, 4, 4).halo(), 0);
  fa[0][1] = 1;
  fa[2][0] = 3;
  fa[2][2] = 5;
  // Three smoothing filters are set but in two steps, and the halo is 2: it grows by the step,
  // because step 3 smooths a Cv that step 1 already made from smoothed G, while the filters within
  // step 3 read side by side.
  EXPECT_EQ(BandTransform<int16_t>(256, rct, fa, 4, 4).halo(), 2);
  fa[1][0] = 2;  // not an operand of step 2, but read as it replaces nothing there: ignored
  EXPECT_EQ(BandTransform<int16_t>(256, rct, fa, 4, 4).halo(), 2);
  // Filters end at 6. The constructor itself refuses 7, before any band is run.
  fa[1][1] = 7;
  EXPECT_EQ(fatal_message([&] { (void)BandTransform<int16_t>(256, rct, fa, 4, 4); }), "In denoise() bad filter_nr");
}

}  // namespace
}  // namespace lumasift::test
