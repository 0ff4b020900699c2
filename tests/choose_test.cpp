// lumasift::choose in process: every candidate priced as the search and the
// codecs price it, the same table and choice with any number of threads,
// the order and the tie rule, the observer's lines and cancelling, and the
// checks of its settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/choose.h"
#include "lumasift/codecs.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

// Feeds small seeded gradient images to choose() and compares its candidates' bits with prices
// worked out again here. For that, a candidate's transform, mode and iterations go back through
// forward(), and the result goes to entropy_price or codec_price, depending on whether the measure
// names a codec. Prices are doubles compared for exact equality, so both sides have to add in the
// same order. The remaining tests compare choose() with its own single-threaded run, with a flat
// image, with the lines an observer receives, and with the messages of refused settings.
RgbImage gradient_image(int width, int height, int maxval, uint32_t seed) {
  std::array<Plane, 3> p = gradient_planes(width, height, maxval, seed);
  return {std::move(p[0]), std::move(p[1]), std::move(p[2]), bit_depth(maxval)};
}

// What the tests price a forward run at, independently of choose().
double entropy_price(const ForwardResult& r, int32_t mode) {
  double bits[3];
  for (int c = 0; c < 3; ++c) {
    // The range passed on excludes the expansion bits, which go in separately: depth 9 with 1
    // extra bit gives 1 << 8 = 256 and extra 1.
    const int32_t extra = r.record.extra_bits[c];
    bits[c] = estimate_bits(r.components[c], mode, 1 << (r.depth[c] - extra), extra);
  }
  // Floating-point addition is not associative, so the grouping is part of the expected value;
  // another order could differ in the last bit and fail the exact comparison.
  return (bits[0] + bits[1]) + bits[2];
}

// Encodes the written components one by one as separate images and counts 8 bits for each byte of
// the encoded results.
double codec_price(const ForwardResult& r, codecs::Codec codec) {
  double bits = 0;
  for (const WrittenComponent& w : written_components(r)) {
    codecs::Image im{w.samples.cols(), w.samples.rows(), 1, w.maxval, {}};
    im.samples.assign(w.samples.data(), w.samples.data() + w.samples.size());
    bits += 8.0 * static_cast<double>(codecs::encode(codec, im).size());
  }
  return bits;
}

TEST(Choose, PricesEveryCandidateAsTheSearchAndTheCodecDo) {
  const RgbImage image = gradient_image(36, 28, 255, 4);
  ChooseSettings settings;
  settings.settings = {{0, 0}, {3, 1}, {1, 2}};
  for (const char* measure : {"3", "1", "jpegls"}) {
    SCOPED_TRACE(measure);
    settings.measure = parse_measure(measure);
    // The codec lookup is reached only for a measure that names a codec; a codec that cannot be
    // used here skips its round, while the entropy rounds still run.
    if (!settings.measure.codec.empty() && !codec_missing(*codecs::find_codec(measure)).empty()) continue;
    const ChooseResult chosen = choose(image, settings);
    // Three settings times the five default transforms.
    ASSERT_EQ(chosen.candidates.size(), 15u);
    for (const Candidate& c : chosen.candidates) {
      SCOPED_TRACE(chosen_line(c));
      const ForwardResult r = forward(image, {c.transform, c.rdls_mode, c.iterations});
      if (settings.measure.codec.empty()) {
        EXPECT_EQ(c.bits, entropy_price(r, settings.measure.rdls_mode));
        // The search's own total, for a candidate searched in the measure's mode.
        if (c.rdls_mode == settings.measure.rdls_mode) {
          // Under measure 3 this applies to the {3, 1} candidates, under measure 1 to the {1, 2}
          // ones; the {0, 0} candidates are only repriced.
          EXPECT_EQ(c.bits, r.bits);
        }
      } else {
        // The codec can be fixed because jpegls is the only codec in the list of measures above.
        EXPECT_EQ(c.bits, codec_price(r, codecs::Codec::jpegls));
      }
      EXPECT_LE(chosen.candidates[chosen.chosen_index].bits, c.bits);
    }
    const Candidate& best = chosen.candidates[chosen.chosen_index];
    // Runs the winner once more on its own: the result choose() hands back must belong to the
    // chosen index, not to another candidate.
    const ForwardResult r = forward(image, {best.transform, best.rdls_mode, best.iterations});
    EXPECT_EQ(r.record.filters, chosen.chosen.record.filters);
    EXPECT_EQ(r.components, chosen.chosen.components);
  }
}

