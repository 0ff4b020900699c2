// Fuzz target for the image reader (lumasift/pnm.h): every input is read as
// the tool reads its P6 input (header, raster, nothing after it) and as
// lumasift_restore reads a P5 component, from a regular file, a pipe, a
// stdio stream in memory and the bytes themselves. Each reading must agree
// with a plain byte-by-byte model of the format, message for message and
// sample for sample.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "lumasift/pnm.h"

namespace lumasift::fuzz {
namespace {

// The result of one reading: the message that ended it, or the header and
// the samples (component by component, row-major).
struct Outcome {
  std::string message;
  PnmHeader header;
  std::vector<int32_t> samples[3];

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.message == b.message && a.header.magic == b.header.magic && a.header.width == b.header.width &&
           a.header.height == b.header.height && a.header.maxval == b.header.maxval &&
           a.samples[0] == b.samples[0] && a.samples[1] == b.samples[1] && a.samples[2] == b.samples[2];
  }
};

std::string describe(const Outcome& o) {
  if (!o.message.empty()) return "\"" + o.message + "\"";
  return "P" + std::string(1, o.header.magic) + " " + std::to_string(o.header.width) + "x" +
         std::to_string(o.header.height) + " maxval " + std::to_string(o.header.maxval) + ", " +
         std::to_string(o.samples[0].size()) + " samples per component";
}

// ---- The model: the format read byte by byte, as the grammar states it ----

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next byte, or -1 at the end.
  int get() { return pos_ < size_ ? data_[pos_++] : -1; }
  void unget() { --pos_; }
  [[nodiscard]] bool at_end() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

bool is_space(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

// True at the end of the input.
bool model_skip_separators(Bytes& in) {
  int ch = in.get();
  while (is_space(ch)) ch = in.get();
  if (ch < 0) return true;
  while (ch == '#') {
    do {
      ch = in.get();
      if (ch < 0) return true;
    } while (ch != '\n');
    ch = in.get();
    while (is_space(ch)) ch = in.get();
    if (ch < 0) return true;
  }
  in.unget();
  return false;
}

// "%d": white space, an optional sign, digits. Magnitudes are capped far
// above anything the checks distinguish, keeping the sign.
bool model_number(Bytes& in, int64_t& out) {
  int ch = in.get();
  while (is_space(ch)) ch = in.get();
  bool negative = false;
  if (ch == '+' || ch == '-') {
    negative = ch == '-';
    ch = in.get();
  }
  if (ch < '0' || ch > '9') {
    if (ch >= 0) in.unget();
    return false;
  }
  int64_t value = 0;
  while (ch >= '0' && ch <= '9') {
    value = std::min<int64_t>(value * 10 + (ch - '0'), int64_t{1} << 40);
    ch = in.get();
  }
  if (ch >= 0) in.unget();
  out = negative ? -value : value;
  return true;
}

// The header, or its message.
std::string model_header(Bytes& in, PnmHeader& h) {
  if (in.get() != 'P') return "Bad P?M header 1";
  const int magic = in.get();
  if (magic < 0) return "Bad P?M header 1";
  if (model_skip_separators(in)) return "Bad P?M header 2";
  int64_t width = 0, height = 0, maxval = 0;
  if (!model_number(in, width) || !model_number(in, height)) return "Bad P?M header 3";
  if (model_skip_separators(in)) return "Bad P?M header 4";
  if (!model_number(in, maxval)) return "Bad P?M header 5";
  if (width <= 0 || height <= 0 || maxval < 1 || maxval > 65535) return "Bad P?M header 6";
  for (;;) {
    const int ch = in.get();
    if (ch < 0) return "Bad P?M header 7";
    if (ch == '\n') break;
  }
  h.magic = static_cast<char>(magic);
  h.width = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
  h.height = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
  h.maxval = static_cast<int32_t>(maxval);
  return "";
}

// `count` samples of `bytes` bytes each, checked against `max_sample` in
// file order; the samples, or the first message. Stops at the end of the
// input, so a huge count costs no more than the input is long.
std::string model_samples(Bytes& in, uint64_t count, int bytes, int32_t max_sample, const char* too_big,
                          std::vector<int32_t>& out) {
  for (uint64_t k = 0; k < count; ++k) {
    int32_t v = 0;
    for (int b = 0; b < bytes; ++b) {
      const int ch = in.get();
      if (ch < 0) return "Error reading val";
      v = v * 256 + ch;
    }
    if (v > max_sample) return too_big;
    out.push_back(v);
  }
  return "";
}

Outcome model_rgb(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  Outcome o;
  PnmHeader h;
  o.message = model_header(in, h);
  if (!o.message.empty()) return o;
  int bpp = 0;
  while ((int32_t{1} << bpp) < h.maxval + 1) ++bpp;
  std::vector<int32_t> all;
  o.message = model_samples(in, 3 * uint64_t(h.width) * uint64_t(h.height), bpp > 8 ? 2 : 1, (1 << bpp) - 1,
                            "Read val out of bpp", all);
  if (o.message.empty() && !in.at_end()) o.message = "Error infile too long";
  if (!o.message.empty()) return o;
  o.header = h;
  for (size_t k = 0; k < all.size(); ++k) o.samples[k % 3].push_back(all[k]);
  return o;
}

Outcome model_pgm(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  Outcome o;
  PnmHeader h;
  o.message = model_header(in, h);
  if (o.message.empty() && h.magic != '5') o.message = "Bad component format - not PGM P5";
  if (!o.message.empty()) return o;
  o.message = model_samples(in, uint64_t(h.width) * uint64_t(h.height), h.maxval > 255 ? 2 : 1, h.maxval,
                            "Read val above maxval", o.samples[0]);
  if (o.message.empty() && !in.at_end()) o.message = "Error component file too long";
  if (!o.message.empty()) {
    o.samples[0].clear();
    return o;
  }
  o.header = h;
  return o;
}

// ---- The readers under test ----

void take_planes(Outcome& o, const Plane* planes, int n) {
  for (int c = 0; c < n; ++c) {
    const Plane& p = planes[c];
    if (p.rows() != o.header.height || p.cols() != o.header.width) finding("plane size differs from the header");
    o.samples[c].assign(p.data(), p.data() + p.size());
  }
}

// As the tool reads its input, bar the refusal of magic characters other
// than '6' (which only narrows what reaches the raster reader).
Outcome read_rgb(PnmReader& in) {
  Outcome o;
  PnmHeader h;
  RgbImage image;
  try {
    h = in.header();
    image = in.rgb(h);
    if (!in.at_end()) throw Error(ErrorCode::bad_input, "Error infile too long");
  } catch (const Error& e) {
    o.message = std::string(e.what());
    return o;
  }
  o.header = h;
  const Plane planes[3] = {std::move(image.r), std::move(image.g), std::move(image.b)};
  take_planes(o, planes, 3);
  return o;
}

Outcome read_grey(PnmReader& in) {
  Outcome o;
  WrittenComponent c;
  try {
    c = read_pgm(in);
  } catch (const Error& e) {
    o.message = std::string(e.what());
    return o;
  }
  o.header = {'5', c.samples.cols(), c.samples.rows(), c.maxval};
  take_planes(o, &c.samples, 1);
  return o;
}

MemFile& regular_file() {
  static MemFile file;
  return file;
}

template <typename Read>
void check(const char* what, Read read, const Outcome& expected, const uint8_t* data, size_t size) {
  const auto compare = [&](const char* source, const Outcome& got) {
    if (!(got == expected)) {
      finding(what, std::string(source) + " gave " + describe(got) + ", expected " + describe(expected));
    }
  };
  const auto from_stream = [&](std::FILE* f) {
    const StreamGuard guard(f);
    PnmReader in(f);
    return read(in);
  };
  compare("regular file", from_stream(regular_file().open_with(data, size)));
  compare("memory stream", from_stream(open_memory(data, size)));
  if (std::FILE* f = open_pipe(data, size)) compare("pipe", from_stream(f));
  PnmReader bytes(std::span<const uint8_t>(data, size));
  compare("bytes in memory", read(bytes));
}

}  // namespace
}  // namespace lumasift::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumasift::fuzz;
  check("P6 input", read_rgb, model_rgb(data, size), data, size);
  check("P5 component", read_grey, model_pgm(data, size), data, size);
  return 0;
}
