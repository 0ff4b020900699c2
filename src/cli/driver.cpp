#include "cli/driver.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "cli/usage.h"
#include "lumasift/compressor.h"
#include "lumasift/error.h"
#include "lumasift/filters.h"
#include "lumasift/forward.h"
#include "lumasift/log_line.h"
#include "lumasift/memory_limit.h"
#include "lumasift/output_files.h"
#include "lumasift/plan.h"
#include "lumasift/pnm.h"
#include "lumasift/run_guard.h"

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
  if (!v) throw Error(refusal);
  return *v;
}

// The environment variable `name`: a whole number from `low` to `high`, or
// `unset` where it is unset or empty; anything else ends the run.
int32_t number_from_environment(const char* name, int32_t low, int32_t high, int32_t unset) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return unset;
  const std::optional<int32_t> v = parse_whole_number(text);
  if (!v || *v < low || *v > high) {
    throw Error(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high));
  }
  return *v;
}

// The arguments and the environment as a plan, each argument checked as it
// is read.
RunPlan plan_of(char** argv, Engine engine) {
  RunPlan plan(whole_number_argument(argv[1], "TRANSF_NR is not a whole number"));
  plan.set_rdls_mode(whole_number_argument(argv[2], "RDLS_MODE is not a whole number"));
  plan.set_iterations(whole_number_argument(argv[3], "ITERATIONS is not a whole number"));
  plan.set_engine(engine);
  // RDLS_MODE 1000: the compressor (unset: the script), measurements at once
  // (unset: the compressor's choice), and the seconds each script run may
  // take (unset: no limit).
  const char* compressor = std::getenv("LUMASIFT_COMPRESSOR");
  CompressorSettings settings;
  settings.codec = compressor_codec(compressor == nullptr ? "" : compressor, "LUMASIFT_COMPRESSOR");
  settings.jobs =
      number_from_environment("LUMASIFT_COMPRESSOR_JOBS", 1, kMaxCompressorJobs, kAutomaticCompressorJobs);
  settings.timeout_seconds = number_from_environment("LUMASIFT_COMPRESSOR_TIMEOUT", 1, kMaxCompressorTimeout, 0);
  plan.set_compressor(settings);
  return plan;
}

void print_settings(const RunPlan& plan) {
  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", plan.transform(),
              transform_name(plan.transform()).c_str(), plan.rdls_mode(), plan.iterations());
  for (int i = 0; i < kFilterCount; ++i) {
    const DenoiseParams& p = DENOISE_PARAMS[i];
    std::printf("DENOISE_PARAMS[%d]={%d, %d, %d}\n", i, static_cast<int>(p.kind), p.radius, p.centerweight);
  }
  std::printf("\n");
}

// The input image, checked against the plan before its raster is read.
RgbImage read_input(std::FILE* in, const RunPlan& plan) {
  PnmReader reader(in);
  const PnmHeader header = reader.header();
  if (header.magic != '6') throw Error("Bad input format - not PPM P6");
  // P5 samples hold at most 16 bits: refuse before any work is done.
  check_input_depth(plan, sample_bits(header.maxval));
  RgbImage image = reader.rgb(header, {memory_limit_bytes(), kForwardBytesPerPixel});
  if (!reader.at_end()) throw Error("Error infile too long");
  return image;
}

int lumasift_main(int argc, char** argv, Engine engine) {
  if (argc != 9) print_usage();
  const RunPlan plan = plan_of(argv, engine);
  print_settings(plan);

  std::FILE* in = std::fopen(argv[4], "rb");
  if (in == nullptr) throw Error("Cannot open input");
  RunFiles files;
  files.add_input(in);
  std::optional<OutputTarget> out[3];
  for (int c = 0; c < 3; ++c) out[c].emplace(argv[5 + c], files);
  LogAppender log(argv[8], files);
  RgbImage image = read_input(in, plan);
  std::fclose(in);

  StdoutObserver observer;
  // RDLS_MODE 1000 with the script: the run holds its turn in the folder
  // (which forward() takes again) until it ends.
  std::optional<CompressorTurn> turn;
  if (plan.estimate() && plan.estimate()->measure == Measure::compressor && !plan.compressor().codec) {
    turn.emplace(&observer);
  }
  ForwardResult result = forward(std::move(image), plan, &observer);

  for (int c = 0; c < 3; ++c) {
    write_pgm(out[c]->file(), result.components[c], (int32_t{1} << result.depth[c]) - 1, result.offset[c]);
    out[c]->close();
  }
  // The commit: the log line, then every component in place, all or
  // nothing. An interrupt from here on waits for the run to end.
  begin_commit();
  result.record.input_path = argv[4];
  if (!commit_run({&*out[0], &*out[1], &*out[2]}, &log, format_log_line(result.record) + "\n")) {
    throw Error("Cannot replace output");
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
