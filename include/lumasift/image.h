// Images in memory: an RGB image as three planes, and a grey image (a
// component as written) with its maxval.
#pragma once

#include <cstdint>

#include "lumasift/plane.h"

namespace lumasift {

// An RGB image: three planes of one size, samples 0 to 2^bit_depth - 1.
struct RgbImage {
  Plane r, g, b;
  int32_t bit_depth = 8;  // 1 to 16
  // The maxval of the file it was read from (of bit_depth bits), which a
  // run's self-describing record keeps; 0: 2^bit_depth - 1.
  int32_t maxval = 0;
};

// A grey image with samples from 0 to maxval: a component as its PGM file
// holds it.
struct WrittenComponent {
  Plane samples;       // 0 to maxval
  int32_t maxval = 0;  // 2^depth - 1 for a component a forward run wrote
};

}  // namespace lumasift
