// The tables of a level packing (lumasift/packing.h): the used levels of
// each channel found in one pass, and the samples mapped to their indices
// and back through lookup tables, in place.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "lumasift/packing.h"

namespace lumasift {

namespace {

constexpr int32_t kMaxDepth = 16;
constexpr size_t kBlock = size_t{1} << 16;  // the fewest samples between two counts of the marks

std::array<Plane*, 3> planes_of(RgbImage& image) noexcept { return {&image.r, &image.g, &image.b}; }
std::array<const Plane*, 3> planes_of(const RgbImage& image) noexcept { return {&image.r, &image.g, &image.b}; }

void check_depth(int32_t depth) {
  if (depth < 1 || depth > kMaxDepth) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
}

// The bits of an index below `count` levels, at least 1.
int32_t index_bits(size_t count) noexcept {
  int32_t bits = 1;
  while ((size_t{1} << bits) < count) ++bits;
  return bits;
}

// Every sample of `p` replaced by lookup[sample], where each sample must lie
// in 0 to lookup.size() - 1 and give an entry of 0 or more; false (with `p`
// partly mapped) where one does not.
bool map_samples(Plane& p, const std::vector<int32_t>& lookup) noexcept {
  const auto mask = static_cast<uint32_t>(lookup.size() - 1);
  const int32_t* table = lookup.data();
  int32_t* v = p.data();
  const size_t n = p.size();
  uint32_t outside = 0;
  int32_t missing = 0;
  for (size_t k = 0; k < n; ++k) {
    const auto x = static_cast<uint32_t>(v[k]);
    outside |= x & ~mask;
    const int32_t y = table[x & mask];
    missing |= y;
    v[k] = y;
  }
  return outside == 0 && missing >= 0;
}

// Marks[sample & mask] set for each of the n samples at v; the bits of
// the samples outside mask, or-ed (0 where every sample is within it).
// Plain stores, no counts: no chain of loads and adds through the table.
uint32_t mark_levels(const int32_t* v, size_t n, uint32_t mask, uint8_t* marks) noexcept {
  uint32_t outside = 0;
  for (size_t k = 0; k < n; ++k) {
    const auto x = static_cast<uint32_t>(v[k]);
    outside |= x & ~mask;
    marks[x & mask] = 1;
  }
  return outside;
}

// The levels of plane p's samples of `depth` bits marked in `seen` (2^depth
// entries, cleared first); fails with "Read val out of bpp" for a sample
// outside them. With `until_dense`, the marking ends once more than half of
// all levels are marked (counted once per stretch of samples at least 16
// times the table; the rest of the samples still checked for their range):
// true where it ended so.
bool mark_plane(const Plane& p, int32_t depth, std::vector<uint8_t>& seen, bool until_dense) {
  const size_t size = size_t{1} << depth;
  const auto mask = static_cast<uint32_t>(size - 1);
  std::fill(seen.begin(), seen.end(), uint8_t{0});
  uint8_t* marks = seen.data();
  const int32_t* v = p.data();
  const size_t n = p.size();
  const size_t stretch = until_dense ? std::max(kBlock, 16 * size) : n;
  uint32_t outside = 0;
  bool dense = false;
  for (size_t k = 0; k < n && !dense;) {
    const size_t count = std::min(n - k, stretch);
    outside |= mark_levels(v + k, count, mask, marks);
    k += count;
    dense = until_dense && 2 * static_cast<size_t>(std::count(marks, marks + size, uint8_t{1})) > size;
    if (dense) {
      for (; k < n; ++k) outside |= static_cast<uint32_t>(v[k]) & ~mask;
    }
  }
  if (outside != 0) fail(ErrorCode::bad_input, "Read val out of bpp");
  return dense;
}

}  // namespace

std::string_view packing_name(Packing packing) noexcept {
  switch (packing) {
    case Packing::off:
      return "off";
    case Packing::on:
      return "on";
    case Packing::automatic:
      return "auto";
  }
  return "off";
}

Packing parse_packing(std::string_view text, std::string_view setting) {
  for (const Packing p : {Packing::off, Packing::on, Packing::automatic}) {
    if (text == packing_name(p)) return p;
  }
  fail(ErrorCode::bad_arguments, std::string(setting) + " must be off, on or auto, not \"" + std::string(text) + "\"");
}

int32_t LevelTables::packed_depth() const noexcept {
  size_t most = 1;
  for (const std::vector<uint16_t>& l : levels) most = std::max(most, l.size());
  return index_bits(most);
}

LevelTables level_tables(const RgbImage& image) {
  check_depth(image.bit_depth);
  LevelTables tables;
  tables.bit_depth = image.bit_depth;
  const uint32_t size = uint32_t{1} << image.bit_depth;
  std::vector<uint8_t> seen(size);
  const std::array<const Plane*, 3> planes = planes_of(image);
  for (int c = 0; c < 3; ++c) {
    (void)mark_plane(*planes[c], image.bit_depth, seen, false);
    std::vector<uint16_t>& levels = tables.levels[c];
    for (uint32_t level = 0; level < size; ++level) {
      if (seen[level] != 0) levels.push_back(static_cast<uint16_t>(level));
    }
    if (levels.empty()) fail(ErrorCode::bad_arguments, "Image is empty");
  }
  return tables;
}

bool packing_worth_trying(const RgbImage& image) {
  check_depth(image.bit_depth);
  std::vector<uint8_t> seen(size_t{1} << image.bit_depth);
  for (const Plane* p : planes_of(image)) {
    // More than half of all levels: the depth stays, and the channel uses
    // more than half of any span of levels.
    if (!mark_plane(*p, image.bit_depth, seen, true)) return packing_worth_trying(level_tables(image));
  }
  return false;
}

bool packing_worth_trying(const LevelTables& tables) noexcept {
  if (tables.packed_depth() < tables.bit_depth) return true;
  for (const std::vector<uint16_t>& l : tables.levels) {
    if (l.empty()) continue;
    const size_t span = size_t{l.back()} - l.front() + 1;
    if (2 * l.size() <= span) return true;
  }
  return false;
}

void pack_levels(RgbImage& image, const LevelTables& tables) {
  check_depth(tables.bit_depth);
  if (image.bit_depth != tables.bit_depth)
    fail(ErrorCode::bad_arguments, "Level tables are of " + std::to_string(tables.bit_depth) + "-bit samples, the image has " +
                                       std::to_string(image.bit_depth));
  const size_t size = size_t{1} << tables.bit_depth;
  const std::array<Plane*, 3> planes = planes_of(image);
  std::vector<int32_t> index(size);
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint16_t>& levels = tables.levels[c];
    std::fill(index.begin(), index.end(), -1);
    for (size_t i = 0; i < levels.size(); ++i) {
      if (levels[i] >= size || (i > 0 && levels[i] <= levels[i - 1]))
        fail(ErrorCode::bad_arguments, "Level tables are not ascending levels of the image's depth");
      index[levels[i]] = static_cast<int32_t>(i);
    }
    // The unpacking inverts the mapping level by level: each level's index
    // leads back to it.
    for (size_t i = 0; i < levels.size(); ++i) LS_ASSERT(levels[static_cast<size_t>(index[levels[i]])] == levels[i]);
    if (!map_samples(*planes[c], index)) fail(ErrorCode::bad_arguments, "Sample not in the level tables");
  }
  image.bit_depth = tables.packed_depth();
  image.maxval = 0;  // of the packed samples: 2^packed depth - 1
}

