// How many bits would a transformed component cost? RDLS_MODE's last digit
// picks what is measured (1 samples, 2 AVG errors, 3 MED errors, each at
// zero-order entropy), its hundreds digit which values (0 all, 1 10,000
// pseudo-random pixels, 2 100 fields of 10x10, on images of at least
// 200x200); 1000 measures the size a user-supplied compressor produces
// (compressor.h).
#pragma once

#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "estimate/compressor.h"
#include "estimate/select_pixels.h"

namespace lumasift {

inline constexpr int32_t kExternalCompressorMode = 1000;

// The entropy-based modes: 1..3, 101..103, 201..203.
[[nodiscard]] constexpr bool is_entropy_mode(int32_t mode) noexcept {
  const int32_t kind = mode % 100;
  const int32_t subset = mode / 100;
  return mode > 0 && kind >= 1 && kind <= 3 && subset <= 2;
}

// Selection of the subset modes: 0 below 200, 1 from 200 on.
[[nodiscard]] constexpr int32_t select_mode_for(int32_t mode) noexcept { return mode >= 200 ? 1 : 0; }

// The subset modes' grid: the image cut into 10 x 10 cells, each giving a
// 10 x 10 field (SELECT_MODE 1) or 100 distinct pseudo-random pixels
// (SELECT_MODE 0); the 10,000 values are gathered into a 100 x 100 block.
inline constexpr int32_t kSubsetGridCells = 10;  // cells along each side
inline constexpr int32_t kSubsetFieldSide = 10;  // a field's side; also the pixels of a cell: its square
inline constexpr int32_t kSubsetBlockSide = kSubsetGridCells * kSubsetFieldSide;

// Whether an entropy mode estimates from the 10,000-value subset on an
// image of this size.
[[nodiscard]] constexpr bool uses_subset(int32_t mode, int32_t height, int32_t width) noexcept {
  return mode >= 100 && height >= 200 && width >= 200;
}

// The positions the subset of an entropy mode takes on an image of this size
// (where uses_subset holds), in the order their values are gathered.
[[nodiscard]] inline std::vector<PixelPos> subset_positions(int32_t RDLS_MODE, int32_t height, int32_t width) {
  return select_positions(select_mode_for(RDLS_MODE), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                          kSubsetFieldSide, height, width);
}

// The estimates of one run. levels is the component's nominal level count
// (sample_range << expansion), extra_bits its rdls_expansion. The estimator
// keeps a work plane from one estimate to the next, made anew only when a
// plane larger than any before arrives; `plane` is never changed. In
// RDLS_MODE 1000 a compressor script that runs longer than
// compressor_timeout_seconds (0: no limit) is ended and the run fails.
// Each run (each thread) owns its estimator: nothing is shared.
class ComponentEstimator {
 public:
  explicit ComponentEstimator(int32_t compressor_timeout_seconds = 0) noexcept
      : compressor_timeout_seconds_(compressor_timeout_seconds) {}
  [[nodiscard]] double estimate(int32_t levels, int32_t extra_bits, int32_t RDLS_MODE, int32_t height, int32_t width,
                                const Plane& plane);

 private:
  Plane work_;
  int32_t compressor_timeout_seconds_;
};

// One estimate, with a work plane of its own.
[[nodiscard]] double estimate_bits_component_RDLS_MODE(int32_t levels, int32_t extra_bits, int32_t RDLS_MODE,
                                                       int32_t height, int32_t width, const Plane& plane);

}  // namespace lumasift
