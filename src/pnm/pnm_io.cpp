// The public PNM interface (lumasift/pnm.h) over the stdio readers and
// writers of pnm.h: memory is read and written through stdio streams over
// the bytes, so that every way in and out runs the same code.
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "lumasift/pnm.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// A stdio stream reading `bytes`.
std::FILE* open_bytes(std::span<const uint8_t> bytes) {
  // An empty span may hold a null pointer; this byte gives the stream a valid address, while the
  // size passed stays 0.
  static const uint8_t kNone = 0;
  // fmemopen does not write through a "rb" stream; the cast only satisfies
  // its signature.
  std::FILE* f = fmemopen(const_cast<uint8_t*>(bytes.empty() ? &kNone : bytes.data()), bytes.size(), "rb");
  if (f == nullptr) fail(ErrorCode::out_of_memory, "Out of memory");
  return f;
}

// Runs write(stream) on a stream into memory and returns what it wrote.
template <typename Write>
std::vector<uint8_t> written_bytes(Write&& write) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  if (f == nullptr) fail(ErrorCode::out_of_memory, "Out of memory");
  // Holds the pointer by reference, because the stream sets and may move the block as it grows.
  // Declared before the stream, it frees the block after the stream is closed, also when `write`
  // throws.
  struct Buffer {
    char*& data;
    ~Buffer() { std::free(data); }
  } buffer{data};
  {
    // The inner block closes the stream before the bytes are copied: `data` and `size` are only up
    // to date after a flush or a close.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(f, &std::fclose);
    write(f);
  }
  return std::vector<uint8_t>(data, data + size);
}

}  // namespace

// The range check also keeps maxval + 1, the number of levels, within what 16 bits hold. A maxval
// of 255 gives 256 levels and 8 bits; 256 gives 257 levels and 9 bits.
int32_t sample_bits(int32_t maxval) {
  if (maxval < 1 || maxval > 65535)
    fail(ErrorCode::bad_arguments, "maxval must be from 1 to 65535, not " + std::to_string(maxval));
  return bpp_for_val(maxval + 1);
}

// The caller's stream stays the caller's to close; only a stream opened here over bytes is closed
// by the destructor.
PnmReader::PnmReader(std::FILE* stream) noexcept : file_(stream), owned_(false) {}

PnmReader::PnmReader(std::span<const uint8_t> bytes) : file_(open_bytes(bytes)), owned_(true) {}

PnmReader::~PnmReader() {
  if (owned_) std::fclose(file_);
}

PnmHeader PnmReader::header() {
  PnmHeader h;
  read_pnm_header(file_, h);
  return h;
}

// Call it right after header(), which leaves the stream at the first raster byte. The magic is not
// looked at, so the caller must know that the raster is a P6 one. Samples are checked against the
// bit depth, not maxval: with maxval 100 the depth is 7 and samples up to 127 pass.
RgbImage PnmReader::rgb(const PnmHeader& header, const MemoryBudget& budget) {
  RgbImage image;
  image.bit_depth = sample_bits(header.maxval);
  image.maxval = header.maxval;
  read_rgb_raster(file_, header, image.bit_depth, image.r, image.g, image.b, budget);
  return image;
}

RgbImage PnmReader::rgb(const PnmHeader& header, const MemoryBudget& budget, RunContext& context) {
  const ContextBlocks blocks(context);  // the raster's pages come on the context's threads
  RgbImage image;
  image.bit_depth = sample_bits(header.maxval);
  read_rgb_raster(file_, header, image.bit_depth, image.r, image.g, image.b, budget, &context);
  return image;
}

// Unlike rgb(), this checks the samples against maxval itself, and maxval alone decides whether a
// sample takes one byte or two.
WrittenComponent PnmReader::grey(const PnmHeader& header, const MemoryBudget& budget) {
  WrittenComponent c;
  read_grey_raster(file_, header, c.samples, budget);
  c.maxval = header.maxval;
  return c;
}

