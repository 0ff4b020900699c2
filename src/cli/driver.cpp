#include "cli/driver.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "cli/usage.h"
#include "core/diagnostics.h"
#include "core/memory_limit.h"
#include "core/progress.h"
#include "core/run_guard.h"
#include "denoise/denoise.h"
#include "estimate/compressor.h"
#include "estimate/estimator.h"
#include "pipeline/forward.h"
#include "pnm/pnm.h"
#include "transform/color_transform.h"

namespace lumasift {

std::optional<int32_t> parse_whole_number(const char* text) noexcept {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return std::nullopt;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (*p != '\0') return std::nullopt;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

namespace {

int32_t whole_number_argument(const char* text, const char* refusal) {
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v) fail(refusal);
  return *v;
}

// The environment variable `name`: a whole number from `low` to `high`, or
// `unset` where it is unset or empty; anything else ends the run.
int32_t number_from_environment(const char* name, int32_t low, int32_t high, int32_t unset) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v || *v < low || *v > high) {
    fail(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return *v;
}

int lumasift_main(int argc, char** argv, Engine engine) {
  if (argc != 9) print_usage();

  ForwardSettings settings;
  settings.engine = engine;
  settings.transform = whole_number_argument(argv[1], "TRANSF_NR is not a whole number");
  std::optional<ColorTransform> selected = get_color_transform(settings.transform);
  if (!selected) fail("In main() bad TRANSF_TYPE");
  ColorTransform t = *selected;
  settings.rdls_mode = whole_number_argument(argv[2], "RDLS_MODE is not a whole number");
  if (!is_known_rdls_mode(settings.rdls_mode)) fail("estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  if (settings.rdls_mode == 0) {
    for (int c = 1; c <= 3; ++c) t.rdls_expansion[c] = 0;
  }
  settings.iterations = whole_number_argument(argv[3], "ITERATIONS is not a whole number");
  // RDLS_MODE 1000: compressor runs at once (unset: 1), and the seconds each
  // may take (unset: no limit).
  settings.compressor_jobs = number_from_environment("LUMASIFT_COMPRESSOR_JOBS", 1, kMaxCompressorJobs, 1);
  settings.compressor_timeout_seconds =
      number_from_environment("LUMASIFT_COMPRESSOR_TIMEOUT", 1, kMaxCompressorTimeout, 0);

  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", settings.transform, t.name,
              settings.rdls_mode, settings.iterations);
  for (int i = 0; i < kFilterCount; ++i) {
    const DenoiseParams& p = DENOISE_PARAMS[i];
    std::printf("DENOISE_PARAMS[%d]={%d, %d, %d}\n", i, p.filter_mode, p.radius, p.centerweight);
  }
  std::printf("\n");

  std::FILE* in = std::fopen(argv[4], "rb");
  if (in == nullptr) fail("Cannot open input");
  RunFiles files;
  files.add_input(in);
  std::optional<OutputTarget> out[4];
  for (int c = 1; c <= 3; ++c) out[c].emplace(argv[4 + c], files);
  LogAppender log(argv[8], files);

  PnmHeader header;
  read_pnm_header(in, header);
  if (header.magic != '6') fail("Bad input format - not PPM P6");
  RgbImage image;
  image.bit_depth = bpp_for_val(header.maxval + 1);
  // P5 samples hold at most 16 bits: refuse before any work is done.
  for (int c = 1; c <= 3; ++c) {
    if (image.bit_depth + t.expansion[c] > 16) fail("Output component would exceed 16 bits per sample");
  }
  read_rgb_raster(in, header, image.bit_depth, image.r, image.g, image.b,
                  {memory_limit_bytes(), kForwardBytesPerPixel});
  if (std::getc(in) != EOF) fail("Error infile too long");
  std::fclose(in);

  StdoutObserver observer;
  const int32_t bpp = image.bit_depth;
  ForwardResult result;
  // RDLS_MODE 1000: the run holds its turn in the folder (which the search
  // takes again) until it ends.
  std::optional<CompressorTurn> turn;
  {
    const ObserverScope scope(&observer);
    if (settings.rdls_mode == kExternalCompressorMode) turn.emplace();
    result = forward_planes(std::move(image), settings);
  }

  for (int c = 1; c <= 3; ++c) {
    const int32_t depth = bpp + t.expansion[c];
    PnmHeader ii;
    ii.magic = '5';
    ii.width = header.width;
    ii.height = header.height;
    ii.maxval = (int32_t{1} << depth) - 1;
    (void)write_component(out[c]->file(), ii, result.components[c - 1], settings.rdls_mode, depth,
                          t.rdls_expansion[c]);
    out[c]->close();
  }
  // The commit: the log line, then every component in place, all or
  // nothing. An interrupt from here on waits for the run to end.
  begin_commit();
  result.record.input_path = argv[4];
  if (!commit_run({&*out[1], &*out[2], &*out[3]}, &log, format_log_line(result.record) + "\n")) {
    fail("Cannot replace output");
  }
  std::printf(" --------- DONE ---------\n");
  return finish_stdout(0);
}

}  // namespace

int run_lumasift(int argc, char** argv, Engine engine) {
  handle_interrupts();
  return run_front_end([&] { return lumasift_main(argc, argv, engine); });
}

}  // namespace lumasift
