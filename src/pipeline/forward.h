// The forward run over planes already read and checked: the search, the
// transform in place and the reversibility check, then how each component
// is to be written. The public forward() checks its image and calls this;
// the command-line tool, whose reader has checked the samples, calls it
// directly.
#pragma once

#include "lumasift/lumasift.h"
#include "search/search.h"

namespace lumasift {

// `image`'s planes become the result's components. The settings must name a
// known transform and RDLS_MODE and the image must fit its bit depth.
[[nodiscard]] ForwardResult forward_planes(RgbImage&& image, const ForwardSettings& settings);

[[nodiscard]] bool is_known_rdls_mode(int32_t mode) noexcept;

}  // namespace lumasift
