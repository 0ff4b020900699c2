// Lossless still-image codecs in memory: JPEG-LS, JPEG 2000 and JPEG XL,
// each coding one grey component or three interleaved ones (RGB) to bytes
// and back. Every codec is optional when the project is built: one whose
// library was not found reports itself unavailable, and coding with it
// throws an Error that says so.
//
// Every call works on its own state only (no globals, nothing cached), so
// any number of threads may encode and decode at once; each call codes on
// the thread it is called on alone, the one it takes of its run context's
// budget (lumasift/context.h). Errors are thrown as lumasift::Error;
// nothing here prints.
//
//   lumasift::codecs::Image im{w, h, 1, 255, samples};
//   std::vector<uint8_t> bytes = encode(Codec::jpegls, im);
//   lumasift::codecs::Image back = decode(Codec::jpegls, bytes);  // back == im
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumasift/context.h"

namespace lumasift::codecs {

enum class Codec { jpegls, j2k, jxl };
inline constexpr std::array<Codec, 3> kCodecs = {Codec::jpegls, Codec::j2k, Codec::jxl};

// Samples as the tool writes its PGM (one component) or reads its PPM
// (three, interleaved per pixel): row by row, `components` samples per
// pixel, each from 0 to maxval.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 1;  // 1 or 3
  int32_t maxval = 0;      // 1 to 65535
  std::vector<uint16_t> samples;

  friend bool operator==(const Image&, const Image&) = default;
};

// JPEG-LS's reversible colour transformations of three components (HP's
// extension, recorded in the file so the decoder undoes it), for samples of
// 8 or 16 bits.
enum class JpeglsColor { none, hp1, hp2, hp3 };

// How JPEG-LS codes three components in its one scan: line by line (each
// line of every component in turn) or sample by sample (pixel by pixel).
enum class JpeglsInterleave { line, sample };

struct EncodeOptions {
  JpeglsColor jpegls_color = JpeglsColor::none;                 // JPEG-LS with three components only
  JpeglsInterleave jpegls_interleave = JpeglsInterleave::line;  // JPEG-LS with three components only
};

// "jpegls", "j2k", "jxl".
[[nodiscard]] std::string_view codec_name(Codec codec) noexcept;
[[nodiscard]] std::optional<Codec> find_codec(std::string_view name) noexcept;
// The codec called `name`; fails with "unknown codec "NAME": jpegls, j2k or jxl".
[[nodiscard]] Codec parse_codec(std::string_view name);

// "none", "hp1", "hp2", "hp3".
[[nodiscard]] std::string_view jpegls_color_name(JpeglsColor color) noexcept;
// Fails with "unknown JPEG-LS colour transformation "NAME": none, hp1, hp2 or hp3".
[[nodiscard]] JpeglsColor parse_jpegls_color(std::string_view name);

// "line", "sample".
[[nodiscard]] std::string_view jpegls_interleave_name(JpeglsInterleave mode) noexcept;
// Fails with "unknown JPEG-LS interleave mode "NAME": line or sample".
[[nodiscard]] JpeglsInterleave parse_jpegls_interleave(std::string_view name);

// Whether this build has the codec's library.
[[nodiscard]] bool codec_available(Codec codec) noexcept;
// Why an unavailable codec cannot be used ("" for an available one).
[[nodiscard]] std::string unavailable_message(Codec codec);

// Lossless encoding of `image`. Fails on an image that breaks the rules
// above, an option the codec does not take, or an unavailable codec.
//   jpegls: 2 to 16 bits per sample (a maxval of 1 is coded at 2 bits),
//           the maxval recorded where it is not 2^n - 1.
//   j2k:    a raw codestream as examples/extcompress/j2k.sh makes it.
//   jxl:    a bare codestream as examples/extcompress/jxl.sh makes it.
// With a context: Cancelled where its cancel was requested before the call.
[[nodiscard]] std::vector<uint8_t> encode(Codec codec, const Image& image, const EncodeOptions& options,
                                          RunContext& context);
[[nodiscard]] std::vector<uint8_t> encode(Codec codec, const Image& image, const EncodeOptions& options = {});

// The image that `data` codes. JPEG-LS and JPEG 2000 give back the maxval
// that was encoded; JPEG XL keeps only the depth n, so its maxval comes back
// as 2^n - 1. Fails on data the codec cannot decode, or that holds anything
// but one or three components of 1 to 16 bits.
[[nodiscard]] Image decode(Codec codec, std::span<const uint8_t> data, RunContext& context);
[[nodiscard]] Image decode(Codec codec, std::span<const uint8_t> data);

}  // namespace lumasift::codecs