// The same with any number of candidates at once and any thread budget.
TEST(Choose, GivesTheSameTableWithAnyNumberOfThreads) {
  const RgbImage image = gradient_image(40, 32, 1023, 9);
  ChooseSettings settings;
  settings.settings = {{0, 0}, {2, 1}, {3, -1000}};
  settings.max_parallel = 1;
  RunContext one(1);
  const ChooseResult alone = choose(image, settings, one);
  // Spelling out std::pair in the first element fixes the list's type; the bare braces after it
  // convert to that type.
  for (const auto& [parallel, threads] : {std::pair{2, 0}, {5, 0}, {0, 0}, {0, 2}, {0, 3}, {3, 7}}) {
    SCOPED_TRACE(testing::Message() << parallel << " at once, " << threads << " threads");
    settings.max_parallel = parallel;
    RunContext context(threads);
    const ChooseResult many = choose(image, settings, context);
    EXPECT_EQ(many.chosen_index, alone.chosen_index);
    // Has to stop the test on a mismatch, as the loop below indexes both tables by one size.
    ASSERT_EQ(many.candidates.size(), alone.candidates.size());
    for (size_t k = 0; k < many.candidates.size(); ++k) EXPECT_EQ(many.candidates[k].bits, alone.candidates[k].bits);
    EXPECT_EQ(many.chosen.components, alone.chosen.components);
  }
}

TEST(Choose, ListsCandidatesTransformMajorAndKeepsTheEarlierOfEqualOnes) {
  // One colour all over: every candidate's components cost the same bits.
  RgbImage flat{Plane(6, 7, 90), Plane(6, 7, 120), Plane(6, 7, 30), 8};
  ChooseSettings settings;
  // Listed as 3 before 1, so the expected order shows that the lists' own order counts, not the
  // numbers.
  settings.transforms = {3, 1};
  settings.settings = {{3, 1}, {0, 0}};
  settings.packing = Packing::off;
  const ChooseResult r = choose(flat, settings);
  std::vector<std::string> order;
  for (const Candidate& c : r.candidates) order.push_back(chosen_line(c));
  EXPECT_EQ(order, (std::vector<std::string>{"chosen 3 3 1", "chosen 3 0 0", "chosen 1 3 1", "chosen 1 0 0"}));
  // The tie has to be real, or index 0 below would say nothing about how equal candidates are
  // settled.
  for (const Candidate& c : r.candidates) EXPECT_EQ(c.bits, r.candidates[0].bits);
  EXPECT_EQ(r.chosen_index, 0u);
  EXPECT_EQ(r.chosen.record.transform, 3);
}

TEST(Choose, ReportsEachCandidateInOrderAndStopsWhenCancelled) {
  struct Lines : Observer {
    std::vector<std::string> lines;
    // Must stay above the candidate count of a default run, or the first, uncancelled call below
    // would be stopped too.
    size_t stop_after = 100;
    void progress(std::string_view line) override { lines.emplace_back(line); }
    bool cancelled() override { return lines.size() >= stop_after; }
  };
  const RgbImage image = gradient_image(30, 20, 255, 2);
  ChooseSettings settings;
  settings.max_parallel = 3;
  Lines seen;
  const ChooseResult r = choose(image, settings, &seen);
  ASSERT_EQ(seen.lines.size(), r.candidates.size());
  for (size_t k = 0; k < r.candidates.size(); ++k) {
    // 600 is the pixel count, 30 x 20. The lines must follow table order although three candidates
    // may run at once.
    EXPECT_EQ(seen.lines[k], candidate_line(r.candidates[k], settings.measure, 600) + "\n");
  }
  Lines stopping;
  stopping.stop_after = 1;
  EXPECT_THROW((void)choose(image, settings, &stopping), Cancelled);
  // Only an early stop is required, not an exact number of lines.
  EXPECT_LT(stopping.lines.size(), r.candidates.size());
}

TEST(Choose, ChecksItsSettingsAndTheImage) {
  const RgbImage image = gradient_image(8, 6, 255, 1);
  const auto refusal = [&](const ChooseSettings& s) { return fatal_message([&] { (void)choose(image, s); }); };
  ChooseSettings s;
  s.transforms = {};
  EXPECT_EQ(refusal(s), "no transform is listed");
  // Resetting before each case leaves a single fault in the settings, so the message can come from
  // that one only.
  s = {};
  s.settings = {};
  EXPECT_EQ(refusal(s), "no setting is listed");
  s = {};
  s.measure = {1000, ""};
  EXPECT_EQ(refusal(s), "measure RDLS_MODE 1000 is not one of 1, 2, 3, 101, 102, 103, 201, 202, 203");
  s = {};
  s.measure = {3, "j2k"};
  EXPECT_EQ(refusal(s), "a measure is an RDLS_MODE or a codec, not both");
  s = {};
  s.settings = {{0, 0}, {1000, 1}};  // nothing to price the candidates in RDLS_MODE 1000 with
  EXPECT_EQ(refusal(s), kNoCompressorMessage);
  EXPECT_EQ(fatal_message([] { (void)parse_measure("jpeg"); }),
            "\"jpeg\" is not a measure: one of 1, 2, 3, 101, 102, 103, 201, 202, 203, jpegls, j2k or jxl");
  EXPECT_EQ(measure_name(parse_measure("103")), "103");
  EXPECT_EQ(measure_name(parse_measure("jxl")), "jxl");

  RgbImage bad = gradient_image(8, 6, 255, 1);
  bad.bit_depth = 4;  // samples above 15
  EXPECT_EQ(fatal_message([&] { (void)choose(bad, ChooseSettings{}); }), "Read val out of bpp");
}

}  // namespace
}  // namespace lumasift::test
