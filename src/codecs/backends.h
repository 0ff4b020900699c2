// The codecs behind codec.h, one file each, each built only where its
// library is found. They get images that codec.cpp has checked, and return
// decoded images that codec.cpp checks in turn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumasift/codecs.h"

namespace lumasift::codecs::detail {

// Bits of a sample from 0 to maxval: the smallest n with 2^n > maxval.
[[nodiscard]] constexpr int32_t depth_of(int32_t maxval) noexcept {
  int32_t n = 0;
  while (n < 31 && (int64_t{1} << n) <= maxval) ++n;
  return n;
}

// The most samples a decoded image may have (2 GiB of 16-bit samples): a
// header claiming more is refused before anything is allocated.
inline constexpr uint64_t kMaxDecodedSamples = uint64_t{1} << 30;

// Fails with "<codec> image too large: W x H x C samples, at most 2^30" where
// width x height x components exceeds kMaxDecodedSamples.
void check_decoded_size(const char* codec, uint64_t width, uint64_t height, uint64_t components);

[[nodiscard]] std::vector<uint8_t> encode_jpegls(const Image& image, const EncodeOptions& options);
[[nodiscard]] Image decode_jpegls(std::span<const uint8_t> data);
[[nodiscard]] std::vector<uint8_t> encode_j2k(const Image& image);
[[nodiscard]] Image decode_j2k(std::span<const uint8_t> data);
[[nodiscard]] std::vector<uint8_t> encode_jxl(const Image& image);
[[nodiscard]] Image decode_jxl(std::span<const uint8_t> data);

}  // namespace lumasift::codecs::detail
