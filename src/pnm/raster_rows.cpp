// The band-at-a-time raster conversions of raster_rows.h.
#include "pnm/raster_rows.h"

namespace lumasift {

template <typename T>
uint32_t split_rgb_samples(const unsigned char* raw, size_t pixels, int bytes_per_sample, T* r, T* g, T* b) noexcept {
  uint32_t bits = 0;
  if (bytes_per_sample == 2) {
    for (size_t k = 0; k < pixels; ++k, raw += 6) {
      const uint32_t vr = raw[0] * 256u + raw[1];
      const uint32_t vg = raw[2] * 256u + raw[3];
      const uint32_t vb = raw[4] * 256u + raw[5];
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
  size_t n = 0;
  while (int32_t{values[n]} + offset >= 0 && int32_t{values[n]} + offset <= max_sample) ++n;
  return n;
}

template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int16_t*, int16_t*, int16_t*) noexcept;
template uint32_t split_rgb_samples(const unsigned char*, size_t, int, int32_t*, int32_t*, int32_t*) noexcept;
template size_t join_grey_samples(const int16_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;
template size_t join_grey_samples(const int32_t*, size_t, int32_t, int32_t, unsigned char*) noexcept;

}  // namespace lumasift
