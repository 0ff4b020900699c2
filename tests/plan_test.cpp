// The run plan: each setting checked where it enters, with the tool's
// messages and in the tool's order, and RDLS_MODE decoded into what a
// search measures and over which pixels, and back into the logged number.
#include "lumasift/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec_support.h"
#include "lumasift/tables.h"
#include "test_support.h"
#include "transform/color_transform.h"

namespace lumasift::test {
namespace {

// Puts settings into a RunPlan through its constructor, its setters or the helper plan_of, and
// reads them back through the accessors. A refusal is observed through fatal_message, which yields
// the message text, or an empty string when the setting was accepted. The mode numbers are checked
// in both directions, number to Estimate and Estimate to number, so the logged number and the
// decoded one must agree. The last two tests compare the tables with what the lookup functions
// accept, and look at the error codes instead of the texts.
constexpr const char* kBadTransform = "In main() bad TRANSF_TYPE";
constexpr const char* kBadMode = "estimate_bits_component_RDLS_MODE() bad RDLS_MODE";

// Numbering an estimate is constexpr: the compiler checks it.
static_assert(rdls_mode_of(std::nullopt) == 0);
// The number is a base for the subset plus a digit for the measure: all adds 0, random 100, fields
// 200, and samples, avg_errors and med_errors count 1, 2, 3. So med_errors over fields is 200 + 3
// = 203.
static_assert(rdls_mode_of(Estimate{Measure::samples, Subset::all}) == 1);
static_assert(rdls_mode_of(Estimate{Measure::avg_errors, Subset::all}) == 2);
static_assert(rdls_mode_of(Estimate{Measure::med_errors, Subset::all}) == 3);
static_assert(rdls_mode_of(Estimate{Measure::samples, Subset::random}) == 101);
static_assert(rdls_mode_of(Estimate{Measure::avg_errors, Subset::random}) == 102);
static_assert(rdls_mode_of(Estimate{Measure::med_errors, Subset::random}) == 103);
static_assert(rdls_mode_of(Estimate{Measure::samples, Subset::fields}) == 201);
static_assert(rdls_mode_of(Estimate{Measure::avg_errors, Subset::fields}) == 202);
static_assert(rdls_mode_of(Estimate{Measure::med_errors, Subset::fields}) == 203);
// The compressor measure stands outside that sum and is numbered with Subset::all alone.
static_assert(rdls_mode_of(Estimate{Measure::compressor, Subset::all}) == 1000);

TEST(RunPlan, RdlsModesDecodedAndNumberedAgain) {
  const std::pair<int32_t, Estimate> modes[] = {
      {1, {Measure::samples, Subset::all}},         {2, {Measure::avg_errors, Subset::all}},
      {3, {Measure::med_errors, Subset::all}},      {101, {Measure::samples, Subset::random}},
      {102, {Measure::avg_errors, Subset::random}}, {103, {Measure::med_errors, Subset::random}},
      {201, {Measure::samples, Subset::fields}},    {202, {Measure::avg_errors, Subset::fields}},
      {203, {Measure::med_errors, Subset::fields}}, {1000, {Measure::compressor, Subset::all}},
  };
  for (const auto& [mode, estimate] : modes) EXPECT_EQ(estimate_of_rdls_mode(mode), estimate) << "mode " << mode;
  // Mode 0 is a valid setting without an estimate, so it decodes to nullopt and must not be
  // refused like the numbers below.
  EXPECT_EQ(estimate_of_rdls_mode(0), std::nullopt);
  // The values sit just outside each accepted group: 4 and 100, 104 and 200, 204, 999 and 1001.
  // 100 and 200 name a subset without a measure, and -103 shows that the sign is not dropped.
  for (int32_t mode : {4, 100, 104, 200, 204, 301, 999, 1001, -1, -103, 2000}) {
    EXPECT_EQ(fatal_message([&] { (void)estimate_of_rdls_mode(mode); }), kBadMode) << "mode " << mode;
  }
}

// The subsets are taken on images of at least 200 x 200 only.
TEST(RunPlan, SubsetsOnLargeImagesOnly) {
  const Estimate random{Measure::med_errors, Subset::random};
  EXPECT_TRUE(random.uses_subset(200, 200));
  // The limit holds for each side and not for the area: 199 x 1000 has 199000 pixels, far more
  // than the 40000 of 200 x 200, and still uses no subset.
  EXPECT_FALSE(random.uses_subset(199, 1000));
  EXPECT_FALSE(random.uses_subset(1000, 199));
  // The parentheses around the Estimate are needed: the preprocessor would take the comma inside
  // its braces as one between macro arguments.
  EXPECT_FALSE((Estimate{Measure::samples, Subset::all}).uses_subset(1000, 1000));
}

TEST(RunPlan, SearchFollowsRdlsModeAndIterations) {
  struct Case {
    int32_t mode, iterations;
    Search search;
  };
  // Mode 0 wins over any ITERATIONS here, even -1000. With another mode -1000 selects the
  // exhaustive search, while 1, 0 and -5 give the heuristic one, so being negative is not enough.
  const Case cases[] = {{0, 1, Search::none},
                        {0, -1000, Search::none},
                        {3, 1, Search::heuristic},
                        {3, 0, Search::heuristic},
                        {103, -5, Search::heuristic},
                        {2, -1000, Search::exhaustive},
                        {1000, -1000, Search::exhaustive}};
  for (const Case& c : cases) {
    RunPlan plan(3);
    plan.set_rdls_mode(c.mode);
    plan.set_iterations(c.iterations);
    EXPECT_EQ(plan.search(), c.search) << c.mode << " " << c.iterations;
    EXPECT_EQ(plan.rdls(), c.mode != 0);
    EXPECT_EQ(plan.rdls_mode(), c.mode);
    EXPECT_EQ(plan.iterations(), c.iterations);
  }
}

// A plan made as the tool and the Python package make one, in their order:
// transform, RDLS_MODE, ITERATIONS, the compressor's name, then its jobs
// and time limit.
struct Settings {
  // settings() fills these fields by position and the five numbers share one type, so swapping two
  // of them here would still compile and quietly feed the wrong value to each check.
  int32_t transform, mode, iterations, jobs, timeout;
  std::string compressor;
};

Settings settings(int32_t transform, int32_t mode, int32_t iterations, int32_t jobs, int32_t timeout,
                  const std::string& compressor = "") {
  return {transform, mode, iterations, jobs, timeout, compressor};
}

// The order of the steps is what the refusal test measures. The constructor sees transform and
// mode first, compressor_codec then refuses a bad name, and only after that does set_compressor
// look at jobs and time limit.
RunPlan plan_of(const Settings& s) {
  RunPlan plan(s.transform, s.mode, s.iterations);
  plan.set_engine(Engine::reference);
  const std::optional<codecs::Codec> codec = compressor_codec(s.compressor);
  plan.set_compressor({s.jobs, s.timeout, codec});
  return plan;
}

// Each setting is refused with its message; settings given together are
// checked in the tool's order: transform, RDLS_MODE, the compressor,
// compressor jobs, then the compressor's time limit.
TEST(RunPlan, RefusalsInTheToolsOrder) {
  for (int32_t transform : {4, 6, -1}) EXPECT_EQ(fatal_message([&] { (void)RunPlan(transform); }), kBadTransform);
  for (int32_t transform : {0, 1, 2, 3, 5}) EXPECT_EQ(fatal_message([&] { (void)RunPlan(transform); }), "");

  const std::string bad_jobs = "compressor_jobs must be from 0 (automatic) to 64";
  const std::string bad_timeout = "compressor_timeout_seconds must be from 0 (no limit) to 86400";
  // The list of codecs differs between builds, so it comes from built_codecs() and is not written
  // out.
  const std::string bad_compressor =
      "compressor must be jpegls, j2k or jxl (this build has: " + built_codecs() + "), not \"gzip\"";
  RunPlan plan(1);
  EXPECT_EQ(plan.compressor().jobs, kAutomaticCompressorJobs);
  EXPECT_EQ(fatal_message([&] { plan.set_compressor({-1, 0}); }), bad_jobs);
  EXPECT_EQ(fatal_message([&] { plan.set_compressor({65, 0}); }), bad_jobs);
  // The jobs value is a valid 1, so that only the time limit can cause the refusal.
  EXPECT_EQ(fatal_message([&] { plan.set_compressor({1, -1}); }), bad_timeout);
  EXPECT_EQ(fatal_message([&] { plan.set_compressor({1, 86401}); }), bad_timeout);
  EXPECT_EQ(plan.compressor().jobs, 0);  // a refused setting changes nothing
  // Both upper limits are themselves allowed: 64 and 86400 pass where 65 and 86401 were refused.
  plan.set_compressor({64, 86400});
  EXPECT_EQ(plan.compressor().jobs, 64);
  EXPECT_EQ(plan.compressor().timeout_seconds, 86400);

  // Each refused row leaves several later settings bad as well, except the time limit row, where
  // nothing follows. The message that comes out therefore tells which check ran first; from row to
  // row the setting just refused is mended.
  const std::pair<Settings, std::string> cases[] = {
      {settings(4, 4, 0, -1, -1, "gzip"), kBadTransform},
      {settings(1, 4, 0, -1, -1, "gzip"), kBadMode},
      {settings(1, 3, 0, -1, -1, "gzip"), bad_compressor},
      {settings(1, 3, 0, -1, -1, "JPEGLS"),
       "compressor must be jpegls, j2k or jxl (this build has: " + built_codecs() + "), not \"JPEGLS\""},
      {settings(1, 3, 0, -1, -1), bad_jobs},
      {settings(1, 3, 0, 2, -1), bad_timeout},
      {settings(5, 1000, -1000, 3, 7), ""},
  };
  for (const auto& [s, message] : cases) EXPECT_EQ(fatal_message([&] { (void)plan_of(s); }), message);
  // Index 6 is the last row, the one whose message is empty. A row added before it shifts the
  // index, and plan_of would then be refused here, outside fatal_message.
  const RunPlan full = plan_of(cases[6].first);
  EXPECT_EQ(full.transform(), 5);
  EXPECT_EQ(full.estimate(), (Estimate{Measure::compressor, Subset::all}));
  EXPECT_EQ(full.search(), Search::exhaustive);
  EXPECT_EQ(full.engine(), Engine::reference);
  EXPECT_EQ(full.compressor().jobs, 3);
  EXPECT_EQ(full.compressor().timeout_seconds, 7);
  EXPECT_EQ(full.compressor().codec, std::nullopt);
}

// The compressor named as the tool's LUMASIFT_COMPRESSOR is: "" the script,
// a codec this build has by its name; the refusals name the setting.
TEST(RunPlan, CompressorByName) {
  EXPECT_EQ(compressor_codec(""), std::nullopt);
  for (const codecs::Codec c : codecs::kCodecs) {
    const std::string name(codecs::codec_name(c));
    // A codec the build lacks is still a known name, so its refusal ends with the codec's own
    // message instead of the "not" form used for unknown names.
    const std::string expected = codecs::codec_available(c)
                                     ? ""
                                     : "LUMASIFT_COMPRESSOR must be jpegls, j2k or jxl (this build has: " +
                                           built_codecs() + "): " + codecs::unavailable_message(c);
    EXPECT_EQ(fatal_message([&] { (void)compressor_codec(name, "LUMASIFT_COMPRESSOR"); }), expected) << name;
    if (!codecs::codec_available(c)) continue;
    EXPECT_EQ(compressor_codec(name), c);
    const RunPlan plan = plan_of(settings(3, 1000, 1, 0, 0, name));
    EXPECT_EQ(plan.compressor().codec, c);
  }
  // The name is compared as it stands, without trimming: one leading space makes j2k unknown.
  EXPECT_EQ(fatal_message([&] { (void)compressor_codec(" j2k", "LUMASIFT_COMPRESSOR"); }),
            "LUMASIFT_COMPRESSOR must be jpegls, j2k or jxl (this build has: " + built_codecs() + "), not \" j2k\"");
}

// The tables front ends show: every transform and RDLS_MODE the library
// takes, and nothing else; each setting refused with its code.
TEST(Tables, EveryTransformAndRdlsModeOnce) {
  std::vector<int32_t> transforms;
  for (const TransformEntry& t : transform_table()) {
    transforms.push_back(t.number);
    // value() fails the test at once if the table lists a number that get_color_transform does not
    // take.
    const ColorTransform c = get_color_transform(t.number).value();
    EXPECT_EQ(t.name, c.name);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FALSE(t.components[k].empty()) << t.name;
      EXPECT_EQ(t.expansion[k], c.expansion[k]) << t.name;
      EXPECT_EQ(t.rdls_expansion[k], c.rdls_expansion[k]) << t.name;
    }
  }
  std::vector<int32_t> accepted;
  // The scan runs well past both ends and goes upward, so the comparison also requires the table
  // to be in ascending order without duplicates.
  for (int32_t n = -10; n <= 1100; ++n) {
    if (get_color_transform(n)) accepted.push_back(n);
  }
  EXPECT_EQ(transforms, accepted);

  std::vector<int32_t> modes;
  for (const RdlsModeEntry& m : rdls_mode_table()) {
    modes.push_back(m.number);
    EXPECT_EQ(rdls_mode_of(m.estimate), m.number);
  }
  // Written out by hand, so a mode added to or dropped from the table has to be changed here too.
  EXPECT_EQ(modes, (std::vector<int32_t>{0, 1, 2, 3, 101, 102, 103, 201, 202, 203, 1000}));
}

TEST(Tables, SettingsRefusedWithTheirCodes) {
  EXPECT_EQ(error_code_of([] { RunPlan plan(4); }), ErrorCode::bad_arguments);
  EXPECT_EQ(error_code_of([] { (void)estimate_of_rdls_mode(4); }), ErrorCode::bad_arguments);
  // The temporary plan has a valid transform, so the code can only come from set_compressor.
  EXPECT_EQ(error_code_of([] { RunPlan(1).set_compressor({-1, 0}); }), ErrorCode::bad_arguments);
  EXPECT_EQ(error_code_name(ErrorCode::too_wide), "too_wide");
  EXPECT_EQ(error_code_name(ErrorCode::internal), "internal");
}

}  // namespace
}  // namespace lumasift::test
