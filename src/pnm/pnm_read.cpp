// The reading side of pnm.h: the header grammar and the guarded raster
// readers.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "core/task_pool.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

bool is_pnm_space(int ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Reads a decimal number as "%d" does: leading white space, an optional
// sign, then digits. Values beyond the 32-bit range saturate. False when
// no digit follows; the first byte that ends the number is pushed back.
bool read_decimal(std::FILE* f, int32_t& out) {
  int ch = std::getc(f);
  while (ch != EOF && is_pnm_space(ch)) ch = std::getc(f);
  bool negative = false;
  if (ch == '+' || ch == '-') {
    negative = ch == '-';
    ch = std::getc(f);
  }
  if (ch < '0' || ch > '9') {
    if (ch != EOF) std::ungetc(ch, f);
    return false;
  }
  int64_t value = 0;
  while (ch >= '0' && ch <= '9') {
    value = std::min<int64_t>(value * 10 + (ch - '0'), int64_t{INT32_MAX} + 1);
    ch = std::getc(f);
  }
  if (ch != EOF) std::ungetc(ch, f);
  if (negative) value = -value;
  out = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  return true;
}

// Bytes left in a regular file from the current position, or -1 when the
// stream is not a regular file.
int64_t bytes_left(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long pos = std::ftell(f);
  if (pos < 0) return -1;
  return std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - pos);
}

}  // namespace

bool skip_pnm_separators(std::FILE* f) {
  int ch = std::getc(f);
  while (ch != EOF && is_pnm_space(ch)) ch = std::getc(f);
  if (ch == EOF) return true;
  while (ch == '#') {
    do {
      ch = std::getc(f);
      if (ch == EOF) return true;
    } while (ch != '\n');
    ch = std::getc(f);
    while (ch != EOF && is_pnm_space(ch)) ch = std::getc(f);
    if (ch == EOF) return true;
  }
  std::ungetc(ch, f);
  return false;
}

void read_pnm_header(std::FILE* f, PnmHeader& header) {
  PnmHeader h;
  if (std::getc(f) != 'P') fail(ErrorCode::bad_input, "Bad P?M header 1");
  const int magic = std::getc(f);
  if (magic == EOF) fail(ErrorCode::bad_input, "Bad P?M header 1");
  h.magic = static_cast<char>(magic);
  if (skip_pnm_separators(f)) fail(ErrorCode::bad_input, "Bad P?M header 2");
  if (!read_decimal(f, h.width) || !read_decimal(f, h.height)) fail(ErrorCode::bad_input, "Bad P?M header 3");
  if (skip_pnm_separators(f)) fail(ErrorCode::bad_input, "Bad P?M header 4");
  if (!read_decimal(f, h.maxval)) fail(ErrorCode::bad_input, "Bad P?M header 5");
  if (h.width <= 0 || h.height <= 0 || h.maxval < 1 || h.maxval > 65535) fail(ErrorCode::bad_input, "Bad P?M header 6");
  for (;;) {
    const int ch = std::getc(f);
    if (ch == EOF) fail(ErrorCode::bad_input, "Bad P?M header 7");
    if (ch == '\n') break;
  }
  header = h;
}

namespace {

// Checks `n` bytes of samples in file order: a bad sample is reported as
// such, as a sample-by-sample reader would.
void check_samples(const unsigned char* raw, uint64_t n, int64_t bytes_per_sample, int32_t max_sample,
                   const char* too_big) {
  const uint64_t whole = n / static_cast<uint64_t>(bytes_per_sample);
  if (bytes_per_sample == 2) {
    for (uint64_t k = 0; k < whole; ++k) {
      if (raw[2 * k] * 256 + raw[2 * k + 1] > max_sample) fail(ErrorCode::bad_input, too_big);
    }
  } else {
    for (uint64_t k = 0; k < whole; ++k) {
      if (raw[k] > max_sample) fail(ErrorCode::bad_input, too_big);
    }
  }
}

// Reads the next `need` raster bytes, every sample checked; ends the run
// when there are fewer. Memory is committed only for bytes the file actually
// holds: a regular file reveals a short raster before anything is kept (its
// samples are checked a chunk at a time), other streams grow the buffer
// only as data arrives. A raster of more than `max_bytes` ends with "Out of
// memory": at once from a regular file that holds it whole, from another
// stream once that much has arrived.
UninitVector<unsigned char> read_checked_raster(std::FILE* f, uint64_t need, uint64_t max_bytes,
                                                int64_t bytes_per_sample, int32_t max_sample, const char* too_big,
                                                const BlockSource& source = nullptr) {
  const int64_t left = bytes_left(f);
  if (left >= 0 && static_cast<uint64_t>(left) < need) {
    std::vector<unsigned char> chunk(kRasterChunk);
    for (uint64_t done = 0; done < static_cast<uint64_t>(left);) {
      const size_t n = std::fread(chunk.data(), 1, std::min<uint64_t>(kRasterChunk, static_cast<uint64_t>(left) - done), f);
      check_samples(chunk.data(), n, bytes_per_sample, max_sample, too_big);
      if (n == 0) break;
      done += n;
    }
    fail(ErrorCode::bad_input, "Error reading val");
  }
  if (left >= 0 && need > max_bytes) fail(ErrorCode::out_of_memory, "Out of memory");
  UninitVector<unsigned char> raw{DefaultInitAllocator<unsigned char>(source)};
  // A stream that brings more than max_bytes is stopped at max_bytes + 1.
  const uint64_t cap = std::min(need, max_bytes < need ? max_bytes + 1 : need);
  raw.resize(static_cast<size_t>(left >= 0 ? need : std::min<uint64_t>(cap, kRasterChunk)));
  size_t have = std::fread(raw.data(), 1, raw.size(), f);
  while (have == raw.size() && have < cap) {
    raw.resize(static_cast<size_t>(std::min<uint64_t>(cap, uint64_t{raw.size()} * 2 + kRasterChunk)));
    have += std::fread(raw.data() + have, 1, raw.size() - have, f);
  }
  if (have > max_bytes) fail(ErrorCode::out_of_memory, "Out of memory");
  raw.resize(have);
  check_samples(raw.data(), raw.size(), bytes_per_sample, max_sample, too_big);
  if (raw.size() < need) fail(ErrorCode::bad_input, "Error reading val");
  return raw;
}

// The raster bytes a run can afford for an image of `bytes_per_pixel`
// raster bytes per pixel.
uint64_t affordable_bytes(const MemoryBudget& budget, uint64_t bytes_per_pixel) {
  const uint64_t pixels = budget.max_pixels();
  return pixels > UINT64_MAX / bytes_per_pixel ? UINT64_MAX : pixels * bytes_per_pixel;
}

}  // namespace

