// Fuzz target for a whole run on small images: the tool's run through the
// library's interface, from the transform number to the three components
// and the log line, with the fast engine and, when asked, the reference
// engine too (their results must be the same). A run must end with a
// message of the tool or with components that lumasift_restore's reading
// and inverse turn back into the input exactly.
//
// The first four bytes choose the settings; the rest is the input file
// (after the steps of a described transform).
//   byte 0  TRANSF_NR: 0..7 pick 0, 1, 2, 3, 5, 4, -1, 6; 0xF0 a transform
//           described by its steps, decoded from the 12 bytes after the
//           settings (fuzz_described.h), before the file; 0xF1: the rest of
//           the input is not an image but a log line, read as restore reads
//           it; other values are taken as a signed byte
//   byte 1  RDLS_MODE from kModes (valid and invalid modes, never 1000)
//   byte 2  ITERATIONS as a signed byte, 4..127 taken modulo 4; -128 is the
//           exhaustive search (-1000), -127 and -126 stand for -999 and -1001
//   byte 3  bit 0: run the reference engine as well and compare;
//           bit 1: repeat the raster bytes up to the size the header gives,
//           so that images of up to 256 x 256 (where the subset modes
//           apply) cost no more input than a few bytes
// A described run must also keep each output inside the range derived
// from its steps, and the steps lifted pixel by pixel must be undone
// exactly by their inverse.
// Larger images are read but not transformed: up to 64 x 64 pixels (256 x
// 256 for the repeated rasters), 32 x 32 for the exhaustive search, and a
// bound on the work of the whole search (see within_limits).
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_described.h"
#include "fuzz_support.h"
#include "lumasift/lumasift.h"
#include "lumasift/pnm.h"
#include "search/search.h"
#include "transform/color_transform.h"
#include "transform/transform_steps.h"

namespace lumasift::fuzz {
namespace {

constexpr int32_t kTransforms[8] = {0, 1, 2, 3, 5, 4, -1, 6};
constexpr int32_t kModes[] = {0,   1,   2,   3,   101, 102, 103,   201,  202,   203,     1,       2,
                              3,   3,   103, 203, 4,   100, 104,   200,  204,   301,     -1,      -3,
                              -101, 13, 99,  999, 1001, 1003, 10000, 1100, INT_MIN, INT_MAX};
constexpr int64_t kMaxPixels = 64 * 64;
constexpr int64_t kMaxExhaustivePixels = 32 * 32;
constexpr int64_t kMaxWork = 300000;  // trials x (pixels + histogram size)
constexpr int64_t kMaxRepeatedPixels = 256 * 256;
constexpr uint8_t kDescribedByte = 0xF0;
constexpr uint8_t kRecordLineByte = 0xF1;

struct Settings {
  int32_t TRANSF_TYPE = 0;
  int32_t RDLS_MODE = 0;
  int32_t ITERATIONS = 0;
  bool compare_reference = false;
  bool repeat_raster = false;
  std::optional<TransformSteps> steps;  // a described transform in place of TRANSF_TYPE
};

Settings decode_settings(const uint8_t* b) {
  Settings s;
  s.TRANSF_TYPE = b[0] < 8 ? kTransforms[b[0]] : static_cast<int8_t>(b[0]);
  s.RDLS_MODE = kModes[b[1] % (sizeof kModes / sizeof kModes[0])];
  const int32_t it = static_cast<int8_t>(b[2]);
  s.ITERATIONS = it == -128 ? kExhaustiveIterations : it == -127 ? -999 : it == -126 ? -1001 : it > 3 ? it % 4 : it;
  s.compare_reference = (b[3] & 1) != 0;
  s.repeat_raster = (b[3] & 2) != 0;
  return s;
}

// What a run leaves: its message (empty after a complete run), whether it
// was skipped for size, the bytes of the three components and the log line.
struct RunOutcome {
  std::string message;
  bool skipped = false;
  std::string components[3];
  std::string log_line;
  PnmHeader header;
  int32_t bpp = 0;
  Plane input[3];

