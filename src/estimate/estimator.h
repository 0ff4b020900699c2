// How many bits would a transformed component cost? A run's Estimate
// (lumasift/plan.h) says what is measured (the samples, AVG or MED
// prediction errors, each at zero-order entropy, or the size a built-in
// codec, codec_size.h, or the caller's external compressor gives it,
// lumasift/external_compressor.h) and over which values
// (all, 10,000 pseudo-random pixels, or 100 fields of 10 x 10, the subsets
// on images of at least 200 x 200).
#pragma once

#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "core/progress.h"
#include "estimate/select_pixels.h"
#include "lumasift/context.h"
#include "lumasift/plan.h"

namespace lumasift {

// The subsets' grid: the image cut into 10 x 10 cells, each giving a
// 10 x 10 field or 100 distinct pseudo-random pixels; the 10,000 values are
// gathered into a 100 x 100 block.
inline constexpr int32_t kSubsetGridCells = 10;  // cells along each side
inline constexpr int32_t kSubsetFieldSide = 10;  // a field's side; also the pixels of a cell: its square
inline constexpr int32_t kSubsetBlockSide = kSubsetGridCells * kSubsetFieldSide;

// The SELECT_MODE of select_pixels that draws a subset: 0 for pseudo-random
// pixels, 1 for fields.
[[nodiscard]] constexpr int32_t select_mode_of(Subset subset) noexcept { return subset == Subset::fields ? 1 : 0; }

// The positions the subset takes on an image of this size (where
// Estimate::uses_subset holds), in the order their values are gathered.
[[nodiscard]] inline std::vector<PixelPos> subset_positions(Subset subset, int32_t height, int32_t width) {
  return select_positions(select_mode_of(subset), kSubsetGridCells, kSubsetGridCells, kSubsetFieldSide,
                          kSubsetFieldSide, height, width);
}

// The estimates of one run. levels is the component's nominal level count
// (sample_range << expansion), extra_bits its rdls_expansion; the top-left
// height x width samples of `plane` are measured, and `plane` is never
// changed. The estimator keeps a work plane from one estimate to the next,
// made anew only when a plane larger than any before arrives. The
// compressor is the one `compressor` names (its jobs aside: one component
// at a time here), measuring in `context` (needed in RDLS_MODE 1000 alone).
// Each run (each thread) owns its estimator: nothing is shared.
class ComponentEstimator {
 public:
  explicit ComponentEstimator(const Estimate& estimate, const CompressorSettings& compressor = {},
                              RunContext* context = nullptr)
      : estimate_(estimate), compressor_(compressor), context_(context) {}
  [[nodiscard]] double estimate(int32_t levels, int32_t extra_bits, int32_t height, int32_t width, const Plane& plane);

 private:
  Estimate estimate_;
  Plane work_;
  CompressorSettings compressor_;
  RunContext* context_;
};

// One estimate, with a work plane of its own.
[[nodiscard]] double estimate_bits_component(const Estimate& estimate, int32_t levels, int32_t extra_bits,
                                             int32_t height, int32_t width, const Plane& plane,
                                             const CompressorSettings& compressor = {}, RunContext* context = nullptr);

// The compressor's bits of one component measured alone, where the caller
// is: the built-in codec's, or the external compressor's (which the
// settings must hold; kNoCompressorMessage otherwise).
[[nodiscard]] int64_t compressed_bits(const CompressorSettings& compressor, int32_t levels, int32_t extra_bits,
                                      int32_t height, int32_t width, const Plane& plane, RunContext& context);

// The messages of RDLS_MODE 1000's measurements, and the largest length
// priced: 8 x 2^50 bytes is 2^53 bits, the last whole number up to which a
// double counts every integer.
inline constexpr const char* kCompressedMissing =
    "get_actual_compressed_file_size_in_bits() compressed file empty or missing";
inline constexpr const char* kCompressedTooLarge =
    "get_actual_compressed_file_size_in_bits() compressed file too large";
inline constexpr int64_t kMaxCompressedLength = int64_t{1} << 50;

// The length an external measurement gave, in bytes: fails with
// kCompressedMissing (after its keep(), where set) for none, and with
// kCompressedTooLarge above kMaxCompressedLength.
[[nodiscard]] int64_t checked_length(const ExternalCompressor::Result& result);

}  // namespace lumasift