// Reads one byte and pushes it back, so the position is unchanged. On a pipe this waits until a
// byte or the end arrives.
bool PnmReader::at_end() {
  const int ch = std::getc(file_);
  if (ch == EOF) return true;
  std::ungetc(ch, file_);
  return false;
}

// The magic is checked before the raster is read, and a single byte after the raster is an error,
// so a stream holding several images does not pass.
WrittenComponent read_pgm(PnmReader& in, const MemoryBudget& budget) {
  const PnmHeader h = in.header();
  if (h.magic != '5') fail(ErrorCode::bad_input, "Bad component format - not PGM P5");
  WrittenComponent c = in.grey(h, budget);
  if (!in.at_end()) fail(ErrorCode::bad_input, "Error component file too long");
  return c;
}

void write_pgm(std::FILE* out, const Plane& values, int32_t maxval, int32_t offset) {
  (void)sample_bits(maxval);
  // The maxval has been checked by now, so a bad one fails before any byte is written. The samples
  // are checked as they go out: each value plus `offset` must lie from 0 to maxval.
  write_pnm_header(out, PnmHeader{'5', values.cols(), values.rows(), maxval});
  write_samples(out, values, values.rows(), values.cols(), offset, maxval);
}

std::vector<uint8_t> pgm_bytes(const Plane& values, int32_t maxval, int32_t offset) {
  return written_bytes([&](std::FILE* f) { write_pgm(f, values, maxval, offset); });
}

void write_ppm(std::FILE* out, const RgbImage& image) {
  if (image.bit_depth < 1 || image.bit_depth > 16) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  const Plane& r = image.r;
  // write_rgb_samples takes one pixel from all three planes at a time, so their sizes must agree;
  // this is settled before the header goes out.
  if (image.g.rows() != r.rows() || image.g.cols() != r.cols() || image.b.rows() != r.rows() ||
      image.b.cols() != r.cols()) {
    fail(ErrorCode::bad_arguments, "Image planes differ in size");
  }
  int32_t maxval = (int32_t{1} << image.bit_depth) - 1;
  // The image's own maxval, where every sample fits it.
  if (image.maxval > 0 && image.maxval < maxval) {
    // Starts at 0, so empty planes and negative samples do not raise it; a negative sample is
    // refused later, by the writer.
    int32_t top = 0;
    for (const Plane* p : {&image.r, &image.g, &image.b}) {
      if (!p->empty()) top = std::max(top, *std::max_element(p->data(), p->data() + p->size()));
    }
    // With depth 7 and an own maxval of 100, a greatest sample of 90 keeps 100 in the header,
    // while one of 120 falls back to 127, as the writer would refuse 120 against 100.
    if (top <= image.maxval) maxval = image.maxval;
  }
  write_pnm_header(out, PnmHeader{'6', r.cols(), r.rows(), maxval});
  write_rgb_samples(out, image.r, image.g, image.b, maxval);
}

std::vector<uint8_t> ppm_bytes(const RgbImage& image) {
  return written_bytes([&](std::FILE* f) { write_ppm(f, image); });
}

void write_pnm(std::FILE* out, const PnmHeader& header, std::span<const uint16_t> samples) {
  (void)sample_bits(header.maxval);
  // Any magic but '6' counts one sample per pixel. A 4 x 2 image needs 24 samples as P6 and 8
  // otherwise. The product is taken in 64 bits, where two 31-bit sizes times 3 cannot overflow;
  // negative sizes are refused before the cast.
  const uint64_t per_pixel = header.magic == '6' ? 3 : 1;
  if (header.width < 0 || header.height < 0 ||
      samples.size() != static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) * per_pixel) {
    fail(ErrorCode::bad_input, "PNM samples do not match the header: " + std::to_string(samples.size()) +
                                   " samples for " + std::to_string(header.width) + " x " +
                                   std::to_string(header.height) + " pixels");
  }
  write_pnm_header(out, header);
  write_sample_run(out, samples.data(), samples.size(), header.maxval);
}

}  // namespace lumasift
