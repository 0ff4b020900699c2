// Images for the tests, written once: generated planes and PNM files, a
// reader of the PNM form the tool writes and the shared photos have, and
// the integer arithmetic that the closed-form checks use.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/plane.h"

namespace lumasift::test {

// floor(a / b), b != 0.
constexpr int floor_div(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// Bits per sample of a maxval: the smallest n with 2^n > maxval.
constexpr int bit_depth(int maxval) {
  int bits = 0;
  while ((1 << bits) <= maxval) ++bits;
  return bits;
}

// A plane from rows of values.
inline Plane make_plane(std::initializer_list<std::initializer_list<int32_t>> rows) {
  const int32_t h = static_cast<int32_t>(rows.size());
  const int32_t w = h == 0 ? 0 : static_cast<int32_t>(rows.begin()->size());
  Plane p(h, w);
  int32_t i = 0;
  for (const auto& r : rows) {
    int32_t j = 0;
    for (int32_t v : r) p.at(i, j++) = v;
    ++i;
  }
  return p;
}

// A smooth diagonal pattern with +-8 of pseudo-random noise, clamped to
// [0, max_value]: texture on which filters matter.
inline Plane noise_plane(int32_t rows, int32_t cols, int32_t max_value, uint32_t seed) {
  Plane p(rows, cols);
  uint32_t s = seed;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      s = s * 1664525u + 1013904223u;
      const int32_t smooth = (i * 7 + j * 3) % (max_value + 1);
      const int32_t noise = static_cast<int32_t>((s >> 24) % 17) - 8;
      int32_t v = smooth + noise;
      v = v < 0 ? 0 : (v > max_value ? max_value : v);
      p.at(i, j) = v;
    }
  }
  return p;
}

// R, G and B of a gradient that wraps around the whole range of maxval, with
// noise scaled to the depth: texture at every depth, sharp edges where the
// gradient wraps, and samples at both ends of the range.
inline std::array<Plane, 3> gradient_planes(int width, int height, int maxval, uint32_t seed) {
  std::array<Plane, 3> planes = {Plane(height, width), Plane(height, width), Plane(height, width)};
  uint32_t s = seed;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      for (int c = 0; c < 3; ++c) {
        s = s * 1664525u + 1013904223u;
        const int smooth =
            static_cast<int>((static_cast<int64_t>(i * 7 + j * 3 + c * 40) * (maxval + 1) / 256) % (maxval + 1));
        const int noise = static_cast<int>((s >> 24) % 17) - 8;
        const int v = smooth + noise * ((maxval + 1) / 256);
        planes[c].at(i, j) = v < 0 ? 0 : (v > maxval ? maxval : v);
      }
    }
  }
  return planes;
}

// A binary PNM (P5 with one sample per pixel, P6 with three) with the given
// raster samples, big-endian above maxval 255.
inline std::string make_pnm(char magic, int width, int height, int maxval, const std::vector<int>& samples) {
  std::string s = std::string("P") + magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                  std::to_string(maxval) + "\n";
  for (int v : samples) {
    if (maxval > 255) s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
  }
  return s;
}

inline std::string make_ppm(int width, int height, int maxval, const std::vector<int>& samples) {
  return make_pnm('6', width, height, maxval, samples);
}

inline std::string make_pgm(int width, int height, int maxval, const std::vector<int>& samples) {
  return make_pnm('5', width, height, maxval, samples);
}

// A binary PGM of one plane.
inline std::string make_pgm(const Plane& p, int maxval) {
  return make_pgm(p.cols(), p.rows(), maxval, std::vector<int>(p.data(), p.data() + p.size()));
}

// A binary PPM of three equally sized planes, interleaved R, G, B per pixel.
inline std::string make_ppm(const Plane& r, const Plane& g, const Plane& b, int maxval) {
  std::vector<int> samples;
  samples.reserve(r.size() * 3);
  for (int32_t i = 0; i < r.rows(); ++i) {
    for (int32_t j = 0; j < r.cols(); ++j) {
      samples.push_back(r.at(i, j));
      samples.push_back(g.at(i, j));
      samples.push_back(b.at(i, j));
    }
  }
  return make_ppm(r.cols(), r.rows(), maxval, samples);
}

// A PPM of three noise planes with their own seeds.
inline std::string noise_ppm(int width, int height, int maxval, std::array<uint32_t, 3> seeds) {
  return make_ppm(noise_plane(height, width, maxval, seeds[0]), noise_plane(height, width, maxval, seeds[1]),
                  noise_plane(height, width, maxval, seeds[2]), maxval);
}

// A PPM of gradient_planes.
inline std::string gradient_ppm(int width, int height, int maxval, uint32_t seed) {
  const std::array<Plane, 3> p = gradient_planes(width, height, maxval, seed);
  return make_ppm(p[0], p[1], p[2], maxval);
}

// A binary PNM as read back: its raster samples in file order.
struct PnmImage {
  int width = 0, height = 0, maxval = 0;
  std::vector<int> samples;
  int channels = 3;  // 1 for P5

  // Channel c (0-based) as a plane.
  [[nodiscard]] Plane plane(int c) const {
    Plane p(height, width);
    for (size_t k = 0; k < p.size(); ++k) p.data()[k] = samples[k * static_cast<size_t>(channels) + c];
    return p;
  }
};

// Reads a P5 or P6 file of the plain form "P6 <width> <height> <maxval>",
// the numbers separated by white space and comment lines (as a photo's
// header may hold), one white-space byte and exactly the raster; nullopt
// for anything else.
inline std::optional<PnmImage> parse_pnm(const std::string& bytes) {
  PnmImage img;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
  img.channels = bytes[1] == '6' ? 3 : 1;
  size_t pos = 2;
  auto number = [&](int& out) {
    // White space, and comments from '#' to the end of their line.
    while (pos < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[pos])) != 0 || bytes[pos] == '#')) {
      if (bytes[pos] == '#') {
        pos = bytes.find('\n', pos);
        if (pos == std::string::npos) return false;
      }
      ++pos;
    }
    const size_t start = pos;
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) != 0) ++pos;
    if (pos == start || pos - start > 9) return false;
    out = std::stoi(bytes.substr(start, pos - start));
    return true;
  };
  if (!number(img.width) || !number(img.height) || !number(img.maxval)) return std::nullopt;
  if (pos >= bytes.size() || std::isspace(static_cast<unsigned char>(bytes[pos])) == 0) return std::nullopt;
  ++pos;  // the single white-space byte before the raster
  const size_t n = static_cast<size_t>(img.width) * img.height * img.channels;
  const bool wide = img.maxval > 255;
  if (bytes.size() != pos + n * (wide ? 2 : 1)) return std::nullopt;
  img.samples.resize(n);
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (size_t k = 0; k < n; ++k)
    img.samples[k] = wide ? byte(pos + 2 * k) * 256 + byte(pos + 2 * k + 1) : byte(pos + k);
  return img;
}

}  // namespace lumasift::test