void unpack_levels(RgbImage& image, const LevelTables& tables) {
  check_depth(tables.bit_depth);
  const int32_t depth = tables.packed_depth();
  const size_t size = size_t{1} << depth;
  const std::array<Plane*, 3> planes = planes_of(image);
  std::vector<int32_t> level(size);
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint16_t>& levels = tables.levels[c];
    std::fill(level.begin(), level.end(), -1);
    std::copy(levels.begin(), levels.end(), level.begin());
    // An index without a level is named, the first in the plane, before the plane is mapped.
    const Plane& p = *planes[c];
    const int32_t* v = p.data();
    const auto count = static_cast<uint32_t>(levels.size());
    uint32_t beyond = 0;
    for (size_t k = 0; k < p.size(); ++k) beyond |= static_cast<uint32_t>(static_cast<uint32_t>(v[k]) >= count);
    if (beyond != 0) {
      const int32_t* first = std::find_if(v, v + p.size(), [&](int32_t x) { return static_cast<uint32_t>(x) >= count; });
      fail(ErrorCode::bad_input, "Packed sample " + std::to_string(*first) + " of channel " + std::to_string(c + 1) +
                                     " is beyond its table of " + std::to_string(levels.size()) + " levels");
    }
    if (!map_samples(*planes[c], level)) fail(ErrorCode::internal, "unpack_levels: unmapped sample");
  }
  image.bit_depth = tables.bit_depth;
  image.maxval = 0;
}

}  // namespace lumasift
