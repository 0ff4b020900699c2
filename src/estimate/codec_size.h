// RDLS_MODE 1000 with a built-in codec: a component is priced by the length
// of its encoding, made in memory from the very samples that the
// compressor script would find in ___uncompressed___.tmp, so that a codec
// and a script that code alike price alike. No file, no process.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "lumasift/codecs.h"

namespace lumasift {

// The top-left height x width samples of `plane` as the compressor's PGM
// holds them: widened by the fewest extra bits (up to extra_bits) that
// hold every sample, offset, with maxval 2^depth - 1, as write_component
// lays out a component of `levels` nominal levels. Fails as
// write_component does where the samples need more bits.
[[nodiscard]] codecs::Image compressor_image(int32_t levels, int32_t extra_bits, int32_t height, int32_t width,
                                             const Plane& plane);

// The length in bytes of `codec`'s encoding of that image.
[[nodiscard]] int64_t codec_compressed_length(codecs::Codec codec, int32_t levels, int32_t extra_bits, int32_t height,
                                            int32_t width, const Plane& plane);

}  // namespace lumasift
