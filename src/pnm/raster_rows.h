// Rows of a PNM raster to and from samples, a band at a time: the
// interleaved P6 bytes of some rows into three rows of samples, and one
// component's samples (plus its offset) into the bytes of a P5 raster. The
// plain streamed run parses and writes its bands with these on several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumasift/context.h"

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

// Reads `count` samples of `bytes_per_sample` bytes from `raw` into `out`.
void split_grey_samples(const unsigned char* raw, size_t count, int bytes_per_sample, int32_t* out) noexcept;

// Interleaves `pixels` samples of r, g and b, each from 0 to max_sample,
// into `out` as a P6 raster of max_sample holds them.
void join_rgb_samples(const int32_t* r, const int32_t* g, const int32_t* b, size_t pixels, int32_t max_sample,
                      unsigned char* out) noexcept;

// Reads `n` bytes at offset `at` of the file open as `fd`: the bytes read,
// fewer at the end of the file or on an error.
size_t read_at(int fd, unsigned char* to, size_t n, int64_t at) noexcept;
// Writes `n` bytes at offset `at`; false where the file does not take them.
bool write_at(int fd, const unsigned char* from, size_t n, int64_t at) noexcept;

// The messages of a raster's checks.
struct RasterFaults {
  const char* sample_too_big;  // "Read val out of bpp", "Read val above maxval"
  const char* too_long;        // "Error infile too long", "Error component file too long"
};

// Every check a sample-by-sample read of a raster of `bytes` bytes at
// `start` in the file open as `fd` (of `file_bytes` bytes) makes, and in
// its order, on the context's threads: a sample above max_sample among the
// bytes the file holds (unless every sample of their width fits), then
// fewer bytes than the raster's ("Error reading val"), then more.
void check_raster(int fd, int64_t start, int64_t bytes, int64_t file_bytes, int bytes_per_sample, int32_t max_sample,
                  const RasterFaults& faults, RunContext& context);

extern template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int16_t*, int16_t*, int16_t*) noexcept;
extern template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int32_t*, int32_t*, int32_t*) noexcept;
extern template size_t join_grey_samples(const int16_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;
extern template size_t join_grey_samples(const int32_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;

}  // namespace lumasift
