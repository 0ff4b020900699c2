// Rows of a PNM raster to and from samples, a band at a time: the
// interleaved P6 bytes of some rows into three rows of samples, and one
// component's samples (plus its offset) into the bytes of a P5 raster. The
// plain streamed run parses and writes its bands with these on several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumasift {

// Splits `pixels` interleaved RGB samples of `bytes_per_sample` bytes (1,
// or 2 most significant first) from `raw` into r, g and b; returns the
// bitwise or of every sample, for the caller to check against the depth.
template <typename T>
uint32_t split_rgb_samples(const unsigned char* raw, size_t pixels, int bytes_per_sample, T* r, T* g, T* b) noexcept;

// Writes `count` samples of `values` plus `offset` into `out` as a P5
// raster of `max_sample` holds them (two bytes each above 255); returns
// the number of samples written before the first outside 0 to max_sample
// (`count` where none is).
template <typename T>
size_t join_grey_samples(const T* values, size_t count, int32_t offset, int32_t max_sample, unsigned char* out) noexcept;

// Whether a raster of `max_sample` can hold a sample beyond `depth` bits:
// false where every sample its bytes can hold fits (8 and 16 bits), so
// that nothing needs checking.
[[nodiscard]] constexpr bool samples_need_check(int32_t depth) noexcept { return depth != 8 && depth != 16; }

extern template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int16_t*, int16_t*, int16_t*) noexcept;
extern template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int32_t*, int32_t*, int32_t*) noexcept;
extern template size_t join_grey_samples(const int16_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;
extern template size_t join_grey_samples(const int32_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;

}  // namespace lumasift
