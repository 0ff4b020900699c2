// The core of a run: have the filters chosen, transform the image with
// them, and prove that the inverse restores the input. The planes are held
// in the narrowest samples that every value of the run fits (16 bits for
// every 8-bit image); the transform and the check run in bands of rows on
// the context's threads, and the check keeps no copy of a plane.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "lumasift/context.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// The bits of the samples a run of t on an input of `sample_range` levels
// holds its planes in: 16 where every value of every component, its
// expansion offset included, fits (with or without filters), else 32.
[[nodiscard]] int run_sample_bits(int32_t sample_range, const ColorTransform& t) noexcept;

// The transformed components of a run, with their expansion offsets, and
// the least and greatest sample of each.
template <typename T>
struct Transformed {
  std::array<BasicPlane<T>, 3> components;
  std::array<int32_t, 3> lo{};
  std::array<int32_t, 3> hi{};
  double bits = 0;  // estimated bits of the chosen filters; NaN without a search
};

// The plan's search over `input` (components 0..2 of one size; under
// RDLS_MODE 0 none, and fa is kept as given), the forward transform of `t`
// with the filters found, and the reversibility verified: fails with "In
// transform_rdls() reveribility check fails!" on any difference. The input
// is only read. Works on `context`'s threads; its lines go to `progress`.
template <typename T>
[[nodiscard]] Transformed<T> transform_rdls(const RunPlan& plan, const ColorTransform& t, int32_t sample_range,
                                            const std::array<const BasicPlane<T>*, 3>& input, FilterAssignment& fa,
                                            RunContext& context, Progress& progress);

extern template Transformed<int16_t> transform_rdls(const RunPlan&, const ColorTransform&, int32_t,
                                                    const std::array<const BasicPlane<int16_t>*, 3>&,
                                                    FilterAssignment&, RunContext&, Progress&);
extern template Transformed<int32_t> transform_rdls(const RunPlan&, const ColorTransform&, int32_t,
                                                    const std::array<const BasicPlane<int32_t>*, 3>&,
                                                    FilterAssignment&, RunContext&, Progress&);

// Rows per band of the transform and the check on an image `width` wide.
[[nodiscard]] int32_t band_rows(int32_t width) noexcept;

}  // namespace lumasift
