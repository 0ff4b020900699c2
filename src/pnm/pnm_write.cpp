// The writing side of pnm.h: headers, samples and components.
#include <algorithm>
#include <vector>

#include "core/diagnostics.h"
#include "pnm/pnm.h"

namespace lumasift {

// Writes binary PNM output: a text header, then the raster, with one byte per sample up to a
// maximum of 255 and two bytes, high byte first, above it. The sample writers emit raw bytes at
// the stream's current position, so the header has to go first. Each encodes into a buffer, writes
// what came before an out-of-range sample, then fails; otherwise it flushes at the end. For a
// component, the plane's range decides an offset and depth, which set both the header's maximum
// and the shift applied to the samples.
int write_pnm_header(std::FILE* f, const PnmHeader& header) {
  const int n = std::fprintf(f, "P%c%c%d %d%c%d%c", header.magic, '\n', header.width, header.height, '\n',
                             header.maxval, '\n');
  if (n < 0) fail(ErrorCode::io, "Error outputting P?M image header");
  return n;
}

// Counts the bits of val - 1, which gives the smallest b with 2^b >= val: 256 gives 8, 257 gives 9
// and 1 gives 0.
int32_t bpp_for_val(int32_t val) {
  LS_ASSERT(val>0);
  int32_t bits = 0;
  for (int32_t v = val - 1; v > 0; v >>= 1) ++bits;
  return bits;
}

void write_samples(std::FILE* f, const Plane& plane, int32_t rows, int32_t cols, int32_t offset, int32_t max_sample) {
  LS_ASSERT(max_sample > 0 && max_sample <= 65535);
  const size_t bytes = max_sample > 255 ? 2 : 1;
  std::vector<unsigned char> line(static_cast<size_t>(cols) * bytes);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* src = plane.row(i);
    size_t n = 0;
    int32_t j = 0;
    for (; j < cols; ++j) {
      const int32_t v = src[j] + offset;
      if (v < 0 || v > max_sample) break;
      if (bytes == 2) line[n++] = static_cast<unsigned char>(v >> 8);
      line[n++] = static_cast<unsigned char>(v & 0xFF);
    }
    // The write comes before the range error, so the good samples of the row reach the stream, and
    // a failed write is the error reported if both occur.
    if (std::fwrite(line.data(), 1, n, f) != n) fail(ErrorCode::io, "Error writting val");
    if (j < cols) fail(ErrorCode::internal, "In write_val_bpp() val out of bpp");
  }
  // Surface a failed write (a full disk) now rather than at close.
  if (std::fflush(f) != 0) fail(ErrorCode::io, "Error writting val");
}

void write_rgb_samples(std::FILE* f, const Plane& r, const Plane& g, const Plane& b, int32_t max_sample) {
  LS_ASSERT(max_sample > 0 && max_sample <= 65535);
  const size_t bytes = max_sample > 255 ? 2 : 1;
  // The size is taken from r alone; g and b must have at least as many rows and columns.
  const int32_t cols = r.cols();
  std::vector<unsigned char> line(static_cast<size_t>(cols) * 3 * bytes);
  for (int32_t i = 0; i < r.rows(); ++i) {
    const int32_t* rows[3] = {r.row(i), g.row(i), b.row(i)};
    size_t n = 0;
    bool bad = false;
    for (int32_t j = 0; j < cols && !bad; ++j) {
      for (const int32_t* row : rows) {
        const int32_t v = row[j];
        if (v < 0 || v > max_sample) {
          bad = true;
          // This leaves only the loop over the three planes; the flag ends the loop over the
          // columns. The bytes kept can stop inside a pixel, for example after red when green is
          // out of range.
          break;
        }
        if (bytes == 2) line[n++] = static_cast<unsigned char>(v >> 8);
        line[n++] = static_cast<unsigned char>(v & 0xFF);
      }
    }
    if (std::fwrite(line.data(), 1, n, f) != n) fail(ErrorCode::io, "Error writting val");
    if (bad) fail(ErrorCode::internal, "In write_val_bpp() val out of bpp");
  }
  if (std::fflush(f) != 0) fail(ErrorCode::io, "Error writting val");
}

