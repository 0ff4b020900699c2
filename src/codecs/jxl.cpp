// JPEG XL through libjxl, coded as examples/extcompress/jxl.sh has cjxl
// code a PGM or PPM: lossless (distance 0) at effort 7, a bare codestream
// with sRGB (grey) colour and perceptual rendering intent, samples of 8 or 16 bits given as they are and
// any other depth n given as 16-bit samples scaled to the full range with
// n recorded as the image's depth, so that the file codes the n-bit
// samples exactly. The file keeps the depth, not the maxval.
#include <jxl/decode.h>
#include <jxl/encode.h>

#include <memory>
#include <string>

#include "codecs/backends.h"
#include "core/diagnostics.h"

namespace lumasift::codecs::detail {

namespace {

// Coding is lossless, so the effort changes the time taken and the bytes written, but not the
// decoded samples.
constexpr int64_t kEffort = 7;

struct EncoderDeleter {
  void operator()(JxlEncoder* e) const noexcept { JxlEncoderDestroy(e); }
};
struct DecoderDeleter {
  void operator()(JxlDecoder* d) const noexcept { JxlDecoderDestroy(d); }
};

// A sample of n bits as 16 bits and back: round(v * 65535 / (2^n - 1)) and
// round(v * (2^n - 1) / 65535), in integers.
uint16_t widen(uint32_t v, uint32_t top) { return static_cast<uint16_t>((v * 131070 + top) / (2 * top)); }
// With top 1023, widen turns 512 into 32800 and narrow turns that back into 512. The products fit
// 32 bits for depths up to 15 (65535 * 65534 + 65535 is below 2^32) but not for 16, whose samples
// the callers pass through unscaled. widen also needs v <= top.
uint16_t narrow(uint32_t v, uint32_t top) { return static_cast<uint16_t>((v * 2 * top + 65535) / 131070); }

// Throws on anything but success, JXL_ENC_NEED_MORE_OUTPUT included, so the output loop in
// encode_jxl must keep that status away from it. The reason comes from the encoder's last error.
void check(JxlEncoderStatus status, JxlEncoder* enc) {
  if (status == JXL_ENC_SUCCESS) return;
  const char* reason = "error";
  switch (JxlEncoderGetError(enc)) {
    case JXL_ENC_ERR_OOM:
      reason = "out of memory";
      break;
    case JXL_ENC_ERR_BAD_INPUT:
      reason = "bad input";
      break;
    case JXL_ENC_ERR_NOT_SUPPORTED:
      reason = "not supported by this version of libjxl";
      break;
    case JXL_ENC_ERR_API_USAGE:
      reason = "the image is outside what the encoder takes (too large?)";
      break;
    default:
      break;
  }
  fail(ErrorCode::codec, std::string("JPEG XL encoding failed: ") + reason);
}

}  // namespace

std::vector<uint8_t> encode_jxl(const Image& image) {
  const std::unique_ptr<JxlEncoder, EncoderDeleter> owner(JxlEncoderCreate(nullptr));
  JxlEncoder* enc = owner.get();
  if (enc == nullptr) fail(ErrorCode::out_of_memory, "JPEG XL encoding failed: out of memory");
  const int32_t bits = depth_of(image.maxval);
  const bool grey = image.components == 1;

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(image.width);
  info.ysize = static_cast<uint32_t>(image.height);
  // The image's real depth, even where the samples are handed over as 16 bits; decode_jxl derives
  // the maxval from it.
  info.bits_per_sample = static_cast<uint32_t>(bits);
  info.num_color_channels = static_cast<uint32_t>(image.components);
  // Lossless coding needs this: otherwise libjxl would convert the colours to its own lossy colour
  // space.
  info.uses_original_profile = JXL_TRUE;
  // The basic info must be set before the colour encoding, and both before the first frame is
  // added.
  check(JxlEncoderSetBasicInfo(enc, &info), enc);
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, grey ? JXL_TRUE : JXL_FALSE);
  colour.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;  // as cjxl marks a PNM
  check(JxlEncoderSetColorEncoding(enc, &colour), enc);

