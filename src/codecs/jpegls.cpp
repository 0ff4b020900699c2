// JPEG-LS through CharLS. Samples take 2 to 16 bits: the depth is that of
// the maxval, at least 2, and a maxval that is not 2^n - 1 (1 among them)
// goes into the stream as the preset MAXVAL, from which decoding takes it
// back. No optional marker is written beyond what the image needs.
#include <charls/charls.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codecs/backends.h"
#include "core/diagnostics.h"

namespace lumasift::codecs::detail {

namespace {

struct EncoderDeleter {
  void operator()(charls_jpegls_encoder* e) const noexcept { charls_jpegls_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(charls_jpegls_decoder* d) const noexcept { charls_jpegls_decoder_destroy(d); }
};

void check(charls_jpegls_errc status, const char* what) {
  if (status != charls_jpegls_errc{})
    fail(ErrorCode::codec, std::string(what) + ": " + charls_get_error_message(status));
}

constexpr int32_t kMinBits = 2;

}  // namespace

std::vector<uint8_t> encode_jpegls(const Image& image, const EncodeOptions& options) {
  const int32_t bits = std::max(kMinBits, depth_of(image.maxval));
  const size_t count = image.samples.size();
  std::vector<uint8_t> narrow;
  if (bits <= 8) narrow.assign(image.samples.begin(), image.samples.end());
  const void* source = bits > 8 ? static_cast<const void*>(image.samples.data()) : narrow.data();
  const size_t source_bytes = bits > 8 ? count * 2 : count;

  // Noise can take more than its raw size: a destination found too small
  // is doubled, up to the most a JPEG-LS code can take per sample. The
  // destination is left uninitialised (CharLS only writes it) and the code
  // is copied out at its length.
  std::unique_ptr<uint8_t[]> out;
  size_t capacity = source_bytes + source_bytes / 8 + 1024;
  constexpr const char* kWhat = "JPEG-LS encoding failed";
  for (;;) {
    const std::unique_ptr<charls_jpegls_encoder, EncoderDeleter> enc(charls_jpegls_encoder_create());
    if (!enc) fail(ErrorCode::out_of_memory, "JPEG-LS encoding failed: out of memory");
    const charls_frame_info frame{static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), bits,
                                  image.components};
    check(charls_jpegls_encoder_set_frame_info(enc.get(), &frame), kWhat);
    check(charls_jpegls_encoder_set_encoding_options(enc.get(), charls_encoding_options{}), kWhat);
    if (image.components == 3) {
      // Three components in one scan, line by line or sample by sample; CharLS
      // takes pixel-interleaved samples for both.
      const charls_interleave_mode mode = options.jpegls_interleave == JpeglsInterleave::sample
                                              ? charls_interleave_mode::sample
                                              : charls_interleave_mode::line;
      check(charls_jpegls_encoder_set_interleave_mode(enc.get(), mode), kWhat);
      check(charls_jpegls_encoder_set_color_transformation(
                enc.get(), static_cast<charls_color_transformation>(options.jpegls_color)),
            kWhat);
    }
    if (image.maxval != (int32_t{1} << bits) - 1) {
      const charls_jpegls_pc_parameters preset{image.maxval, 0, 0, 0, 0};
      check(charls_jpegls_encoder_set_preset_coding_parameters(enc.get(), &preset), kWhat);
    }
    out = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    check(charls_jpegls_encoder_set_destination_buffer(enc.get(), out.get(), capacity), kWhat);
    const charls_jpegls_errc status = charls_jpegls_encoder_encode_from_buffer(enc.get(), source, source_bytes, 0);
    if (status == charls_jpegls_errc::destination_buffer_too_small && capacity < 8 * source_bytes + 4096) {
      capacity *= 2;
      continue;
    }
    check(status, kWhat);
    size_t written = 0;
    check(charls_jpegls_encoder_get_bytes_written(enc.get(), &written), kWhat);
    return std::vector<uint8_t>(out.get(), out.get() + written);
  }
}

Image decode_jpegls(std::span<const uint8_t> data) {
  // CharLS spends seconds on a scan cut short before it gives up; a stream
  // that stops before its end marker is refused at once.
  if (data.size() < 4 || data[data.size() - 2] != 0xFF || data[data.size() - 1] != 0xD9) {
    fail(ErrorCode::codec, "not a complete JPEG-LS image: it must end with the end-of-image marker (FF D9)");
  }
  const std::unique_ptr<charls_jpegls_decoder, DecoderDeleter> dec(charls_jpegls_decoder_create());
  if (!dec) fail(ErrorCode::out_of_memory, "JPEG-LS decoding failed: out of memory");
  constexpr const char* kWhat = "not a JPEG-LS image this decoder takes";
  check(charls_jpegls_decoder_set_source_buffer(dec.get(), data.data(), data.size()), kWhat);
  check(charls_jpegls_decoder_read_header(dec.get()), kWhat);
  charls_frame_info frame{};
  check(charls_jpegls_decoder_get_frame_info(dec.get(), &frame), kWhat);
  charls_jpegls_pc_parameters preset{};
  check(charls_jpegls_decoder_get_preset_coding_parameters(dec.get(), 0, &preset), kWhat);
  charls_interleave_mode mode{};
  check(charls_jpegls_decoder_get_interleave_mode(dec.get(), &mode), kWhat);
  if (frame.component_count != 1 && frame.component_count != 3) {
    fail(ErrorCode::codec,
         "JPEG-LS image has " + std::to_string(frame.component_count) + " components: 1 or 3 are taken");
  }

  check_decoded_size("JPEG-LS", frame.width, frame.height, static_cast<uint64_t>(frame.component_count));
  Image image;
  image.width = static_cast<int32_t>(frame.width);
  image.height = static_cast<int32_t>(frame.height);
  image.components = frame.component_count;
  image.maxval = preset.maximum_sample_value != 0 ? preset.maximum_sample_value
                                                  : (int32_t{1} << frame.bits_per_sample) - 1;
  size_t size = 0;
  check(charls_jpegls_decoder_get_destination_size(dec.get(), 0, &size), kWhat);
  const size_t count = size_t{frame.width} * frame.height * static_cast<size_t>(frame.component_count);
  const size_t bytes = frame.bits_per_sample > 8 ? 2 : 1;
  if (size != count * bytes) fail(ErrorCode::codec, "JPEG-LS decoding failed: unexpected size of the decoded image");
  // Planar samples (a scan per component) are interleaved afterwards.
  std::vector<uint16_t> decoded(count);
  if (bytes == 2) {
    check(charls_jpegls_decoder_decode_to_buffer(dec.get(), decoded.data(), size, 0), "JPEG-LS decoding failed");
  } else {
    std::vector<uint8_t> narrow(count);
    check(charls_jpegls_decoder_decode_to_buffer(dec.get(), narrow.data(), size, 0), "JPEG-LS decoding failed");
    std::copy(narrow.begin(), narrow.end(), decoded.begin());
  }
  if (image.components == 3 && mode == charls_interleave_mode::none) {
    image.samples.resize(count);
    const size_t pixels = count / 3;
    for (size_t k = 0; k < pixels; ++k) {
      for (size_t c = 0; c < 3; ++c) image.samples[k * 3 + c] = decoded[c * pixels + k];
    }
  } else {
    image.samples = std::move(decoded);
  }
  return image;
}

}  // namespace lumasift::codecs::detail
