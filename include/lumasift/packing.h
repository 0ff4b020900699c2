// Level packing: an image whose channels use few of their sample values,
// each channel's used levels mapped to 0, 1, 2, ... before the colour
// transform and back after the inverse, so that the transform works at the
// depth of the levels in use instead of the file's. Each channel's table
// is the sorted list of its used levels; the tables travel in the run's
// record in a compact code (lumasift/log_line.h) whose size in bits is
// part of every price.
//
//   if (lumasift::packing_worth_trying(image)) {                           // at most one pass
//     const lumasift::LevelTables tables = lumasift::level_tables(image);  // one pass
//     lumasift::pack_levels(image, tables);
//   }
//   ...
//   lumasift::unpack_levels(image, tables);                               // the samples back
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lumasift/image.h"

namespace lumasift {

// Whether a run packs the levels of its image.
enum class Packing {
  off,        // never (lumasift's own behaviour)
  on,         // always
  automatic,  // where worth trying (packing_worth_trying), kept only where the price with the tables is lower
};

// "off", "on", "auto".
[[nodiscard]] std::string_view packing_name(Packing packing) noexcept;
// The packing a name gives; fails with `SETTING must be off, on or auto, not "x"`.
[[nodiscard]] Packing parse_packing(std::string_view text, std::string_view setting = "packing");

// The used levels of each channel (R, G, B) of an image of bit_depth bits.
struct LevelTables {
  int32_t bit_depth = 0;                         // of the unpacked image, 1 to 16
  std::array<std::vector<uint16_t>, 3> levels;  // per channel: ascending, distinct, at least one

  // The fewest bits that hold the largest index of the three channels, at
  // least 1: the depth of the packed image.
  [[nodiscard]] int32_t packed_depth() const noexcept;
  friend bool operator==(const LevelTables&, const LevelTables&) = default;
};

// The tables of `image` (one pass over its samples); fails with "Read val
// out of bpp" for a sample outside 0 to 2^bit_depth - 1.
[[nodiscard]] LevelTables level_tables(const RgbImage& image);

// Whether packing may pay: it lowers the depth, or some channel uses at
// most half of the levels from its least to its greatest sample.
[[nodiscard]] bool packing_worth_trying(const LevelTables& tables) noexcept;
// The same of an image, without its tables where it can: a channel's pass
// ends once more than half of all levels are seen (then neither holds for
// it), so a dense image is decided in a part of one pass. Fails with "Read
// val out of bpp" as level_tables does.
[[nodiscard]] bool packing_worth_trying(const RgbImage& image);

// Each sample replaced by its index in its channel's table, in place; the
// image's bit_depth becomes tables.packed_depth(). Fails with "Sample not
// in the level tables" for a sample a table lacks (the tables of another
// image).
void pack_levels(RgbImage& image, const LevelTables& tables);

// Each index replaced by its level, in place; the image's bit_depth becomes
// tables.bit_depth (its maxval 0). Fails with "Packed sample N of channel C is beyond its
// table of M levels" where an index has no level.
void unpack_levels(RgbImage& image, const LevelTables& tables);

// The tables' compact code: 4 bits of bit_depth - 1, then per channel the
// count of its levels less one (bit_depth bits), 2 bits naming the method
// and the levels by the cheapest of three methods: 0, the gaps between
// successive levels (the first level + 1, then each level less the one
// before) in Elias gamma codes; 1, the same gaps less one in Rice codes of a
// parameter k (4 more bits, 0 to 15); 2, the run lengths of unused and used
// levels from level 0 (the first unused run + 1, then each run) in Elias
// gamma codes, up to the last used level. Bits are written most significant
// first, the last byte padded with zeros.
struct LevelCode {
  std::vector<uint8_t> bytes;  // (bits + 7) / 8 of them
  uint64_t bits = 0;           // the payload's exact length: what a price counts
};

[[nodiscard]] LevelCode encode_level_tables(const LevelTables& tables);
// The exact bits of encode_level_tables(tables), without coding them.
[[nodiscard]] uint64_t level_tables_bits(const LevelTables& tables);
// The tables back from their code of exactly `bits` bits in `bytes`; fails
// with "Packing tables: ..." naming what does not fit (a count or a level
// out of range, levels not ascending, an unknown method, the code ending
// early or holding more than `bits`, padding that is not zero).
[[nodiscard]] LevelTables decode_level_tables(std::span<const uint8_t> bytes, uint64_t bits);

}  // namespace lumasift