void write_sample_run(std::FILE* f, const uint16_t* samples, size_t count, int32_t max_sample) {
  LS_ASSERT(max_sample > 0 && max_sample <= 65535);
  const size_t bytes = max_sample > 255 ? 2 : 1;
  // kRasterChunk counts samples here, so the buffer holds up to twice that many bytes. With a
  // count of 0 the loop is skipped and only the flush runs.
  std::vector<unsigned char> chunk(std::min(count, kRasterChunk) * bytes);
  for (size_t done = 0; done < count;) {
    const size_t m = std::min(count - done, kRasterChunk);
    size_t n = 0;
    size_t k = 0;
    for (; k < m; ++k) {
      const int32_t v = samples[done + k];
      if (v > max_sample) break;
      if (bytes == 2) chunk[n++] = static_cast<unsigned char>(v >> 8);
      chunk[n++] = static_cast<unsigned char>(v & 0xFF);
    }
    if (std::fwrite(chunk.data(), 1, n, f) != n) fail(ErrorCode::io, "Error writting val");
    if (k < m) fail(ErrorCode::internal, "In write_val_bpp() val out of bpp");
    done += m;
  }
  if (std::fflush(f) != 0) fail(ErrorCode::io, "Error writting val");
}

ComponentLayout component_layout_of(int32_t lo, int32_t hi, bool widen, int32_t outbpp, int32_t max_extrabits) {
  check_sample_bits(outbpp);
  // Without widening, lo and hi are not looked at; a sample that does not fit is caught later by
  // write_samples.
  if (!widen) return layout_with(outbpp, 0);
  // In 64 bits, so that adding the offset to the maximum below cannot overflow.
  const int64_t maxval = (int64_t{1} << outbpp) - 1;
  int32_t extrabits = 0;
  // The accepted range is -offset to maxval + offset, and one bit is added per turn until both
  // ends fit.
  while (lo < -int64_t{component_offset(outbpp, extrabits)} || hi > maxval + component_offset(outbpp, extrabits)) {
    ++extrabits;
    if (extrabits > max_extrabits) fail(ErrorCode::internal, "In write_component() extrabits>max_extrabits");
    check_sample_bits(outbpp + extrabits);
  }
  return layout_with(outbpp, extrabits);
}

ComponentLayout component_layout(const Plane& plane, int32_t rows, int32_t cols, bool widen, int32_t outbpp,
                                 int32_t max_extrabits) {
  check_sample_bits(outbpp);
  if (!widen) return layout_with(outbpp, 0);
  // Reads a sample before any loop, so a widened plane must not be empty.
  int32_t lo = plane.at(0, 0);
  int32_t hi = lo;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t* src = plane.row(i);
    for (int32_t j = 0; j < cols; ++j) {
      lo = std::min(lo, src[j]);
      hi = std::max(hi, src[j]);
    }
  }
  return component_layout_of(lo, hi, widen, outbpp, max_extrabits);
}

int32_t write_component(std::FILE* f, PnmHeader ii, const Plane& plane, bool widen, int32_t outbpp,
                        int32_t max_extrabits) {
  // The bounds are tested first to keep the shift defined. A maxval of 255 then matches only an
  // outbpp of 8.
  if (outbpp < 0 || outbpp > 62 || int64_t{ii.maxval} + 1 != (int64_t{1} << outbpp)) {
    fail(ErrorCode::internal, "In write_component() ii vs. outbpp missmatch");
  }
  LS_ASSERT(outbpp > 0);
  const ComponentLayout layout = component_layout(plane, ii.height, ii.width, widen, outbpp, max_extrabits);
  // The header was passed by value, so the caller's copy keeps its maxval. A layout depth of 10
  // gives 1023 here, and therefore two-byte samples.
  ii.maxval = (int32_t{1} << layout.depth) - 1;
  write_pnm_header(f, ii);
  write_samples(f, plane, ii.height, ii.width, layout.offset, ii.maxval);
  return layout.extrabits;
}

}  // namespace lumasift
