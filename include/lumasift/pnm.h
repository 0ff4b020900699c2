// Binary PNM images as the tools read and write them, from and to a stream
// or memory: RGB images as P6, grey images (components) as P5.
//
// The header grammar: "P" and the magic character; white space and
// '#' comments (each to the end of its line); the width, the height, white
// space and comments again, the maxval (1 to 65535); then anything up to
// the first line feed, after which the raster starts. Malformed headers
// fail with "Bad P?M header 1" to "Bad P?M header 7", by the part that
// failed. Samples take one byte up to maxval 255 and two bytes, most
// significant first, above. Written headers are "P<magic>\n<width>
// <height>\n<maxval>\n".
//
//   lumasift::PnmReader in(bytes);             // or a FILE*
//   const lumasift::PnmHeader h = in.header();
//   lumasift::RgbImage image = in.rgb(h);      // a P6 raster
//   if (!in.at_end()) ...                      // bytes after the raster
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "lumasift/context.h"
#include "lumasift/image.h"
#include "lumasift/plane.h"

namespace lumasift {

// What reading may spend on an image: it needs `bytes_per_pixel` of memory
// for every pixel and may use `limit` bytes in all.
struct MemoryBudget {
  uint64_t limit = UINT64_MAX;
  uint64_t bytes_per_pixel = 1;

  // The most pixels the reading can afford.
  [[nodiscard]] uint64_t max_pixels() const noexcept { return limit / bytes_per_pixel; }
};

struct PnmHeader {
  char magic = 0;  // the character after 'P'
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxval = 0;
};

// The widest sample a PNM file holds (two bytes), and so the widest
// component a run may write, its extra bits included.
inline constexpr int32_t kMaxSampleBits = 16;
// The refusal of a run whose components would be wider.
inline constexpr const char* kTooWideMessage = "Output component would exceed 16 bits per sample";

// Bits of a sample from 0 to maxval (1 to 65535): the smallest n with
// 2^n > maxval, so 8 for 255 and 9 for 256.
[[nodiscard]] int32_t sample_bits(int32_t maxval);

class PnmReader {
 public:
  // Reads from the stream's current position; the caller keeps and closes
  // it. A regular file reveals a raster shorter than its header says before
  // anything is kept; other streams grow what they keep only with the data
  // that arrives.
  explicit PnmReader(std::FILE* stream) noexcept;
  // Reads `bytes`, which must outlive the reader.
  explicit PnmReader(std::span<const uint8_t> bytes);
  ~PnmReader();
  PnmReader(const PnmReader&) = delete;
  PnmReader& operator=(const PnmReader&) = delete;

  // The header at the reader's position, of any magic character; the
  // reader is left at the first raster byte.
  [[nodiscard]] PnmHeader header();

  // The interleaved three-sample raster (P6) that follows `header`, at the
  // depth of its maxval (sample_bits). Samples are checked in file order
  // against the depth, not the maxval: "Read val out of bpp". A raster
  // shorter than the header says fails with "Error reading val"; one of more
  // pixels than `budget` affords with "Out of memory" (from a regular file
  // before anything is read, from another stream once that many have
  // arrived).
  [[nodiscard]] RgbImage rgb(const PnmHeader& header, const MemoryBudget& budget = {});
  // The same, its samples laid out in planes on the context's threads.
  [[nodiscard]] RgbImage rgb(const PnmHeader& header, const MemoryBudget& budget, RunContext& context);

  // The one-sample raster (P5) that follows `header`; samples above maxval
  // fail with "Read val above maxval", the rest as rgb().
  [[nodiscard]] WrittenComponent grey(const PnmHeader& header, const MemoryBudget& budget = {});

  // Whether the input ends here (reads a byte when it does not).
  [[nodiscard]] bool at_end();

 private:
  std::FILE* file_;
  bool owned_;
};

// A whole P5 file as lumasift_restore reads a component: its header
// ("Bad component format - not PGM P5" for another magic character), the
// raster, and nothing after it ("Error component file too long").
[[nodiscard]] WrittenComponent read_pgm(PnmReader& in, const MemoryBudget& budget = {});

// A P5 image of `values` + `offset`, each sample from 0 to maxval (a forward
// run's component: maxval 2^depth - 1 and its offset). Fails with "Error
// outputting P?M image header" or "Error writting val" when the stream
// cannot take the bytes, and with "In write_val_bpp() val out of bpp" at the
// first sample outside 0 to maxval, after the samples before it. The bytes
// written are flushed.
void write_pgm(std::FILE* out, const Plane& values, int32_t maxval, int32_t offset = 0);
[[nodiscard]] std::vector<uint8_t> pgm_bytes(const Plane& values, int32_t maxval, int32_t offset = 0);

// A P6 image of `image` with maxval 2^bit_depth - 1, or the image's own
// maxval where it has one that every sample fits; failing as write_pgm.
void write_ppm(std::FILE* out, const RgbImage& image);
[[nodiscard]] std::vector<uint8_t> ppm_bytes(const RgbImage& image);

// The header, then `samples` as they are, row by row (three to a pixel
// for P6, one for P5), each from 0 to header.maxval; fails as write_pgm.
void write_pnm(std::FILE* out, const PnmHeader& header, std::span<const uint16_t> samples);

}  // namespace lumasift
