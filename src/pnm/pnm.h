// Binary PNM files over stdio streams, the parts behind lumasift/pnm.h:
// the header grammar the tools accept, samples of 1 to 16 bits (one byte up
// to 8 bits, two bytes most significant first above), the guarded raster
// readers, and the output of one plane as a P5 component, optionally
// widened by extra bits and stored with an offset so that signed values
// become unsigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/diagnostics.h"
#include "lumasift/context.h"
#include "lumasift/plane.h"
#include "lumasift/pnm.h"

namespace lumasift {

// Bytes of raster read or written at a time; even, so that no two-byte
// sample is split.
inline constexpr size_t kRasterChunk = size_t{1} << 20;

// Parses a header at the current position; leaves the file at the first
// raster byte. Fails with "Bad P?M header N" on malformed input.
void read_pnm_header(std::FILE* f, PnmHeader& header);

// Skips white space and '#' comments. True when the end of the file was reached.
bool skip_pnm_separators(std::FILE* f);

// Writes "P<magic>\n<width> <height>\n<maxval>\n"; returns the characters written.
int write_pnm_header(std::FILE* f, const PnmHeader& header);

// Bits needed for `val` levels: the smallest b with 2^b >= val (val > 0).
[[nodiscard]] int32_t bpp_for_val(int32_t val);

// Reads the interleaved three-sample raster that follows a P6 header into
// three planes sized height x width. Samples are checked against the depth,
// in file order, as a sample-by-sample reader would; memory is committed only for
// bytes the file actually holds, so a header claiming more pixels than the
// file contains ends with "Error reading val" instead of a huge allocation.
// An image beyond `budget` ends with "Out of memory": from a regular file
// that holds the whole raster before anything is read, from a pipe as soon
// as the pixels that have arrived are beyond it.
// The samples are laid out in the planes on `context`'s threads, where one
// is given.
void read_rgb_raster(std::FILE* f, const PnmHeader& header, int32_t bpp, Plane& p1, Plane& p2, Plane& p3,
                     const MemoryBudget& budget = {}, RunContext* context = nullptr);

// Reads the height x width samples of a P5 raster, 1 or 2 bytes each as
// maxval needs, into `plane`: a sample above maxval ends the run with "Read
// val above maxval", the rest as read_rgb_raster.
void read_grey_raster(std::FILE* f, const PnmHeader& header, Plane& plane, const MemoryBudget& budget = {});

// Writes the top-left rows x cols samples of `plane` plus `offset`, each
// from 0 to max_sample, at depth `bpp`, a row at a time, and flushes them.
// On a sample out of range the samples before it are written first, then
// the run ends with "In write_val_bpp() val out of bpp", as a
// sample-by-sample writer would leave the file.
void write_samples(std::FILE* f, const Plane& plane, int32_t rows, int32_t cols, int32_t offset, int32_t max_sample);

// Writes the samples of three planes of one size interleaved per pixel (a
// P6 raster), each from 0 to max_sample, as write_samples writes one plane.
void write_rgb_samples(std::FILE* f, const Plane& r, const Plane& g, const Plane& b, int32_t max_sample);

// Writes `count` samples, each from 0 to max_sample, as write_samples does.
void write_sample_run(std::FILE* f, const uint16_t* samples, size_t count, int32_t max_sample);

// Fails with kTooWideMessage for a component of more than kMaxSampleBits.
inline void check_sample_bits(int32_t bits) {
  if (bits > kMaxSampleBits) fail(ErrorCode::too_wide, kTooWideMessage);
}

// Offset added to every sample of a component written with `extrabits`
// extra bits over the nominal depth `outbpp`.
[[nodiscard]] constexpr int32_t component_offset(int32_t outbpp, int32_t extrabits) noexcept {
  return extrabits == 0 ? 0 : (int32_t{1} << (outbpp - 1)) * ((int32_t{1} << extrabits) - 1);
}

// How a component is written: without `widen` at its nominal depth
// `outbpp` as it is (RDLS_MODE 0); with it widened by the fewest extra bits
// (up to max_extrabits) that hold every sample once `offset` is added.
// Fails as write_component does when that takes too many bits.
struct ComponentLayout {
  int32_t extrabits;
  int32_t offset;
  int32_t depth;  // outbpp + extrabits
};

// The layout of a component of nominal depth outbpp with `extrabits` extra
// bits (the written depth at most kMaxSampleBits).
[[nodiscard]] constexpr ComponentLayout layout_with(int32_t outbpp, int32_t extrabits) noexcept {
  return {extrabits, component_offset(outbpp, extrabits), outbpp + extrabits};
}
[[nodiscard]] ComponentLayout component_layout(const Plane& plane, int32_t rows, int32_t cols, bool widen,
                                               int32_t outbpp, int32_t max_extrabits);
// The same for a component whose samples lie from lo to hi.
[[nodiscard]] ComponentLayout component_layout_of(int32_t lo, int32_t hi, bool widen, int32_t outbpp,
                                                  int32_t max_extrabits);

// Writes the top-left ii.height x ii.width samples of `plane` as a P5
// component, laid out by component_layout. Returns the number of extra bits
// taken.
int32_t write_component(std::FILE* f, PnmHeader ii, const Plane& plane, bool widen, int32_t outbpp,
                        int32_t max_extrabits);


}  // namespace lumasift
