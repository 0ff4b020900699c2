// The band-at-a-time raster conversions of raster_rows.h.
#include "pnm/raster_rows.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "core/bands.h"
#include "core/diagnostics.h"
#include "pnm/pnm.h"

namespace lumasift {

// Converts raster bytes to samples and back, and reads, writes and checks rasters at explicit file
// offsets. The conversions work only on the caller's buffers and keep no state, so separate bands
// can run at once. File access goes through positional calls that leave the descriptor's own
// position alone, which lets threads share it. The conversions and file calls report trouble, if
// at all, through their return values; only the raster check raises errors, after its parallel
// scan has ended.
template <typename T>
uint32_t split_rgb_samples(const unsigned char* raw, size_t pixels, int bytes_per_sample, T* r, T* g, T* b) noexcept {
  uint32_t bits = 0;
  if (bytes_per_sample == 2) {
    for (size_t k = 0; k < pixels; ++k, raw += 6) {
      const uint32_t vr = raw[0] * 256u + raw[1];
      const uint32_t vg = raw[2] * 256u + raw[3];
      const uint32_t vb = raw[4] * 256u + raw[5];
      // Gathered before the cast, since a sample above 32767 does not survive in int16_t. The
      // result suits limits of the form 2^n - 1 only: 4 | 3 is 7, which exceeds a maximum of 5
      // that both samples respect.
      bits |= vr | vg | vb;
      r[k] = static_cast<T>(vr);
      g[k] = static_cast<T>(vg);
      b[k] = static_cast<T>(vb);
    }
  } else {
    for (size_t k = 0; k < pixels; ++k, raw += 3) {
      bits |= uint32_t{raw[0]} | raw[1] | raw[2];
      r[k] = static_cast<T>(raw[0]);
      g[k] = static_cast<T>(raw[1]);
      b[k] = static_cast<T>(raw[2]);
    }
  }
  return bits;
}

template <typename T>
size_t join_grey_samples(const T* values, size_t count, int32_t offset, int32_t max_sample, unsigned char* out) noexcept {
  // Every sample is written and the range checked on the way, so that the
  // loop has no exit and vectorises; the bytes of a sample out of range
  // are never passed on.
  bool in_range = true;
  if (max_sample > 255) {
    for (size_t k = 0; k < count; ++k) {
      // Widened before the offset is added, so an int16_t value of 32767 plus 128 gives 32895
      // rather than wrapping.
      const int32_t v = int32_t{values[k]} + offset;
      in_range &= v >= 0 && v <= max_sample;
      out[2 * k] = static_cast<unsigned char>(v >> 8);
      out[2 * k + 1] = static_cast<unsigned char>(v & 0xFF);
    }
  } else {
    for (size_t k = 0; k < count; ++k) {
      const int32_t v = int32_t{values[k]} + offset;
      in_range &= v >= 0 && v <= max_sample;
      out[k] = static_cast<unsigned char>(v);
    }
  }
  if (in_range) return count;
  // Reached only when some sample is out of range, so the scan is sure to stop before count and
  // needs no bound.
  size_t n = 0;
  while (int32_t{values[n]} + offset >= 0 && int32_t{values[n]} + offset <= max_sample) ++n;
  return n;
}

void split_grey_samples(const unsigned char* raw, size_t count, int bytes_per_sample, int32_t* out) noexcept {
  if (bytes_per_sample == 2) {
    // Bytes 1 and 44 make 1 * 256 + 44 = 300.
    for (size_t k = 0; k < count; ++k) out[k] = raw[2 * k] * 256 + raw[2 * k + 1];
  } else {
    for (size_t k = 0; k < count; ++k) out[k] = raw[k];
  }
}

// Nothing is range-checked here, so the caller must have done it: in the one-byte form a 256 would
// be stored as 0.
void join_rgb_samples(const int32_t* r, const int32_t* g, const int32_t* b, size_t pixels, int32_t max_sample,
                      unsigned char* out) noexcept {
  if (max_sample > 255) {
    for (size_t k = 0; k < pixels; ++k, out += 6) {
      out[0] = static_cast<unsigned char>(r[k] >> 8);
      out[1] = static_cast<unsigned char>(r[k] & 0xFF);
      out[2] = static_cast<unsigned char>(g[k] >> 8);
      out[3] = static_cast<unsigned char>(g[k] & 0xFF);
      out[4] = static_cast<unsigned char>(b[k] >> 8);
      out[5] = static_cast<unsigned char>(b[k] & 0xFF);
    }
  } else {
    for (size_t k = 0; k < pixels; ++k, out += 3) {
      out[0] = static_cast<unsigned char>(r[k]);
      out[1] = static_cast<unsigned char>(g[k]);
      out[2] = static_cast<unsigned char>(b[k]);
    }
  }
}

size_t read_at(int fd, unsigned char* to, size_t n, int64_t at) noexcept {
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked, so each turn resumes at the first byte still
    // lacking.
    const ssize_t got = pread(fd, to + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative value an error; both end in a short count, which
    // does not tell them apart.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool write_at(int fd, const unsigned char* from, size_t n, int64_t at) noexcept {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = pwrite(fd, from + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (put < 0 && errno == EINTR) continue;
    // Earlier pieces may already be in the file when this returns false. Zero counts as failure
    // too, or the loop could spin without progress.
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

void check_raster(int fd, int64_t start, int64_t bytes, int64_t file_bytes, int bytes_per_sample, int32_t max_sample,
                  const RasterFaults& faults, RunContext& context) {
  // Only bytes that belong to the raster are scanned. For a file of 110 bytes, a start of 10 and a
  // raster of 90, this is 90, and the 10 left over raise the last error below.
  const int64_t have = std::clamp<int64_t>(file_bytes - start, 0, bytes);
  // Samples of one byte up to 255 and of two up to 65535 fit any bytes.
  if (max_sample != (bytes_per_sample == 2 ? 65535 : 255)) {
    constexpr auto kChunk = static_cast<int64_t>(kRasterChunk);
    const int64_t chunks = (have + kChunk - 1) / kChunk;
    std::atomic<bool> bad{false};
    // One buffer per part number, sized on first use, so the part passed by each_band must be
    // below threads().
    std::vector<std::vector<unsigned char>> buffers(static_cast<size_t>(context.threads()));
    each_band(context, chunks, [&](int part, int64_t k) {
      // One bad sample settles the outcome, and the message is the same whichever chunk finds it,
      // so the rest can be skipped. Relaxed order is enough because the flag guards no other data.
      if (bad.load(std::memory_order_relaxed)) return;
      std::vector<unsigned char>& buffer = buffers[static_cast<size_t>(part)];
      buffer.resize(static_cast<size_t>(kChunk));
      const int64_t at = k * kChunk;
      const size_t got = read_at(fd, buffer.data(), static_cast<size_t>(std::min(kChunk, have - at)), start + at);
      int32_t top = 0;
      if (bytes_per_sample == 2) {
        // Pairs are counted from the start of the chunk, so kRasterChunk must be even or a sample
        // would straddle two chunks. An odd last byte is ignored.
        for (size_t j = 0; j + 1 < got; j += 2) top = std::max<int32_t>(top, buffer[j] * 256 + buffer[j + 1]);
      } else {
        for (size_t j = 0; j < got; ++j) top = std::max<int32_t>(top, buffer[j]);
      }
      if (top > max_sample) bad.store(true, std::memory_order_relaxed);
    });
    if (bad.load()) fail(ErrorCode::bad_input, faults.sample_too_big);
  }
  if (have < bytes) fail(ErrorCode::bad_input, "Error reading val");
  if (file_bytes - start > bytes) fail(ErrorCode::bad_input, faults.too_long);
}

// The template bodies are visible only in this source, so a new sample type needs a line here and
// a matching extern line in the header.
template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int16_t*, int16_t*, int16_t*) noexcept;
template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int32_t*, int32_t*, int32_t*) noexcept;
template size_t join_grey_samples(const int16_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;
template size_t join_grey_samples(const int32_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;

}  // namespace lumasift
