// The forward run over planes already read and checked: the search, the
// transform in place and the reversibility check, then how each component
// is to be written. The public forward() checks its image and calls this;
// the command-line tool, whose reader has checked the samples, calls it
// directly.
#pragma once

#include <cstdint>

#include "lumasift/lumasift.h"
#include "search/search.h"

namespace lumasift {

// `image`'s planes become the result's components. The settings must name a
// known transform and RDLS_MODE and the image must fit its bit depth.
[[nodiscard]] ForwardResult forward_planes(RgbImage&& image, const ForwardSettings& settings);

[[nodiscard]] bool is_known_rdls_mode(int32_t mode) noexcept;

// The memory a forward run needs per pixel at the least, whatever its
// settings: the three planes of 32-bit samples, the transformed copies the
// reversibility check runs the inverse on, and the input it compares them
// with, kept at 16 bits.
inline constexpr uint64_t kForwardBytesPerPixel = 3 * 4 + 3 * 4 + 3 * 2;

}  // namespace lumasift
