// Runs of transforms given by their steps (fitted ones): forward with RDLS
// on both engines, the record that carries the steps, the inverse from it
// alone, with packing, and the record's step fields damaged.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "fit/fit_search.h"
#include "lumasift/forward.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "pipeline/sample_forward.h"
#include "test_images.h"
#include "test_support.h"
#include "transform/color_transform.h"
#include "transform/transform_steps.h"

namespace lumasift {
namespace {

using namespace test;

RgbImage gradient_image(int width, int height, int bit_depth, uint32_t seed) {
  std::array<Plane, 3> p = gradient_planes(width, height, (1 << bit_depth) - 1, seed);
  return RgbImage{std::move(p[0]), std::move(p[1]), std::move(p[2]), bit_depth};
}

// RCT with its last step c2 = G + ((3*c1 + c3) >> 3): multipliers beyond
// -1 to 1, which the engines' general row passes lift.
TransformSteps weighted_rct() {
  TransformSteps steps = steps_of(*get_color_transform(1));
  steps[2][3] = 3;  // output shift
  steps[2][4] = 3;  // the multiplier of component 1
  return steps;
}

std::string replaced_field(std::string line, const std::string& name, const std::string& value) {
  const size_t at = line.find("\t" + name + "=");
  const size_t end = line.find('\t', at + 1);
  return line.replace(at + name.size() + 2, end - at - name.size() - 2, value);
}

TEST(DescribedRun, FittedAndWeightedStepsRoundTripWithRdlsOnBothEngines) {
  const RgbImage image = gradient_image(48, 40, 8, 7);
  RunContext context(2);
  const FitResult fit = fit_transform(image.r, image.g, image.b, 8, FitOptions{}, context);
  for (const TransformSteps& steps : {weighted_rct(), steps_of(fit.fitted.transform)}) {
    RunPlan plan(steps);
    plan.set_rdls_mode(3);
    plan.set_iterations(1);
    EXPECT_EQ(plan.transform(), kDescribedTransform);
    const ForwardResult fast = forward(image, plan, context);
    plan.set_engine(Engine::reference);
    const ForwardResult reference = forward(image, plan, context);
    EXPECT_EQ(fast.bits, reference.bits);
    EXPECT_EQ(fast.record.filters, reference.record.filters);
    EXPECT_EQ(fast.components, reference.components);

    // The record line alone rebuilds the transform and proves the result.
    const std::string line = format_log_line(fast.record);
    EXPECT_EQ(line.rfind("lumasift-record 1\tinput=\ttransform=fit\t", 0), 0U) << line;
    EXPECT_NE(line.find("\tstep3="), std::string::npos);
    const LogRecord parsed = parse_log_line(line);
    ASSERT_TRUE(parsed.steps.has_value());
    EXPECT_EQ(*parsed.steps, steps);
    const RgbImage back = inverse(written_components(fast), parsed, context);
    EXPECT_EQ(back.r, image.r);
    EXPECT_EQ(back.g, image.g);
    EXPECT_EQ(back.b, image.b);
  }
  // Without RDLS and with level packing on a 12-bit image of few levels.
  RgbImage sparse = gradient_image(24, 20, 12, 3);
  for (Plane* p : {&sparse.r, &sparse.g, &sparse.b}) {
    for (size_t k = 0; k < p->size(); ++k) p->data()[k] &= 0xF0F;
  }
  for (const Packing packing : {Packing::off, Packing::on}) {
    RunPlan plan(weighted_rct());
    plan.set_packing(packing);
    const ForwardResult run = forward(sparse, plan, context);
    EXPECT_EQ(run.record.packing.has_value(), packing == Packing::on);
    const RgbImage back = inverse(written_components(run), parse_log_line(format_log_line(run.record)), context);
    EXPECT_EQ(back.r, sparse.r);
    EXPECT_EQ(back.b, sparse.b);
  }
}

// A description that replaces component 1 twice (R - G, then back to R):
// the output's bits do not bound the value it holds between its steps, so
// its run keeps 32-bit samples where a fitted member's takes 16.
TEST(DescribedRun, ComponentReplacedTwiceRunsInWideSamples) {
  // {replaced, sign, out mul, out shift, then mul, shift, kind of each term}
  const TransformSteps twice = {{{1, 1, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                                 {3, 1, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                                 {1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}}};
  const RunPlan plan(twice);
  EXPECT_EQ(plan_sample_bits(plan, 8), 32);
  EXPECT_EQ(plan_sample_bits(RunPlan(weighted_rct()), 8), 16);
  const RgbImage image = gradient_image(20, 14, 8, 7);
  RunContext context(2);
  const ForwardResult run = forward(image, plan, context);
  EXPECT_EQ(run.components[0], image.r);
  for (size_t k = 0; k < image.b.size(); ++k) {
    ASSERT_EQ(run.components[2].data()[k], image.b.data()[k] - image.g.data()[k] + 256) << k;  // B - G, offset
  }
  const RgbImage back = inverse(written_components(run), parse_log_line(format_log_line(run.record)), context);
  EXPECT_EQ(back.b, image.b);
}

TEST(DescribedRun, RefusesStepsThatAreNotATransformForTheInput) {
  TransformSteps bad = weighted_rct();
  bad[0][0] = 4;
  EXPECT_EQ(fatal_message([&] { RunPlan plan(bad); }), "step 1 replaces component 4: 1 to 3 expected");
  TransformSteps wide = weighted_rct();
  wide[2][3] = 0;  // c2 = G + 3*c1 + c3: far outside the range
  RunPlan plan(wide);
  EXPECT_EQ(fatal_message([&] { (void)forward(gradient_image(8, 8, 8, 1), plan); }),
            "component 2 may take values from -765 to 1020 at input depth 8, outside both 0 to 255 and -255 to 255");
}

TEST(DescribedRun, DamagedStepFieldsAreNamed) {
  const RgbImage image = gradient_image(16, 12, 8, 5);
  RunPlan plan(weighted_rct());
  plan.set_rdls_mode(3);
  plan.set_iterations(1);
  const ForwardResult run = forward(image, plan);
  const std::string line = format_log_line(run.record);
  const struct {
    std::string field, value, message;
  } cases[] = {
      {"step2", "1 2 3", "Record: step2 holds 3 values, 13 expected"},
      {"step1", "1 -1 1 0 0 0 0 1 0 0 0 0 x", "Record: step1 is not a whole number: \"x\""},
      {"step3", "2 0 1 3 3 0 0 0 0 0 1 0 0", "Record: step3 has sign 0: 1 or -1 expected"},
      {"step3", "2 1 1 3 3 0 0 5 0 0 1 0 0", "Record: step3 reads component 2, which it replaces"},
      {"step3", "2 1 1 0 3 0 0 0 0 0 1 0 0",
       "Record: step1 to step3 make no transform for 8-bit input: component 2 may take values from -765 to 1020 "
       "at input depth 8, outside both 0 to 255 and -255 to 255"},
      {"transform", "1", "Record: field step1 with transform 1: only a transform fit has steps"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fatal_message([&] { (void)parse_log_line(replaced_field(line, c.field, c.value)); }), c.message)
        << c.field << "=" << c.value;
  }
  // A step that still makes a transform, but another: the restored image is caught.
  const LogRecord other = parse_log_line(replaced_field(line, "step3", "2 1 1 3 2 0 0 0 0 0 1 0 0"));
  EXPECT_EQ(fatal_message([&] { (void)inverse(written_components(run), other); }),
            "Restored sample outside 0 to 255: the components do not match the log line");
  const LogRecord subtle = parse_log_line(replaced_field(line, "step3", "2 1 1 3 3 0 0 0 0 0 1 1 0"));
  EXPECT_EQ(fatal_message([&] { (void)inverse(written_components(run), subtle); }),
            "Restored image does not match the input's checksum in the record");
}

}  // namespace
}  // namespace lumasift