  [[nodiscard]] bool same_result(const RunOutcome& o) const {
    return message == o.message && skipped == o.skipped && components[0] == o.components[0] &&
           components[1] == o.components[1] && components[2] == o.components[2] && log_line == o.log_line;
  }
};

// Files 0..2 take the components; file 3 holds the input.
MemFile& memfile(int k) {
  static MemFile files[4];
  return files[k];
}
constexpr int kInputFile = 3;

// The transform a run of `plan` uses on input of `bpp` bits, or nullopt for
// steps that do not suit that depth (which the run refuses).
std::optional<ColorTransform> plan_transform(const RunPlan& plan, int32_t bpp) {
  if (!plan.steps()) return run_transform(plan.transform(), plan.rdls());
  try {
    return described_run_transform(*plan.steps(), bpp, plan.rdls());
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Runs whose search would take long are read but not transformed. A trial
// costs about the pixels plus the histogram of the widest component.
bool within_limits(const RunPlan& plan, const RunOutcome& o, bool repeated) {
  const int64_t pixels = int64_t{o.header.width} * o.header.height;
  const std::optional<ColorTransform> described = plan_transform(plan, o.bpp);
  if (!described) return pixels <= (repeated ? kMaxRepeatedPixels : kMaxPixels);
  const ColorTransform& t = *described;
  const int64_t positions = static_cast<int64_t>(candidate_positions(t).size());
  const bool exhaustive = plan.search() == Search::exhaustive;
  int64_t trials = 1;
  if (exhaustive) {
    for (int64_t k = 0; k < positions; ++k) trials *= kFilterCount;
  } else if (plan.search() == Search::heuristic && plan.iterations() > 0) {
    trials += int64_t{plan.iterations()} * positions * (kFilterCount - 1);
  }
  int64_t range = 0;
  for (int c = 0; c < 3; ++c) {
    range = std::max(range, (int64_t{1} << o.bpp) << (t.expansion[c] + t.rdls_expansion[c]));
  }
  return pixels <= (repeated ? kMaxRepeatedPixels : kMaxPixels) && (!exhaustive || pixels <= kMaxExhaustivePixels) &&
         trials * (pixels + range) <= kMaxWork;
}

// The tool's run on `image`, its files kept in memory.
RunOutcome run(const Settings& s, const std::string& image, bool repeated, Engine engine) {
  RunOutcome o;
  for (int c = 0; c < 3; ++c) {
    // Created (emptied) before anything is read, as the tool opens them.
    StreamGuard f(memfile(c).open_empty());
  }
  try {
    RunPlan plan = s.steps ? RunPlan(*s.steps) : RunPlan(s.TRANSF_TYPE);
    plan.set_rdls_mode(s.RDLS_MODE);
    plan.set_iterations(s.ITERATIONS);
    plan.set_engine(engine);
    RgbImage input;
    {
      StreamGuard in(memfile(kInputFile).open_with(image.data(), image.size()));
      PnmReader reader(in.get());
      o.header = reader.header();
      if (o.header.magic != '6') throw Error(ErrorCode::bad_input, "Bad input format - not PPM P6");
      check_input_depth(plan, sample_bits(o.header.maxval));
      input = reader.rgb(o.header);
      if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error infile too long");
    }
    o.bpp = input.bit_depth;
    o.input[0] = input.r;
    o.input[1] = input.g;
    o.input[2] = input.b;
    if (!within_limits(plan, o, repeated)) {
      o.skipped = true;
      return o;
    }
    ForwardResult result = forward(std::move(input), plan);
    if (plan.steps()) {
      const ColorTransform t = described_run_transform(*plan.steps(), o.bpp, plan.rdls());
      check_run_within_bounds(t, o.bpp, plan.rdls(), result.components);
      check_plain_lifting(t, o.bpp, o.input[0], o.input[1], o.input[2]);
    }
    result.record.input_path = "in.ppm";
    const std::array<int32_t, 3> depths = written_depths(result.record, o.bpp);
    for (int c = 0; c < 3; ++c) {
      if (depths[c] != result.depth[c]) finding("written depth differs from the log line's");
      StreamGuard out(memfile(c).open_empty());
      write_pgm(out.get(), result.components[c], (int32_t{1} << result.depth[c]) - 1, result.offset[c]);
    }
    o.log_line = format_log_line(result.record);
  } catch (const Error& e) {
    o.message = std::string(e.what());
  }
  for (int c = 0; c < 3; ++c) o.components[c] = memfile(c).contents();
  return o;
}

// The components and the log line of a complete run, read back and undone
// as lumasift_restore does, must give the input exactly.
void check_restores(const RunOutcome& o) {
  try {
    const LogRecord log = parse_log_line(o.log_line);
    std::array<WrittenComponent, 3> components;
    for (int c = 0; c < 3; ++c) {
      const std::string& bytes = o.components[c];
      PnmReader in(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      components[c] = read_pgm(in);
    }
    const RgbImage image = inverse(std::move(components), log);
    if (image.bit_depth != o.bpp) {
      finding("restored depth differs", std::to_string(image.bit_depth) + " for " + std::to_string(o.bpp));
    }
    const Plane* planes[3] = {&image.r, &image.g, &image.b};
    for (int c = 0; c < 3; ++c) {
      if (!(*planes[c] == o.input[c])) finding("restored image differs from the input", "plane " + std::to_string(c));
    }
  } catch (const Error& e) {
    finding("restoring the output of a complete run failed", std::string(e.what()));
  }
}

// The input with its raster bytes repeated to the length the header asks
// for, or empty when that does not apply.
std::string repeated_raster(const uint8_t* data, size_t size) {
  PnmHeader h;
  long header_length = 0;
  try {
    StreamGuard in(open_memory(data, size));
    PnmReader reader(in.get());
    h = reader.header();
    header_length = std::ftell(in.get());
  } catch (const Error&) {
    return {};
  }
  const int64_t pixels = int64_t{h.width} * h.height;
  if (header_length <= 0 || static_cast<size_t>(header_length) >= size || pixels > kMaxRepeatedPixels) return {};
  const size_t need = static_cast<size_t>(pixels) * 3 * (h.maxval > 255 ? 2 : 1);
  const size_t have = size - static_cast<size_t>(header_length);
  std::string file(reinterpret_cast<const char*>(data), static_cast<size_t>(header_length));
  for (size_t k = 0; k < need; ++k) file.push_back(static_cast<char>(data[header_length + k % have]));
  return file;
}

}  // namespace
}  // namespace lumasift::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The progress lines are of no interest here and cost time on a terminal.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) lumasift::fuzz::finding("cannot silence stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumasift;
  using namespace lumasift::fuzz;
  if (size < 4) return 0;
  if (data[0] == kRecordLineByte) {
    check_record_line(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  Settings s = decode_settings(data);
  if (data[0] == kDescribedByte) {
    if (size < 4 + kStepBytes) return 0;
    s.steps = decode_steps(data + 4);
    data += kStepBytes;
    size -= kStepBytes;
  }
  std::string file;
  bool repeated = false;
  if (s.repeat_raster) {
    file = repeated_raster(data + 4, size - 4);
    repeated = !file.empty();
  }
  if (!repeated) file.assign(reinterpret_cast<const char*>(data + 4), size - 4);

  const RunOutcome fast = run(s, file, repeated, Engine::fast);
  if (fast.message.empty() && !fast.skipped) {
    check_restores(fast);
    if (s.steps) check_record_line(fast.log_line);
  }
  if (s.compare_reference) {
    const RunOutcome reference = run(s, file, repeated, Engine::reference);
    if (!fast.same_result(reference)) {
      finding("fast and reference engines differ",
              "fast \"" + fast.message + "\" log \"" + fast.log_line + "\", reference \"" + reference.message +
                  "\" log \"" + reference.log_line + "\"");
    }
  }
  return 0;
}