  // The settings belong to the encoder and are freed with it, so they get no owner of their own.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (settings == nullptr) fail(ErrorCode::out_of_memory, "JPEG XL encoding failed: out of memory");
  check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), enc);
  check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEffort), enc);

  const JxlPixelFormat format{static_cast<uint32_t>(image.components), bits == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                              JXL_NATIVE_ENDIAN, 0};
  const size_t count = image.samples.size();
  // Samples are stored as uint16_t and have to be packed into bytes here. libjxl copies the pixels
  // it is given, so the local buffers of these branches may go out of scope.
  if (bits == 8) {
    const std::vector<uint8_t> bytes(image.samples.begin(), image.samples.end());
    check(JxlEncoderAddImageFrame(settings, &format, bytes.data(), count), enc);
  } else if (bits == 16) {
    check(JxlEncoderAddImageFrame(settings, &format, image.samples.data(), count * 2), enc);
  } else {
    // libjxl reads 16-bit input as a share of the full range 0 to 65535, so 1023 in a 10-bit image
    // must become 65535. Depths below 8 take this path as well.
    const uint32_t top = (uint32_t{1} << bits) - 1;
    std::vector<uint16_t> wide(count);
    for (size_t k = 0; k < count; ++k) wide[k] = widen(image.samples[k], top);
    check(JxlEncoderAddImageFrame(settings, &format, wide.data(), count * 2), enc);
  }
  // Tells the encoder that no frame follows; without it the output loop could not reach the end of
  // the file.
  JxlEncoderCloseInput(enc);

  // A starting guess that is never zero, so doubling it makes progress.
  std::vector<uint8_t> out(4096 + count / 2);
  size_t used = 0;
  for (;;) {
    // Worked out anew each round, because resize may move the buffer; only the offset used stays
    // valid.
    uint8_t* next = out.data() + used;
    size_t avail = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
    used = static_cast<size_t>(next - out.data());
    if (status == JXL_ENC_SUCCESS) break;
    // Needing more room is the one unfinished status that is no failure. For any other, check
    // throws and the resize is not reached.
    if (status != JXL_ENC_NEED_MORE_OUTPUT) check(status, enc);
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

Image decode_jxl(std::span<const uint8_t> data) {
  const JxlSignature signature = JxlSignatureCheck(data.data(), data.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) fail(ErrorCode::codec, "not a JPEG XL file");
  const std::unique_ptr<JxlDecoder, DecoderDeleter> owner(JxlDecoderCreate(nullptr));
  JxlDecoder* dec = owner.get();
  if (dec == nullptr) fail(ErrorCode::out_of_memory, "JPEG XL decoding failed: out of memory");
  constexpr const char* kFailed = "JPEG XL decoding failed: the file is damaged";
  // Events must be subscribed to before processing begins. The basic info arrives ahead of the
  // request for a buffer, so info and format are filled in by the time they are needed there.
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) {
    fail(ErrorCode::codec, kFailed);
  }
  // The input stays open: a file cut short then ends in NEED_MORE_INPUT,
  // where a closed input would have the library print a diagnostic first.

  Image image;
  // info and format are set by the first event and used by the later ones and after the loop. Only
  // one of wide and bytes is filled, as format.data_type says.
  JxlBasicInfo info{};
  JxlPixelFormat format{};
  std::vector<uint16_t> wide;
  std::vector<uint8_t> bytes;
  bool done = false;
  // Each call resumes where the last one stopped. A sound file gives the basic info, the request
  // for a buffer, then the full image; a status not listed, even success before an image, counts
  // as damage.
  while (!done) {
    switch (JxlDecoderProcessInput(dec)) {
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) fail(ErrorCode::codec, kFailed);
        // The range also keeps the shift for maxval valid and lets each sample fit uint16_t.
        if (info.exponent_bits_per_sample != 0 || info.bits_per_sample < 1 || info.bits_per_sample > 16) {
          fail(ErrorCode::codec, "JPEG XL image has samples of " + std::to_string(info.bits_per_sample) + " bits" +
                                     (info.exponent_bits_per_sample != 0 ? " in floating point" : "") +
                                     ": integers of 1 to 16 bits are taken");
        }
        if (info.num_extra_channels != 0 || info.alpha_bits != 0) {
          fail(ErrorCode::codec, "JPEG XL image has extra channels (such as alpha), which a PGM or PPM cannot hold");
        }
        if (info.num_color_channels != 1 && info.num_color_channels != 3) fail(ErrorCode::codec, kFailed);
        check_decoded_size("JPEG XL", info.xsize, info.ysize, info.num_color_channels);
        image.width = static_cast<int32_t>(info.xsize);
        image.height = static_cast<int32_t>(info.ysize);
        image.components = static_cast<int32_t>(info.num_color_channels);
        image.maxval = (int32_t{1} << info.bits_per_sample) - 1;
        format = {info.num_color_channels, info.bits_per_sample == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                  JXL_NATIVE_ENDIAN, 0};
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t size = 0;
        // The size is in bytes, hence size / 2 elements for 16-bit samples. The decoder writes
        // into the chosen vector during later calls, so it must not be resized until the image is
        // complete.
        if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) fail(ErrorCode::codec, kFailed);
        void* buffer = nullptr;
        if (format.data_type == JXL_TYPE_UINT8) {
          bytes.resize(size);
          buffer = bytes.data();
        } else {
          wide.resize(size / 2);
          buffer = wide.data();
        }
        if (JxlDecoderSetImageOutBuffer(dec, &format, buffer, size) != JXL_DEC_SUCCESS) fail(ErrorCode::codec, kFailed);
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        done = true;  // the first frame is the image
        break;
      case JXL_DEC_NEED_MORE_INPUT:
        // fail does not return, so this case cannot run on into the default.
        fail(ErrorCode::codec, "JPEG XL decoding failed: the file is cut short");
      default:
        fail(ErrorCode::codec, kFailed);
    }
  }

  const size_t count = size_t{info.xsize} * info.ysize * info.num_color_channels;
  // Also catches an image reported complete with no buffer ever requested, since both vectors are
  // then empty.
  if ((format.data_type == JXL_TYPE_UINT8 ? bytes.size() : wide.size()) != count) fail(ErrorCode::codec, kFailed);
  image.samples.resize(count);
  if (format.data_type == JXL_TYPE_UINT8) {
    for (size_t k = 0; k < count; ++k) image.samples[k] = bytes[k];
  } else if (info.bits_per_sample == 16) {
    image.samples = std::move(wide);
  } else {
    // Undoes the scaling to 16 bits: with top 15, a 4-bit sample of 7 arrives as 30583 and becomes
    // 7 again.
    const auto top = static_cast<uint32_t>(image.maxval);
    for (size_t k = 0; k < count; ++k) image.samples[k] = narrow(wide[k], top);
  }
  return image;
}

}  // namespace lumasift::codecs::detail
