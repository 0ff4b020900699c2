// The built-in codecs' common part (lumasift/codecs.h): names, the checks of
// an image and of the options, and the dispatch to the codec of each file.
#include "lumasift/codecs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/backends.h"
#include "core/context_state.h"
#include "core/diagnostics.h"

// Set by the build, 1 for each codec whose library was found.
#ifndef LUMASIFT_HAVE_JPEGLS
#define LUMASIFT_HAVE_JPEGLS 0
#endif
#ifndef LUMASIFT_HAVE_J2K
// With 0 as the default, a build that sets nothing still compiles. The value is used twice, by
// codec_available() and by the #if around the codec's cases, so the two agree.
#define LUMASIFT_HAVE_J2K 0
#endif
#ifndef LUMASIFT_HAVE_JXL
#define LUMASIFT_HAVE_JXL 0
#endif

namespace lumasift::codecs {

namespace {

// Stands between callers and the codec libraries. An encode passes the availability test, the
// image rules and the option rules before it reaches a backend; a decode passes the availability
// test, and its result goes through the same image rules on the way back. Refusals are raised
// through fail() with a message that names the offending value. Names and enumeration values are
// turned into each other here, so the messages and the parsers use one spelling.
constexpr std::array<std::string_view, 4> kColorNames = {"none", "hp1", "hp2", "hp3"};
// Like the colour names, indexed by the enumeration value: a new mode must take the same place
// here as in its enumeration.
constexpr std::array<std::string_view, 2> kInterleaveNames = {"line", "sample"};

std::string quoted(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s += '"';
  s += text;
  s += '"';
  return s;
}

// The shape rules of an Image, for one to be encoded or one just decoded.
void check_image(const Image& im, const char* what) {
  // `what` opens each message, so a caller can tell a bad input image from a bad decoded one.
  const std::string prefix = std::string(what) + " ";
  if (im.width < 1 || im.height < 1) {
    fail(ErrorCode::codec,
         prefix + "size must be at least 1 x 1, not " + std::to_string(im.width) + " x " + std::to_string(im.height));
  }
  if (im.components != 1 && im.components != 3) {
    fail(ErrorCode::codec, prefix + "must have 1 (grey) or 3 (RGB) components, not " + std::to_string(im.components));
  }
  if (im.maxval < 1 || im.maxval > 65535) {
    fail(ErrorCode::bad_arguments, prefix + "maxval must be from 1 to 65535, not " + std::to_string(im.maxval));
  }
  // The sizes are known to be positive here, so the casts keep their values. The first factor
  // makes the whole product 64-bit, and even two sides of 2^31 - 1 with 3 components stay below
  // 2^64.
  const uint64_t expected = uint64_t{static_cast<uint32_t>(im.width)} * static_cast<uint32_t>(im.height) *
                            static_cast<uint32_t>(im.components);
  if (im.samples.size() != expected) {
    fail(ErrorCode::codec, prefix + "has " + std::to_string(im.samples.size()) + " samples, not " +
                               std::to_string(im.width) + " x " + std::to_string(im.height) + " x " +
                               std::to_string(im.components) + " = " + std::to_string(expected));
  }
  // The largest sample first, in a loop the compiler vectorises; where it
  // is found only when it is above maxval.
  uint16_t largest = 0;
  for (const uint16_t v : im.samples) largest = std::max(largest, v);
  if (largest > im.maxval) {
    // Finds the first place of the largest sample, which need not be the first sample above
    // maxval. Dividing by the components turns the sample index into a pixel index: with 3
    // components and width 10, index 76 is pixel 25, at row 2, column 5.
    const auto top = std::find(im.samples.begin(), im.samples.end(), largest);
    const auto k = static_cast<uint64_t>(top - im.samples.begin()) / static_cast<uint64_t>(im.components);
    fail(ErrorCode::codec, prefix + "sample " + std::to_string(*top) + " at row " +
                               std::to_string(k / static_cast<uint32_t>(im.width)) + ", column " +
                               std::to_string(k % static_cast<uint32_t>(im.width)) + " is above maxval " +
                               std::to_string(im.maxval));
  }
}

void require(Codec codec) {
  if (!codec_available(codec)) fail(ErrorCode::codec, unavailable_message(codec));
}

// The JPEG-LS options other than the defaults are for JPEG-LS with three
// components; the colour transformations, for 8 or 16 bits as well.
void check_options(Codec codec, const Image& image, const EncodeOptions& options) {
  // Only options that differ from the defaults are collected, so with the defaults the loop below
  // refuses nothing, whatever the codec.
  std::vector<std::string> chosen;
  if (options.jpegls_color != JpeglsColor::none) {
    chosen.push_back("colour transformation " + quoted(jpegls_color_name(options.jpegls_color)));
  }
  if (options.jpegls_interleave != JpeglsInterleave::line) {
    chosen.push_back("interleave mode " + quoted(jpegls_interleave_name(options.jpegls_interleave)));
  }
  for (const std::string& name : chosen) {
    if (codec != Codec::jpegls)
      fail(ErrorCode::codec, name + " is for jpegls only, not " + std::string(codec_name(codec)));
    if (image.components != 3)
      fail(ErrorCode::codec, name + " needs 3 components, not " + std::to_string(image.components));
  }
  if (options.jpegls_color != JpeglsColor::none) {
    // CharLS transforms samples of 8 and 16 bits only.
    const int32_t bits = detail::depth_of(image.maxval);
    if (bits != 8 && bits != 16) {
      // front() is the colour transformation here, because it is pushed before the interleave
      // mode. A maxval of 255 needs 8 bits and passes; 127 needs 7 and 256 needs 9, and both are
      // refused.
      fail(ErrorCode::codec, chosen.front() +
                                 " needs samples of 8 or 16 bits (maxval 128 to 255 or 32768 to 65535), not " +
                                 std::to_string(bits) + " bits (maxval " + std::to_string(image.maxval) + ")");
    }
  }
}

}  // namespace

void detail::check_decoded_size(const char* codec, uint64_t width, uint64_t height, uint64_t components) {
  // Returning here also keeps the divisions below from dividing by zero.
  if (width == 0 || height == 0 || components == 0) return;  // refused later, with the image's other rules
  // Compared by division because a product of claimed sizes could wrap around. width * height is
  // formed only once it is known to be at most 2^30. For 65536 x 16384 it is exactly 2^30, so 1
  // component passes and 3 are refused.
  if (width > kMaxDecodedSamples || height > kMaxDecodedSamples / width ||
      components > kMaxDecodedSamples / (width * height)) {
    fail(ErrorCode::codec, std::string(codec) + " image too large: " + std::to_string(width) + " x " +
                               std::to_string(height) + " x " + std::to_string(components) + " samples, at most 2^30");
  }
}

std::string_view codec_name(Codec codec) noexcept {
  switch (codec) {
    case Codec::jpegls:
      return "jpegls";
    case Codec::j2k:
      return "j2k";
    case Codec::jxl:
      return "jxl";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// The match is exact, case included, against the names that codec_name() gives for the codecs in
// kCodecs.
std::optional<Codec> find_codec(std::string_view name) noexcept {
  for (const Codec c : kCodecs) {
    if (codec_name(c) == name) return c;
  }
  return std::nullopt;
}

// As in the other parsers here, nothing is returned after fail(), so it must not come back.
Codec parse_codec(std::string_view name) {
  if (const std::optional<Codec> c = find_codec(name)) return *c;
  fail(ErrorCode::codec, "unknown codec " + quoted(name) + ": jpegls, j2k or jxl");
}

// There is no range check: `color` must be one of the enumeration's values.
std::string_view jpegls_color_name(JpeglsColor color) noexcept { return kColorNames[static_cast<size_t>(color)]; }

// The inverse of jpegls_color_name(): the position in the table becomes the value, so "hp2" gives
// the value 2.
JpeglsColor parse_jpegls_color(std::string_view name) {
  for (size_t k = 0; k < kColorNames.size(); ++k) {
    if (kColorNames[k] == name) return static_cast<JpeglsColor>(k);
  }
  fail(ErrorCode::codec, "unknown JPEG-LS colour transformation " + quoted(name) + ": none, hp1, hp2 or hp3");
}

std::string_view jpegls_interleave_name(JpeglsInterleave mode) noexcept {
  return kInterleaveNames[static_cast<size_t>(mode)];
}

JpeglsInterleave parse_jpegls_interleave(std::string_view name) {
  for (size_t k = 0; k < kInterleaveNames.size(); ++k) {
    if (kInterleaveNames[k] == name) return static_cast<JpeglsInterleave>(k);
  }
  fail(ErrorCode::codec, "unknown JPEG-LS interleave mode " + quoted(name) + ": line or sample");
}

bool codec_available(Codec codec) noexcept {
  switch (codec) {
    case Codec::jpegls:
      return LUMASIFT_HAVE_JPEGLS != 0;
    case Codec::j2k:
      return LUMASIFT_HAVE_J2K != 0;
    case Codec::jxl:
      return LUMASIFT_HAVE_JXL != 0;
  }
  return false;
}

// Empty for a codec that is built in, so a caller can also use it as a test.
std::string unavailable_message(Codec codec) {
  if (codec_available(codec)) return "";
  // The last branch stands for all that is neither jpegls nor j2k, so a further codec needs a
  // branch of its own.
  const char* library = codec == Codec::jpegls ? "CharLS (Debian package libcharls-dev)"
                        : codec == Codec::j2k  ? "OpenJPEG (Debian package libopenjp2-7-dev)"
                                               : "libjxl (Debian package libjxl-dev)";
  return "codec " + std::string(codec_name(codec)) + " is not available: this build of lumasift was made without " +
         library;
}

// The order matters: a codec left out of the build is reported before any fault of the image, and
// check_options() relies on a maxval that check_image() has accepted.
std::vector<uint8_t> encode(Codec codec, const Image& image, const EncodeOptions& options) {
  require(codec);
  check_image(image, "image");
  check_options(codec, image, options);
  switch (codec) {
#if LUMASIFT_HAVE_JPEGLS
    case Codec::jpegls:
      return detail::encode_jpegls(image, options);
#endif
#if LUMASIFT_HAVE_J2K
    case Codec::j2k:
      return detail::encode_j2k(image);
#endif
#if LUMASIFT_HAVE_JXL
    case Codec::jxl:
      return detail::encode_jxl(image);
#endif
    // Covers the codecs whose cases are not compiled in; they then meet the same message that
    // require() gives.
    default:
      break;
  }
  fail(ErrorCode::codec, unavailable_message(codec));
}

Image decode(Codec codec, std::span<const uint8_t> data) {
  require(codec);
  if (data.empty())
    fail(ErrorCode::codec, "no " + std::string(codec_name(codec)) + " data to decode: the input is empty");
  Image image;
  switch (codec) {
#if LUMASIFT_HAVE_JPEGLS
    case Codec::jpegls:
      image = detail::decode_jpegls(data);
      break;
#endif
#if LUMASIFT_HAVE_J2K
    case Codec::j2k:
      image = detail::decode_j2k(data);
      break;
#endif
#if LUMASIFT_HAVE_JXL
    case Codec::jxl:
      image = detail::decode_jxl(data);
      break;
#endif
    default:
      fail(ErrorCode::codec, unavailable_message(codec));
  }
  // The backend's result is held to the same rules as an image to be encoded, so a wrong sample
  // count or a sample above maxval does not reach the caller.
  check_image(image, "decoded image");
  return image;
}

// Cancellation is looked at once, before the work starts. The context is not passed on, so a
// request that comes during the encoding is not noticed here; the decode() below works the same
// way.
std::vector<uint8_t> encode(Codec codec, const Image& image, const EncodeOptions& options, RunContext& context) {
  check_cancelled(context);
  return encode(codec, image, options);
}

Image decode(Codec codec, std::span<const uint8_t> data, RunContext& context) {
  check_cancelled(context);
  return decode(codec, data);
}

}  // namespace lumasift::codecs
