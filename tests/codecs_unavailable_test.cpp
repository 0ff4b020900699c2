// The codec layer as built where no codec library is found: every codec
// reports itself unavailable and is refused with the reason, and nothing
// else changes (names, lookup); a run plan refuses it as the compressor.
// Built into an executable of its own, from the layer's source without any
// codec and the plan's source.
#include <gtest/gtest.h>

#include <string>

#include "lumasift/codecs.h"
#include "lumasift/plan.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

using codecs::Codec;

TEST(CodecsUnavailable, EveryCodecIsRefusedWithTheReason) {
  const std::string messages[] = {
      "codec jpegls is not available: this build of lumasift was made without CharLS (Debian package libcharls-dev)",
      "codec j2k is not available: this build of lumasift was made without OpenJPEG (Debian package "
      "libopenjp2-7-dev)",
      "codec jxl is not available: this build of lumasift was made without libjxl (Debian package libjxl-dev)",
  };
  const codecs::Image image{2, 2, 1, 255, {0, 1, 2, 3}};
  const std::vector<uint8_t> data = {0xFF, 0x4F, 0xFF, 0x51};
  for (size_t k = 0; k < codecs::kCodecs.size(); ++k) {
    const Codec c = codecs::kCodecs[k];
    EXPECT_FALSE(codecs::codec_available(c));
    EXPECT_EQ(codecs::unavailable_message(c), messages[k]);
    EXPECT_EQ(fatal_message([&] { (void)codecs::encode(c, image); }), messages[k]);
    EXPECT_EQ(fatal_message([&] { (void)codecs::decode(c, data); }), messages[k]);
    EXPECT_EQ(codecs::parse_codec(codecs::codec_name(c)), c);

    const std::string name(codecs::codec_name(c));
    const std::string refusal = "must be jpegls, j2k or jxl (this build has: none): " + messages[k];
    EXPECT_EQ(fatal_message([&] { (void)compressor_codec(name, "LUMASIFT_COMPRESSOR"); }),
              "LUMASIFT_COMPRESSOR " + refusal);
    EXPECT_EQ(fatal_message([&] { (void)compressor_codec(name); }), "compressor " + refusal);
    RunPlan plan(3);
    EXPECT_EQ(fatal_message([&] { plan.set_compressor({0, 0, c}); }), messages[k]);
  }
  EXPECT_EQ(fatal_message([&] { (void)compressor_codec("gzip"); }),
            "compressor must be jpegls, j2k or jxl (this build has: none), not \"gzip\"");
}

}  // namespace
}  // namespace lumasift::test
