// Binary PNM files: the header grammar the tool accepts, samples of 1 to 16
// bits (one byte up to 8 bits, two bytes most significant first above), and
// the output of one plane as a P5 component, optionally widened by extra
// bits and stored with an offset so that signed values become unsigned.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/memory_limit.h"
#include "core/plane.h"

namespace lumasift {

struct PnmHeader {
  char magic = 0;  // the character after 'P'
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxval = 0;
};

// Parses a header at the current position; leaves the file at the first
// raster byte. Ends the run with "Bad P?M header N" on malformed input.
void read_pnm_header(std::FILE* f, PnmHeader& header);

// Skips white space and '#' comments. True when the end of the file was reached.
bool skip_pnm_separators(std::FILE* f);

// Writes "P<magic>\n<width> <height>\n<maxval>\n"; returns the characters written.
int write_pnm_header(std::FILE* f, const PnmHeader& header);

// Bits needed for `val` levels: the smallest b with 2^b >= val (val > 0).
[[nodiscard]] int32_t bpp_for_val(int32_t val);

// One sample at depth bpp (1..16).
[[nodiscard]] int32_t read_val_bpp(std::FILE* f, int32_t bpp);
void write_val_bpp(std::FILE* f, int32_t val, int32_t bpp);

// Reads the interleaved three-sample raster that follows a P6 header into
// three planes sized height x width. Samples are checked against the depth,
// in file order, exactly as read_val_bpp would; memory is committed only for
// bytes the file actually holds, so a header claiming more pixels than the
// file contains ends with "Error reading val" instead of a huge allocation.
// An image beyond `budget` ends with "Out of memory": from a regular file
// that holds the whole raster before anything is read, from a pipe as soon
// as the pixels that have arrived are beyond it.
void read_rgb_raster(std::FILE* f, const PnmHeader& header, int32_t bpp, Plane& p1, Plane& p2, Plane& p3,
                     const MemoryBudget& budget = {});

// Reads a whole binary PGM (P5) file from its start: the header, then
// height x width samples of 1 or 2 bytes as maxval needs. Ends the run on a
// magic character other than '5', a sample above maxval, a short raster
// ("Error reading val", guarded like read_rgb_raster), an image beyond
// `budget` ("Out of memory", as read_rgb_raster) or trailing bytes.
void read_pgm_component(std::FILE* f, Plane& plane, PnmHeader& header, const MemoryBudget& budget = {});

// How a component is written: mode 0 at its nominal depth `outbpp` as it
// is; any other mode widened by the fewest extra bits (up to
// max_extrabits) that hold every sample once `offset` is added. Fails as
// write_component does when that takes too many bits.
struct ComponentLayout {
  int32_t extrabits;
  int32_t offset;
  int32_t depth;  // outbpp + extrabits
};
[[nodiscard]] ComponentLayout component_layout(const Plane& plane, int32_t rows, int32_t cols, int32_t mode,
                                               int32_t outbpp, int32_t max_extrabits);

// Writes the top-left ii.height x ii.width samples of `plane` as a P5
// component. mode 0 writes them as they are; any other mode widens the
// depth by up to max_extrabits bits and adds the matching offset. Returns
// the number of extra bits taken.
int32_t write_component(std::FILE* f, PnmHeader ii, const Plane& plane, int32_t mode, int32_t outbpp,
                        int32_t max_extrabits);

// Offset added to every sample of a component written with `extrabits`
// extra bits over the nominal depth `outbpp`.
[[nodiscard]] constexpr int32_t component_offset(int32_t outbpp, int32_t extrabits) noexcept {
  return (int32_t{1} << (outbpp - 1)) * ((int32_t{1} << extrabits) - 1);
}

}  // namespace lumasift
