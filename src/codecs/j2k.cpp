// JPEG 2000 through OpenJPEG, coded exactly as examples/extcompress/j2k.sh
// has opj_compress code a PGM or PPM, so that both give the same bytes: a
// raw codestream, one quality layer of the reversible 5/3 wavelet, 64 x 64
// code blocks, LRCP order, each component at max(8, n) bits for samples of
// n bits, the codec's reversible colour transform (RCT) on three
// components, up to 6 resolution levels (fewer on small images), and the
// maxval in a "lumasift maxval=N" comment where decoding finds it again.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "codecs/backends.h"
#include "core/diagnostics.h"

namespace lumasift::codecs::detail {

namespace {

// Turns an Image into a JPEG 2000 codestream and back, entirely in memory. Both directions make a
// codec whose first error message is kept in a string, attach a stream whose callbacks work on a
// local Sink or Source, and run the library's steps in a fixed order: setup, header or start, the
// coding itself, end. Interleaved 16-bit samples are split into the library's separate 32-bit
// component arrays for encoding and joined again after decoding. The true maxval travels in a
// header comment, because the stored precision alone cannot give it back.
constexpr const char* kCommentKey = "lumasift maxval=";
constexpr OPJ_SIZE_T kStreamChunk = 1 << 16;

struct CodecDeleter {
  void operator()(opj_codec_t* c) const noexcept { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const noexcept { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const noexcept { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// The library's first error message of a call, kept per codec.
void keep_error(const char* message, void* client) {
  auto* kept = static_cast<std::string*>(client);
  // Later messages are dropped, since the first is usually nearest to the cause.
  if (!kept->empty()) return;
  *kept = message;
  while (!kept->empty() && (kept->back() == '\n' || kept->back() == ' ')) kept->pop_back();
}

void ignore_message(const char*, void*) {}

CodecPtr make_codec(opj_codec_t* raw, std::string& error) {
  if (raw == nullptr) fail(ErrorCode::out_of_memory, "JPEG 2000: out of memory");
  CodecPtr codec(raw);
  // The codec keeps the address of error, not a copy, so the caller's string has to outlive the
  // codec. Both callers declare it before the codec, and locals are destroyed in reverse order.
  opj_set_error_handler(codec.get(), keep_error, &error);
  opj_set_warning_handler(codec.get(), ignore_message, nullptr);
  opj_set_info_handler(codec.get(), ignore_message, nullptr);
  return codec;
}

[[noreturn]] void library_failed(const char* what, const std::string& error) {
  fail(ErrorCode::codec, std::string(what) + (error.empty() ? "" : ": " + error));
}

// The codestream being written, with the position the library seeks to.
struct Sink {
  // The length of bytes is the furthest point written, while pos may lie anywhere before or beyond
  // it.
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  // The buffer only grows, so a write after seeking back replaces bytes in place: with 100 bytes
  // held and pos at 10, writing 4 changes bytes 10 to 13 and the length stays 100. If pos lies
  // beyond the end, resize fills the gap with zeros.
  if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
  std::memcpy(s->bytes.data() + s->pos, buffer, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T sink_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  // A skip back past the start is refused with -1 and leaves pos as it was.
  if (n < 0 && static_cast<size_t>(-n) > s->pos) return -1;
  s->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
  return n;
}

OPJ_BOOL sink_seek(OPJ_OFF_T n, void* user) {
  if (n < 0) return OPJ_FALSE;
  static_cast<Sink*>(user)->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// The codestream being read.
struct Source {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

OPJ_SIZE_T source_read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  // OpenJPEG takes a size of -1 as the end of the stream; a short count is returned only while
  // some bytes remain.
  if (s->pos >= s->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t take = std::min<size_t>(n, s->bytes.size() - s->pos);
  std::memcpy(buffer, s->bytes.data() + s->pos, take);
  s->pos += take;
  return take;
}

OPJ_OFF_T source_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (n < 0) {
    if (static_cast<size_t>(-n) > s->pos) return -1;
    s->pos -= static_cast<size_t>(-n);
    return n;
  }
  // A forward skip stops at the end of the data and reports the distance really moved: at 90 of
  // 100 bytes, a skip of 20 gives 10. The inner min keeps the unsigned subtraction from wrapping.
  const size_t step = std::min<size_t>(static_cast<size_t>(n), s->bytes.size() - std::min(s->pos, s->bytes.size()));
  s->pos += step;
  return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL source_seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  // Seeking to exactly the end is allowed; the next read then reports the end of the stream.
  if (n < 0 || static_cast<uint64_t>(n) > s->bytes.size()) return OPJ_FALSE;
  s->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// Resolution levels as j2k.sh picks them: the wavelet needs 2^(levels-1)
// samples in each direction; at most the default 6.
OPJ_UINT32 resolution_levels(int32_t width, int32_t height) {
  const int32_t shorter = std::min(width, height);
  // For a shorter side of 20, the powers 2, 4, 8 and 16 fit and 32 does not, which gives 5 levels.
  // A side of 1 gives 1, and sides of 32 or more give 6.
  int32_t levels = 1;
  while (levels < 6 && (int32_t{1} << levels) <= shorter) ++levels;
  return static_cast<OPJ_UINT32>(levels);
}

// The maxval that a "lumasift maxval=N" comment in the main header records
// (0 when there is none): the marker segments from SIZ up to the first tile.
int32_t comment_maxval(std::span<const uint8_t> d) {
  // The number of characters in kCommentKey; the two have to change together, or the digits are
  // looked for in the wrong place.
  constexpr size_t kKeyLength = 16;
  size_t pos = 2;  // after SOC
  while (pos + 4 <= d.size() && d[pos] == 0xFF) {
    const uint8_t marker = d[pos + 1];
    if (marker == 0x90 || marker == 0x93) break;  // SOT, SOD: the main header ends
    const size_t length = size_t{d[pos + 2]} * 256 + d[pos + 3];
    // A segment's length counts its own two bytes but not the marker's two. Anything below 2 is
    // malformed, and a segment running past the data ends the search, so the text view below stays
    // within d.
    if (length < 2 || pos + 2 + length > d.size()) break;
    if (marker == 0x64 && length >= 4) {  // COM: length, registration, text
      // The text starts 6 bytes in, after marker, length and registration, and the last two of
      // these account for the 4 taken off the length.
      const std::string_view text(reinterpret_cast<const char*>(d.data() + pos + 6), length - 4);
      const size_t at = text.find(kCommentKey);
      if (at != std::string_view::npos) {
        int64_t value = 0;
        size_t k = at + kKeyLength;
        // The loop stops once value passes 65535, so it never exceeds 655359 however many digits
        // follow.
        for (; k < text.size() && text[k] >= '0' && text[k] <= '9' && value <= 65535; ++k) value = value * 10 + (text[k] - '0');
        // A key with no digits, a zero or a number too large is passed over, and the search goes
        // on with the next segment.
        if (k > at + kKeyLength && value >= 1 && value <= 65535) return static_cast<int32_t>(value);
      }
    }
    pos += 2 + length;
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> encode_j2k(const Image& image) {
  const auto precision = static_cast<OPJ_UINT32>(std::max(8, depth_of(image.maxval)));
  opj_image_cmptparm_t parts[3];
  for (opj_image_cmptparm_t& p : parts) {
    // Zeroing also sets the fields not assigned below, among them sgnd, so the components are
    // unsigned and start at the origin.
    std::memset(&p, 0, sizeof p);
    p.dx = 1;
    p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(image.width);
    p.h = static_cast<OPJ_UINT32>(image.height);
    p.prec = precision;
  }
  const auto count = static_cast<OPJ_UINT32>(image.components);
  const ImagePtr im(opj_image_create(count, parts, count == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!im) fail(ErrorCode::out_of_memory, "JPEG 2000 encoding failed: out of memory");
  im->x0 = 0;
  im->y0 = 0;
  im->x1 = static_cast<OPJ_UINT32>(image.width);
  im->y1 = static_cast<OPJ_UINT32>(image.height);
  const size_t pixels = image.samples.size() / count;
  for (OPJ_UINT32 c = 0; c < count; ++c) {
    OPJ_INT32* out = im->comps[c].data;
    const uint16_t* in = image.samples.data() + c;
    // Component c of pixel k lies at k * count + c: with three components, the second one of pixel
    // 2 is sample 7.
    for (size_t k = 0; k < pixels; ++k) out[k] = in[k * count];
  }

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;  // lossless
  params.cp_disto_alloc = 1;
  params.numresolution = static_cast<int>(resolution_levels(image.width, image.height));
  params.tcp_mct = static_cast<char>(count == 3 ? 1 : 0);
  std::string comment = kCommentKey + std::to_string(image.maxval);
  // Only a pointer is stored, so the string has to stay alive and unchanged until
  // opj_setup_encoder has run.
  params.cp_comment = comment.data();

  std::string error;
  const CodecPtr codec = make_codec(opj_create_compress(OPJ_CODEC_J2K), error);
  constexpr const char* kWhat = "JPEG 2000 encoding failed";
  // The calling thread alone, whatever OPJ_NUM_THREADS says: the codec's
  // share of the run's thread budget is the thread it is called on.
  (void)opj_codec_set_threads(codec.get(), 0);
  if (!opj_setup_encoder(codec.get(), &params, im.get())) library_failed(kWhat, error);
  Sink sink;
  // Only a first guess to save reallocations; sink_write grows the buffer when the code is longer.
  sink.bytes.reserve(image.samples.size() / 2 + 1024);
  const StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_FALSE));
  if (!stream) fail(ErrorCode::out_of_memory, "JPEG 2000 encoding failed: out of memory");
  opj_stream_set_write_function(stream.get(), sink_write);
  opj_stream_set_skip_function(stream.get(), sink_skip);
  opj_stream_set_seek_function(stream.get(), sink_seek);
  // The null free function leaves the sink owned by this function; it is declared before the
  // stream and so outlives it.
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  // The || chain keeps the order start, encode, end and stops at the first failure. The sink is
  // complete only after the end step, which flushes what the stream still buffers.
  if (!opj_start_compress(codec.get(), im.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get())) {
    library_failed(kWhat, error);
  }
  // A member of a local is not moved implicitly, so without std::move the whole codestream would
  // be copied.
  return std::move(sink.bytes);
}

Image decode_j2k(std::span<const uint8_t> data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51) {
    fail(ErrorCode::codec, "not a JPEG 2000 codestream (it must begin with the markers SOC and SIZ)");
  }
  std::string error;
  const CodecPtr codec = make_codec(opj_create_decompress(OPJ_CODEC_J2K), error);
  constexpr const char* kWhat = "JPEG 2000 decoding failed";
  (void)opj_codec_set_threads(codec.get(), 0);  // the calling thread alone, as encoding
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) library_failed(kWhat, error);
  Source source{data, 0};
  const StreamPtr stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
  if (!stream) fail(ErrorCode::out_of_memory, "JPEG 2000 decoding failed: out of memory");
  opj_stream_set_read_function(stream.get(), source_read);
  opj_stream_set_skip_function(stream.get(), source_skip);
  opj_stream_set_seek_function(stream.get(), source_seek);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_image_t* raw = nullptr;
  const bool header = opj_read_header(stream.get(), codec.get(), &raw);
  // Owned before the result is tested, so that an image left by a failed header read is freed too;
  // it is dereferenced only after that test.
  const ImagePtr im(raw);
  if (!header) library_failed(kWhat, error);
  if (im->numcomps != 1 && im->numcomps != 3) {
    fail(ErrorCode::codec, "JPEG 2000 image has " + std::to_string(im->numcomps) + " components: 1 or 3 are taken");
  }
  // Checked from the header alone, before opj_decode allocates and fills the samples.
  check_decoded_size("JPEG 2000", im->x1 - im->x0, im->y1 - im->y0, im->numcomps);
  if (!opj_decode(codec.get(), stream.get(), im.get()) || !opj_end_decompress(codec.get(), stream.get())) {
    library_failed(kWhat, error);
  }

  const opj_image_comp_t& first = im->comps[0];
  for (OPJ_UINT32 c = 0; c < im->numcomps; ++c) {
    const opj_image_comp_t& p = im->comps[c];
    // The first component is compared with itself, but its own limits still count. At most 16 bits
    // keeps the shift for top in range and lets samples fit uint16_t.
    if (p.data == nullptr || p.dx != 1 || p.dy != 1 || p.w != first.w || p.h != first.h || p.prec != first.prec ||
        p.sgnd != 0 || p.prec < 1 || p.prec > 16) {
      fail(ErrorCode::codec,
           "JPEG 2000 image is not one that a PGM or PPM can hold: components of 1 to 16 bits without sign, "
           "all of one size and depth, none subsampled");
    }
  }
  Image image;
  image.width = static_cast<int32_t>(first.w);
  image.height = static_cast<int32_t>(first.h);
  image.components = static_cast<int32_t>(im->numcomps);
  const int32_t top = (int32_t{1} << first.prec) - 1;
  const int32_t recorded = comment_maxval(data);
  // Samples with maxval 1000 are stored at 10 bits, so top is 1023 and the recorded 1000 is used.
  // Without a comment, or with one above top, the full range of the precision applies.
  image.maxval = recorded >= 1 && recorded <= top ? recorded : top;
  const size_t pixels = size_t{first.w} * first.h;
  image.samples.resize(pixels * im->numcomps);
  for (OPJ_UINT32 c = 0; c < im->numcomps; ++c) {
    const OPJ_INT32* in = im->comps[c].data;
    uint16_t* out = image.samples.data() + c;
    // Clamping comes before the cast, which would otherwise wrap: -3 becomes 0 and not 65533.
    for (size_t k = 0; k < pixels; ++k) out[k * im->numcomps] = static_cast<uint16_t>(std::clamp(in[k], 0, 65535));
  }
  return image;
}

}  // namespace lumasift::codecs::detail
