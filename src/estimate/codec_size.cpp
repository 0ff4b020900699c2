// A component as the compressor is given it, and its length under a
// built-in codec (codec_size.h).
#include "estimate/codec_size.h"

#include "core/diagnostics.h"
#include "pnm/pnm.h"

namespace lumasift {

codecs::Image compressor_image(int32_t levels, int32_t extra_bits, int32_t height, int32_t width, const Plane& plane) {
  LS_ASSERT(plane.rows() >= height && plane.cols() >= width && height > 0 && width > 0);
  const ComponentLayout layout = component_layout(plane, height, width, true, bpp_for_val(levels), extra_bits);
  codecs::Image image;
  image.width = width;
  image.height = height;
  // A depth of 8 gives 255.
  image.maxval = (int32_t{1} << layout.depth) - 1;
  image.samples.resize(static_cast<size_t>(height) * static_cast<size_t>(width));
  // Samples are packed without gaps between rows, so `out` advances exactly height * width times,
  // even where the plane is wider.
  uint16_t* out = image.samples.data();
  // The layout holds every sample within 0 to maxval once offset.
  for (int32_t i = 0; i < height; ++i) {
    const int32_t* row = plane.row(i);
    for (int32_t j = 0; j < width; ++j) *out++ = static_cast<uint16_t>(row[j] + layout.offset);
  }
  return image;
}

int64_t codec_compressed_length(codecs::Codec codec, int32_t levels, int32_t extra_bits, int32_t height,
                                int32_t width, const Plane& plane) {
  const codecs::Image image = compressor_image(levels, extra_bits, height, width, plane);
  // In bytes, whereas get_actual_compressed_file_size_in_bits multiplies its length by 8.
  return static_cast<int64_t>(codecs::encode(codec, image).size());
}

}  // namespace lumasift