void read_rgb_raster(std::FILE* f, const PnmHeader& header, int32_t bpp, Plane& p1, Plane& p2, Plane& p3,
                     const MemoryBudget& budget, RunContext* context) {
  LS_ASSERT(bpp>0 && bpp <= 16);
  const int64_t bytes_per_sample = bpp > 8 ? 2 : 1;
  // width x height < 2^62, but the byte count of a huge header can exceed
  // 2^64; it saturates, as no stream can hold that many bytes anyway. A
  // wrapped count would let a few bytes pass for the whole raster.
  const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height);
  const uint64_t bytes_per_pixel = 3 * static_cast<uint64_t>(bytes_per_sample);
  const uint64_t need = pixels > UINT64_MAX / bytes_per_pixel ? UINT64_MAX : pixels * bytes_per_pixel;
  // Within a call of a context, the raster and the planes take the context's
  // blocks (and their fresh pages come on its threads).
  const BlockSource source = context != nullptr ? blocks_of(*context) : nullptr;
  const UninitVector<unsigned char> raw = read_checked_raster(
      f, need, affordable_bytes(budget, bytes_per_pixel), bytes_per_sample, (int32_t{1} << bpp) - 1,
      "Read val out of bpp", source);

  p1 = Plane::uninitialized(header.height, header.width, source);
  p2 = Plane::uninitialized(header.height, header.width, source);
  p3 = Plane::uninitialized(header.height, header.width, source);
  const size_t row_bytes = static_cast<size_t>(header.width) * static_cast<size_t>(bytes_per_pixel);
  // Rows [y0, y1) from the raster into the planes.
  const auto lay_out = [&](int32_t y0, int32_t y1) {
    for (int32_t i = y0; i < y1; ++i) {
      const unsigned char* src = raw.data() + static_cast<size_t>(i) * row_bytes;
      int32_t* r = p1.row(i);
      int32_t* g = p2.row(i);
      int32_t* b = p3.row(i);
      if (bytes_per_sample == 2) {
        for (int32_t j = 0; j < header.width; ++j, src += 6) {
          r[j] = src[0] * 256 + src[1];
          g[j] = src[2] * 256 + src[3];
          b[j] = src[4] * 256 + src[5];
        }
      } else {
        for (int32_t j = 0; j < header.width; ++j, src += 3) {
          r[j] = src[0];
          g[j] = src[1];
          b[j] = src[2];
        }
      }
    }
  };
  // A part for every quarter of a million pixels: a small image is laid out
  // at once.
  const int64_t parts = context == nullptr ? 1
                                           : std::clamp<int64_t>(static_cast<int64_t>(pixels >> 18), 1,
                                                                 std::min<int64_t>(context->threads(), header.height));
  if (parts <= 1) {
    lay_out(0, header.height);
    return;
  }
  run_parts(*context, static_cast<int>(parts), [&](int part) {
    long y0 = 0;
    long y1 = 0;
    TaskPool::part_range(header.height, part, static_cast<int>(parts), y0, y1);
    lay_out(static_cast<int32_t>(y0), static_cast<int32_t>(y1));
  });
}

void read_grey_raster(std::FILE* f, const PnmHeader& header, Plane& plane, const MemoryBudget& budget) {
  const int64_t bytes_per_sample = header.maxval > 255 ? 2 : 1;
  const uint64_t need =
      static_cast<uint64_t>(int64_t{header.width} * header.height) * static_cast<uint64_t>(bytes_per_sample);
  const UninitVector<unsigned char> raw =
      read_checked_raster(f, need, affordable_bytes(budget, static_cast<uint64_t>(bytes_per_sample)), bytes_per_sample,
                          header.maxval, "Read val above maxval");

  plane = Plane::uninitialized(header.height, header.width);
  int32_t* dst = plane.data();
  if (bytes_per_sample == 2) {
    for (size_t k = 0; k < plane.size(); ++k) dst[k] = raw[2 * k] * 256 + raw[2 * k + 1];
  } else {
    for (size_t k = 0; k < plane.size(); ++k) dst[k] = raw[k];
  }
}

}  // namespace lumasift
