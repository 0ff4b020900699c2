// The checksums of rasters (lumasift/checksums.h): samples turned into
// 16-bit big-endian values a buffer at a time and hashed, and the digests
// as hexadecimal text.
#include "lumasift/checksums.h"

#include <algorithm>
#include <string>

#include "core/context_state.h"
#include "core/sha256.h"

namespace lumasift {

namespace {

// Samples converted per round: a buffer that stays in the first-level cache.
constexpr size_t kChunkSamples = 8192;
// Components from this size on are hashed side by side.
constexpr size_t kThreadSamples = size_t{1} << 18;

// Starts a hash with width, height and maxval as 12 bytes, so that rasters with the same samples
// but another shape or range, such as 2x6 and 3x4, get different digests.
Sha256 raster_hash(int32_t width, int32_t height, int32_t maxval) {
  Sha256 hash;
  uint8_t head[12];
  const int32_t numbers[3] = {width, height, maxval};
  for (int k = 0; k < 3; ++k) {
    const auto v = static_cast<uint32_t>(numbers[k]);
    // The highest byte goes first whatever the machine's byte order: 300 becomes 0, 0, 1, 44.
    for (int b = 0; b < 4; ++b) head[4 * k + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
  }
  hash.update(head, sizeof head);
  return hash;
}

// Only the low 16 bits of the value are kept: 0x1234 gives 0x12, 0x34, and -1 gives 0xff, 0xff.
void put_be16(uint8_t* out, int32_t v) {
  out[0] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
  out[1] = static_cast<uint8_t>(v);
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) noexcept {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.finish();
}

// The offset is added to every sample before it is converted, but is not itself hashed: samples
// stored shifted give the same digest as unshifted ones once the offset undoes the shift.
Sha256Digest component_checksum(const Plane& values, int32_t maxval, int32_t offset) noexcept {
  Sha256 hash = raster_hash(values.cols(), values.rows(), maxval);
  uint8_t buffer[2 * kChunkSamples];
  const int32_t* v = values.data();
  for (size_t done = 0; done < values.size();) {
    // The last round takes what is left; an empty plane runs no round, and its digest covers the
    // header alone.
    const size_t n = std::min(kChunkSamples, values.size() - done);
    for (size_t k = 0; k < n; ++k) put_be16(buffer + 2 * k, v[done + k] + offset);
    hash.update(buffer, 2 * n);
    done += n;
  }
  return hash.finish();
}

Sha256Digest component_checksum(const WrittenComponent& component) noexcept {
  return component_checksum(component.samples, component.maxval);
}

std::array<Sha256Digest, 3> component_checksums(const std::array<const Plane*, 3>& values,
                                                const std::array<int32_t, 3>& maxvals,
                                                const std::array<int32_t, 3>& offsets, RunContext& context) {
  std::array<Sha256Digest, 3> digests{};
  // Each part writes only its own element of the digests, so the parts need no lock between them.
  const auto one = [&](int c) { digests[c] = component_checksum(*values[c], maxvals[c], offsets[c]); };
  // Each digest is one sequential chain of blocks: three components hash
  // three times as fast side by side, where they are worth the threads.
  if (values[0]->size() >= kThreadSamples) {
    // The first plane's size decides for all three. This way looks at the context's cancellation
    // first and may throw Cancelled; the loop below does not look at it.
    run_parts(context, 3, one);
  } else {
    for (int c = 0; c < 3; ++c) one(c);
  }
  return digests;
}

std::array<Sha256Digest, 3> component_checksums(const std::array<const Plane*, 3>& values,
                                                const std::array<int32_t, 3>& maxvals,
                                                const std::array<int32_t, 3>& offsets) {
  // The same size test as in the function called, so that a context with three threads is made
  // only where they will be used.
  RunContext context(values[0]->size() >= kThreadSamples ? 3 : 1);
  return component_checksums(values, maxvals, offsets, context);
}

// Hashes the samples interleaved as r, g, b for each pixel. The size is taken from the red plane
// alone, so the other two must hold at least as many samples.
Sha256Digest image_checksum(const RgbImage& image, int32_t maxval) noexcept {
  Sha256 hash = raster_hash(image.r.cols(), image.r.rows(), maxval);
  // Rounded down to whole pixels: 8192 / 3 gives 2730 pixels, a buffer of 16380 bytes.
  constexpr size_t kPixels = kChunkSamples / 3;
  uint8_t buffer[6 * kPixels];
  const int32_t* r = image.r.data();
  const int32_t* g = image.g.data();
  const int32_t* b = image.b.data();
  for (size_t done = 0; done < image.r.size();) {
    const size_t n = std::min(kPixels, image.r.size() - done);
    for (size_t k = 0; k < n; ++k) {
      put_be16(buffer + 6 * k, r[done + k]);
      put_be16(buffer + 6 * k + 2, g[done + k]);
      put_be16(buffer + 6 * k + 4, b[done + k]);
    }
    hash.update(buffer, 6 * n);
    done += n;
  }
  return hash.finish();
}

// Two lowercase digits per byte, the high half first: 175 becomes "af".
std::string checksum_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * digest.size(), '0');
  for (size_t k = 0; k < digest.size(); ++k) {
    hex[2 * k] = kDigits[digest[k] >> 4];
    hex[2 * k + 1] = kDigits[digest[k] & 15];
  }
  return hex;
}

// Takes digits of either case, and gives nothing for another length or any other character. The
// length check keeps both reads of the loop below within the text.
std::optional<Sha256Digest> checksum_from_hex(std::string_view hex) noexcept {
  if (hex.size() != 64) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  for (size_t k = 0; k < digest.size(); ++k) {
    const int hi = nibble(hex[2 * k]);
    const int lo = nibble(hex[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    digest[k] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return digest;
}

}  // namespace lumasift
