// The codecs behind codec.h, one file each, each built only where its
// library is found. They get images that codec.cpp has checked, and return
// decoded images that codec.cpp checks in turn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/codec.h"

namespace lumasift::codecs::detail {

// Bits of a sample from 0 to maxval: the smallest n with 2^n > maxval.
[[nodiscard]] constexpr int32_t depth_of(int32_t maxval) noexcept {
  int32_t n = 0;
  while (n < 31 && (int64_t{1} << n) <= maxval) ++n;
  return n;
}

[[nodiscard]] std::vector<uint8_t> encode_jpegls(const Image& image, JpeglsColor color);
[[nodiscard]] Image decode_jpegls(std::span<const uint8_t> data);
[[nodiscard]] std::vector<uint8_t> encode_j2k(const Image& image);
[[nodiscard]] Image decode_j2k(std::span<const uint8_t> data);
[[nodiscard]] std::vector<uint8_t> encode_jxl(const Image& image);
[[nodiscard]] Image decode_jxl(std::span<const uint8_t> data);

}  // namespace lumasift::codecs::detail
