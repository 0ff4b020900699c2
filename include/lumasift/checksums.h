// Checksums that tie a run's files together: the run report holds one of
// each component and of the input raster, and a restore that is given the
// report proves with them that it read the components the run wrote and
// gave back the input's samples.
//
// A raster's checksum is the SHA-256 of its width, height and maxval as
// 32-bit big-endian numbers followed by its samples as 16-bit big-endian
// values, row by row and pixel by pixel (R, G, B for an image), so a
// decoder that gives the same samples in another file layout matches.
//
//   const lumasift::RunChecksums sums = lumasift::report_checksums(report_text);
//   const lumasift::RgbImage image = lumasift::inverse(std::move(components), record, sums);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumasift/context.h"
#include "lumasift/image.h"
#include "lumasift/plane.h"

namespace lumasift {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of bytes.
[[nodiscard]] Sha256Digest sha256(std::string_view bytes) noexcept;

// The checksum of a component as written: `values` plus `offset`, each from
// 0 to maxval (1 to 65535).
[[nodiscard]] Sha256Digest component_checksum(const Plane& values, int32_t maxval, int32_t offset = 0) noexcept;
[[nodiscard]] Sha256Digest component_checksum(const WrittenComponent& component) noexcept;

// The checksums of three components at once (side by side on the
// context's threads, where large): values[c] plus offsets[c], each from 0
// to maxvals[c].
[[nodiscard]] std::array<Sha256Digest, 3> component_checksums(const std::array<const Plane*, 3>& values,
                                                              const std::array<int32_t, 3>& maxvals,
                                                              const std::array<int32_t, 3>& offsets,
                                                              RunContext& context);
[[nodiscard]] std::array<Sha256Digest, 3> component_checksums(const std::array<const Plane*, 3>& values,
                                                              const std::array<int32_t, 3>& maxvals,
                                                              const std::array<int32_t, 3>& offsets);

// The checksum of an image's raster with the maxval of its header (which
// may be less than 2^bit_depth - 1).
[[nodiscard]] Sha256Digest image_checksum(const RgbImage& image, int32_t maxval) noexcept;

// 64 lower-case hexadecimal digits, and back (either case; nullopt for
// anything else).
[[nodiscard]] std::string checksum_hex(const Sha256Digest& digest);
[[nodiscard]] std::optional<Sha256Digest> checksum_from_hex(std::string_view hex) noexcept;

// What a run records to prove a restore: the checksums of its three
// components and of its input, and the input's maxval, which the input's
// checksum covers.
struct RunChecksums {
  std::array<Sha256Digest, 3> components{};
  Sha256Digest input{};
  int32_t input_maxval = 0;
};

// The checksums of a run report (LUMASIFT_REPORT of lumasift or
// lumasift_choose): its "checksums" and its input's maxval. Fails, naming
// what is wrong, on text that is not such a report (a report of a failed
// run has no checksums).
[[nodiscard]] RunChecksums report_checksums(std::string_view report);

// Fail with "Component N does not match its checksum in the run report"
// (saying which of the report's components it is, where it is one), and
// with "Restored image does not match the input's checksum in the run
// report".
void check_components(const std::array<WrittenComponent, 3>& components, const RunChecksums& sums, RunContext& context);
void check_components(const std::array<WrittenComponent, 3>& components, const RunChecksums& sums);
void check_restored_image(const RgbImage& image, const RunChecksums& sums);

}  // namespace lumasift
