// The built-in codecs in memory: every depth and shape comes back exactly,
// JPEG-LS's colour transformations, images and data that are refused, and
// encoding from several threads at once. A codec missing from the build is
// skipped here; codecs_unavailable_test covers a build without any.
#include "lumasift/codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "codec_support.h"
#include "test_support.h"

// CharLS itself, where the build has the JPEG-LS codec (tests/CMakeLists.txt).
#ifdef LUMASIFT_TEST_HAS_CHARLS
#include <charls/charls.h>
#endif

namespace lumasift::test {
namespace {

using codecs::Codec;
using codecs::Image;
using codecs::JpeglsColor;
using codecs::JpeglsInterleave;

// Noise around a diagonal gradient, each component with its own seed, with
// both ends of the range present.
Image noise_image(int32_t width, int32_t height, int32_t components, int32_t maxval, uint32_t seed = 1) {
  Image im{width, height, components, maxval, {}};
  // The cast comes first so that the whole product is computed as size_t and not as int32_t.
  im.samples.resize(static_cast<size_t>(width) * height * components);
  for (int32_t c = 0; c < components; ++c) {
    const Plane p = noise_plane(height, width, maxval, seed + static_cast<uint32_t>(c));
    // Samples lie interleaved per pixel: with 3 components, component 1 of pixel 2 goes to index 2
    // * 3 + 1 = 7. noise_plane() takes the height before the width, the reverse of Image.
    for (size_t k = 0; k < p.size(); ++k) im.samples[k * components + c] = static_cast<uint16_t>(p.data()[k]);
  }
  // Written last, over the noise, so that both extremes are present whatever the seed. The last
  // sample of the image belongs to its last component.
  im.samples.front() = static_cast<uint16_t>(maxval);
  im.samples.back() = 0;
  return im;
}

// Labels failures, for example "37x23x3 maxval 255".
std::string describe(const Image& im) {
  return std::to_string(im.width) + "x" + std::to_string(im.height) + "x" + std::to_string(im.components) +
         " maxval " + std::to_string(im.maxval);
}

// The depth n of a maxval, and 2^n - 1.
int32_t full_maxval(int32_t maxval) { return (1 << bit_depth(maxval)) - 1; }

class EachCodec : public testing::TestWithParam<Codec> {
 protected:
  // Skipping in SetUp() keeps the bodies from running, so the tests below may encode without
  // asking whether the codec is there.
  void SetUp() override {
    const std::string missing = codec_missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // Encodes with the default options. A refusal by either call is an error in the test using it.
  [[nodiscard]] Image round_trip(const Image& im) const {
    return codecs::decode(GetParam(), codecs::encode(GetParam(), im));
  }
};

TEST_P(EachCodec, EveryDepthAndShapeComesBack) {
  struct Shape {
    int32_t width, height;
  };
  // One column, one row, and odd sizes in both directions.
  const Shape shapes[] = {{1, 29}, {29, 1}, {37, 23}};
  // Depths of 1, 2, 8, 9, 12 and 16 bits, each at its full maxval 2^n - 1, so that JPEG XL too
  // must return the maxval unchanged.
  for (const int32_t maxval : {1, 3, 255, 511, 4095, 65535}) {
    for (const Shape s : shapes) {
      for (const int32_t components : {1, 3}) {
        const Image im = noise_image(s.width, s.height, components, maxval);
        EXPECT_EQ(round_trip(im), im) << describe(im);
      }
    }
  }
}

// JPEG-LS and JPEG 2000 record any maxval; JPEG XL keeps the depth only.
TEST_P(EachCodec, OtherMaxvals) {
  // None is of the form 2^n - 1. JPEG XL gives back 3, 255, 1023 and 65535 for them.
  for (const int32_t maxval : {2, 200, 1000, 40000}) {
    for (const int32_t components : {1, 3}) {
      Image expected = noise_image(19, 11, components, maxval);
      const Image back = round_trip(expected);
      // Changed only after the round trip, which needs the original maxval. The samples are not
      // rescaled: a sample of 1000 stays 1000 under maxval 1023.
      if (GetParam() == Codec::jxl) expected.maxval = full_maxval(maxval);
      EXPECT_EQ(back, expected) << describe(expected);
    }
  }
}

TEST_P(EachCodec, DamagedDataIsAnError) {
  // The image is large enough for its encoding to exceed the 20 bytes kept by one of the cuts
  // below; a much smaller one could break that.
  const std::vector<uint8_t> good = codecs::encode(GetParam(), noise_image(64, 48, 1, 4095));
  const std::string name(codecs::codec_name(GetParam()));
  // Empty input is the one case with an exact message, the same for all codecs. The others only
  // have to give some message, as the wording may differ by codec.
  EXPECT_EQ(fatal_message([&] { (void)codecs::decode(GetParam(), {}); }),
            "no " + name + " data to decode: the input is empty");
  std::vector<uint8_t> garbage(500);
  // A fixed pattern that wraps at 256 (11, 48, 85 and so on), so a failure can be repeated.
  for (size_t k = 0; k < garbage.size(); ++k) garbage[k] = static_cast<uint8_t>(k * 37 + 11);
  EXPECT_NE(fatal_message([&] { (void)codecs::decode(GetParam(), garbage); }), "") << "garbage";
  // From little more than a file signature to a file lacking just its final byte, so a decoder
  // that returns a partly filled image is caught as well.
  for (const size_t keep : {size_t{2}, size_t{20}, good.size() / 2, good.size() - 1}) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_NE(fatal_message([&] { (void)codecs::decode(GetParam(), cut); }), "") << "cut to " << keep << " bytes";
  }
}

// Every call keeps its own state: encodings made at once on several
// threads are those made one after another.
TEST_P(EachCodec, ThreadsEncodeAtOnce) {
  std::vector<Image> images;
  std::vector<std::vector<uint8_t>> serial;
  for (uint32_t k = 0; k < 4; ++k) {
    // Width, components, maxval and seed vary with k: 40 x 30 grey and 41 x 30 RGB at 255, then 42
    // x 30 grey and 43 x 30 RGB at 1023. State shared between calls would therefore show as a
    // difference.
    images.push_back(noise_image(40 + static_cast<int32_t>(k), 30, k % 2 == 0 ? 1 : 3, k < 2 ? 255 : 1023, k));
    serial.push_back(codecs::encode(GetParam(), images.back()));
  }
  // Sized before any thread starts. Each thread assigns its own element, so no lock is needed,
  // whereas push_back from the threads would be a data race.
  std::vector<std::vector<uint8_t>> parallel(images.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < images.size(); ++k) {
    // `k` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, k] { parallel[k] = codecs::encode(GetParam(), images[k]); });
  }
  // All threads must be joined before the results are read, and before the vector of threads is
  // destroyed.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(parallel, serial);
}

std::string codec_test_name(const testing::TestParamInfo<Codec>& info) {
  return std::string(codecs::codec_name(info.param)) + skip_tag(codec_missing(info.param));
}

INSTANTIATE_TEST_SUITE_P(Codecs, EachCodec, testing::ValuesIn(codecs::kCodecs), codec_test_name);

// JPEG-LS takes samples of 2 to 16 bits: a 1-bit component is coded at 2
// bits, with MAXVAL 1 in a preset-parameters segment.
TEST_NEEDING(Jpegls, OneBitIsCodedAtTwoBits, codec_missing(Codec::jpegls)) {
  const std::vector<uint8_t> data = codecs::encode(Codec::jpegls, noise_image(16, 8, 1, 1));
  // SOI, then the frame header SOF55: length (2 bytes), then the precision.
  ASSERT_GT(data.size(), 8u);
  // Bytes 0 and 1 are SOI, 2 and 3 the marker 0xFFF7, 4 and 5 the segment's length, and 6 the
  // precision.
  EXPECT_EQ(data[2], 0xFF);
  EXPECT_EQ(data[3], 0xF7);
  EXPECT_EQ(data[6], 2);
  // LSE (0xFFF8) of type 1 with MAXVAL 1.
  const uint8_t lse[] = {0xFF, 0xF8, 0x00, 0x0D, 0x01, 0x00, 0x01};
  // Searched for and not read at a fixed offset. The length 0x000D is 13: two bytes for itself,
  // one for the type and five values of two bytes, of which MAXVAL comes first.
  EXPECT_NE(std::search(data.begin(), data.end(), std::begin(lse), std::end(lse)), data.end());
}

#ifdef LUMASIFT_TEST_HAS_CHARLS
// JPEG-LS files from elsewhere may code three components as three scans
// (no interleaving); they come back interleaved per pixel.
TEST_NEEDING(Jpegls, ThreeScansComeBackInterleaved, codec_missing(Codec::jpegls)) {
  const Image im = noise_image(13, 7, 3, 255, 9);
  // One byte per sample is enough, as the maxval is 255.
  std::vector<uint8_t> planar(im.samples.size());
  const size_t pixels = planar.size() / 3;
  for (size_t k = 0; k < pixels; ++k) {
    // From pixel order to plane order: 13 x 7 gives 91 pixels, so component 1 of pixel 2 moves
    // from index 7 to 91 + 2 = 93.
    for (size_t c = 0; c < 3; ++c) planar[c * pixels + k] = static_cast<uint8_t>(im.samples[k * 3 + c]);
  }
  // CharLS is called directly because the library's own options offer only line and sample
  // interleaving. The frame is width, height, bits per sample and components.
  const std::vector<uint8_t> data = charls::jpegls_encoder::encode(planar, {13, 7, 8, 3}, charls::interleave_mode::none);
  EXPECT_EQ(codecs::decode(Codec::jpegls, data), im);
}
#endif

TEST_NEEDING(Jpegls, ColourTransformations, codec_missing(Codec::jpegls)) {
  // Two maxvals of 8 bits and two of 16, the depths that can be transformed; 200 and 40000 show
  // that the maxval need not be full.
  for (const int32_t maxval : {255, 200, 65535, 40000}) {
    const Image im = noise_image(31, 17, 3, maxval, 5);
    const std::vector<uint8_t> plain = codecs::encode(Codec::jpegls, im);
    for (const JpeglsColor color : {JpeglsColor::hp1, JpeglsColor::hp2, JpeglsColor::hp3}) {
      const std::vector<uint8_t> data = codecs::encode(Codec::jpegls, im, {color});
      // Without this check a transformation that was silently ignored would pass, since the image
      // comes back either way.
      EXPECT_NE(data, plain) << "the transformation is applied";
      EXPECT_EQ(codecs::decode(Codec::jpegls, data), im) << describe(im) << " " << codecs::jpegls_color_name(color);
    }
  }
  EXPECT_EQ(fatal_message([] { (void)codecs::encode(Codec::jpegls, noise_image(5, 5, 3, 4095), {JpeglsColor::hp2}); }),
            "colour transformation \"hp2\" needs samples of 8 or 16 bits (maxval 128 to 255 or 32768 to 65535), not 12 "
            "bits (maxval 4095)");
  EXPECT_EQ(fatal_message([] { (void)codecs::encode(Codec::jpegls, noise_image(5, 5, 1, 255), {JpeglsColor::hp1}); }),
            "colour transformation \"hp1\" needs 3 components, not 1");
  for (const Codec other : {Codec::j2k, Codec::jxl}) {
    // Only the JPEG-LS codec is required for this test, so another one that is absent is passed
    // over and does not skip the rest.
    if (!codecs::codec_available(other)) continue;
    EXPECT_EQ(fatal_message([&] { (void)codecs::encode(other, noise_image(5, 5, 3, 255), {JpeglsColor::hp3}); }),
              "colour transformation \"hp3\" is for jpegls only, not " + std::string(codecs::codec_name(other)));
  }
}

// Sample by sample, the one scan codes other bytes than line by line, with
// every colour transformation and at depths that have none; both decode to
// the image, interleaved per pixel.
TEST_NEEDING(Jpegls, SampleInterleave, codec_missing(Codec::jpegls)) {
  for (const int32_t maxval : {255, 1023, 65535, 3}) {
    const Image im = noise_image(19, 11, 3, maxval, 7);
    // The transformations need 8 or 16 bits; at maxval 1023 and 3 only `none` is tried, as the
    // others would be refused.
    const bool hp = maxval == 255 || maxval == 65535;
    for (const JpeglsColor color : {JpeglsColor::none, JpeglsColor::hp1, JpeglsColor::hp2, JpeglsColor::hp3}) {
      if (color != JpeglsColor::none && !hp) continue;
      const std::vector<uint8_t> line = codecs::encode(Codec::jpegls, im, {color, JpeglsInterleave::line});
      const std::vector<uint8_t> sample = codecs::encode(Codec::jpegls, im, {color, JpeglsInterleave::sample});
      const std::string what = describe(im) + " " + std::string(codecs::jpegls_color_name(color));
      // The mode is left out here, so this fails if the default of the options changes.
      EXPECT_EQ(line, codecs::encode(Codec::jpegls, im, {color})) << what << ": line is the default";
      // Different bytes prove that the mode reached the encoder; the decoded image alone could not
      // tell the two modes apart.
      EXPECT_NE(sample, line) << what;
      EXPECT_EQ(codecs::decode(Codec::jpegls, sample), im) << what;
    }
  }
  EXPECT_EQ(fatal_message([] {
              (void)codecs::encode(Codec::jpegls, noise_image(5, 5, 1, 255), {JpeglsColor::none, JpeglsInterleave::sample});
            }),
            "interleave mode \"sample\" needs 3 components, not 1");
  for (const Codec other : {Codec::j2k, Codec::jxl}) {
    if (!codecs::codec_available(other)) continue;
    EXPECT_EQ(fatal_message([&] {
                (void)codecs::encode(other, noise_image(5, 5, 3, 255), {JpeglsColor::none, JpeglsInterleave::sample});
              }),
              "interleave mode \"sample\" is for jpegls only, not " + std::string(codecs::codec_name(other)));
  }
}

TEST(Codecs, NamesAndLookup) {
  for (const Codec c : codecs::kCodecs) EXPECT_EQ(codecs::parse_codec(codecs::codec_name(c)), c);
  // The lookup is exact: case counts, a trailing space is not trimmed, and the empty name is
  // unknown like the others. find_codec() reports this as an empty optional, parse_codec() as a
  // fatal error listing the names.
  for (const char* name : {"", "JPEGLS", "gzip", "jxl "}) {
    EXPECT_FALSE(codecs::find_codec(name).has_value()) << name;
    EXPECT_EQ(fatal_message([&] { (void)codecs::parse_codec(name); }),
              "unknown codec \"" + std::string(name) + "\": jpegls, j2k or jxl");
  }
  for (const JpeglsColor c : {JpeglsColor::none, JpeglsColor::hp1, JpeglsColor::hp2, JpeglsColor::hp3}) {
    EXPECT_EQ(codecs::parse_jpegls_color(codecs::jpegls_color_name(c)), c);
  }
  for (const JpeglsInterleave m : {JpeglsInterleave::line, JpeglsInterleave::sample}) {
    EXPECT_EQ(codecs::parse_jpegls_interleave(codecs::jpegls_interleave_name(m)), m);
  }
  EXPECT_EQ(fatal_message([] { (void)codecs::parse_jpegls_interleave("pixel"); }),
            "unknown JPEG-LS interleave mode \"pixel\": line or sample");
  EXPECT_EQ(fatal_message([] { (void)codecs::parse_jpegls_color("hp4"); }),
            "unknown JPEG-LS colour transformation \"hp4\": none, hp1, hp2 or hp3");
  for (const Codec c : codecs::kCodecs) {
    // The message is empty exactly when the codec is available, so neither can be used as a sign
    // that contradicts the other.
    EXPECT_EQ(codecs::unavailable_message(c).empty(), codecs::codec_available(c)) << codecs::codec_name(c);
  }
}

// The rules are checked before any codec codes: with whichever is built in.
std::string no_codec() {
  // One codec of any kind is enough, since the rules tested below are the same for all of them.
  const bool any = std::any_of(codecs::kCodecs.begin(), codecs::kCodecs.end(), codecs::codec_available);
  return any ? "" : "no codec built in (Debian packages libcharls-dev, libopenjp2-7-dev, libjxl-dev)";
}

TEST_NEEDING(Codecs, ImagesThatBreakTheRulesAreRefused, no_codec()) {
  // Dereferenced without comparing with end(): no_codec() must have found a codec for the body to
  // run.
  const Codec codec = *std::find_if(codecs::kCodecs.begin(), codecs::kCodecs.end(), codecs::codec_available);
  const auto refusal = [codec](const Image& im) { return fatal_message([&] { (void)codecs::encode(codec, im); }); };
  // The number of samples matches the stated size, and all are 0, so that only the rule under test
  // is broken. For 0 x 2 it is zero samples; max() keeps a negative product from becoming a huge
  // size_t.
  const auto blank = [](int32_t width, int32_t height, int32_t components, int32_t maxval) {
    Image im{width, height, components, maxval, {}};
    im.samples.resize(static_cast<size_t>(std::max(0, width * height * components)));
    return im;
  };
  EXPECT_EQ(refusal(blank(0, 2, 1, 255)), "image size must be at least 1 x 1, not 0 x 2");
  EXPECT_EQ(refusal(blank(3, 2, 2, 255)), "image must have 1 (grey) or 3 (RGB) components, not 2");
  EXPECT_EQ(refusal(blank(3, 2, 1, 0)), "image maxval must be from 1 to 65535, not 0");
  EXPECT_EQ(refusal(blank(3, 2, 1, 65536)), "image maxval must be from 1 to 65535, not 65536");
  Image im = noise_image(3, 2, 1, 255);
  // The last of the 3 x 2 = 6 samples is dropped, leaving 5.
  im.samples.pop_back();
  EXPECT_EQ(refusal(im), "image has 5 samples, not 3 x 2 x 1 = 6");
  // Back to six samples first, as the wrong count would otherwise still be reported in place of
  // the sample.
  im.samples.push_back(0);
  // Rows and columns count from 0: with a width of 3, index 4 is row 4 / 3 = 1 and column 4 % 3 =
  // 1. The value is one above the maxval.
  im.samples[4] = 256;
  EXPECT_EQ(refusal(im), "image sample 256 at row 1, column 1 is above maxval 255");
}

}  // namespace
}  // namespace lumasift::test
