#include "cli/driver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "cli/usage.h"
#include "core/diagnostics.h"
#include "core/run_guard.h"
#include "denoise/denoise.h"
#include "estimate/estimator.h"
#include "pnm/pnm.h"
#include "transform/color_transform.h"
#include "transform/rdls_pipeline.h"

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
  if (!v) error_exit(refusal);
  return *v;
}

// RDLS_MODE 1000 runs its compressor on fixed file names in the current
// folder: runs there take turns, holding a lock on the folder itself (which
// leaves no file behind) until they end. Where the file system has no such
// locks, the run goes on alone as before.
void take_turn_in_folder() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) {
    close(fd);
    return;
  }
  std::fflush(stdout);
  std::fputs("lumasift: waiting for another RDLS_MODE 1000 run in this folder to finish\n", stderr);
  std::fflush(stderr);
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

std::string format_log_line(const char* input, int32_t TRANSF_TYPE, int32_t RDLS_MODE, int32_t ITERATIONS,
                            const int32_t extrabits[4], const FilterAssignment& fa) {
  std::string line = std::string(input) + "\t" + std::to_string(TRANSF_TYPE) + "\t" + std::to_string(RDLS_MODE) +
                     "\t" + std::to_string(ITERATIONS) + "\t" +
                     std::to_string((extrabits[1] * 16) | (extrabits[2] * 4) | extrabits[3]);
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 3; ++c) line += "\t" + std::to_string(fa[s][c]);
  }
  return line + "\n";
}

}  // namespace

int run_lumasift(int argc, char** argv, EngineKind engine) {
  handle_interrupts();
  std::set_new_handler([] { error_exit("Out of memory"); });
  FilterAssignment fa;
  Plane p1, p2, p3;
  if (argc != 9) print_usage();

  const int32_t TRANSF_TYPE = whole_number_argument(argv[1], "TRANSF_NR is not a whole number");
  std::optional<ColorTransform> selected = get_color_transform(TRANSF_TYPE);
  if (!selected) error_exit("In main() bad TRANSF_TYPE");
  ColorTransform t = *selected;
  const int32_t RDLS_MODE = whole_number_argument(argv[2], "RDLS_MODE is not a whole number");
  if (RDLS_MODE != 0 && RDLS_MODE != kExternalCompressorMode && !is_entropy_mode(RDLS_MODE)) {
    error_exit("estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  }
  if (RDLS_MODE == 0) {
    for (int c = 1; c <= 3; ++c) t.rdls_expansion[c] = 0;
  }
  const int32_t ITERATIONS = whole_number_argument(argv[3], "ITERATIONS is not a whole number");

  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", TRANSF_TYPE, t.name, RDLS_MODE, ITERATIONS);
  for (int i = 0; i < kFilterCount; ++i) {
    const DenoiseParams& p = DENOISE_PARAMS[i];
    std::printf("DENOISE_PARAMS[%d]={%d, %d, %d}\n", i, p.filter_mode, p.radius, p.centerweight);
  }
  std::printf("\n");

  std::FILE* in = std::fopen(argv[4], "rb");
  if (in == nullptr) error_exit("Cannot open input");
  RunFiles files;
  files.add_input(in);
  std::optional<OutputTarget> out[4];
  for (int c = 1; c <= 3; ++c) out[c].emplace(argv[4 + c], files);
  LogAppender log(argv[8], files);

  PnmHeader header;
  read_pnm_header(in, header);
  if (header.magic != '6') error_exit("Bad input format - not PPM P6");
  const int32_t bpp = bpp_for_val(header.maxval + 1);
  const int32_t sample_range = int32_t{1} << bpp;
  // P5 samples hold at most 16 bits: refuse before any work is done.
  for (int c = 1; c <= 3; ++c) {
    if (bpp + t.expansion[c] > 16) error_exit("Output component would exceed 16 bits per sample");
  }

  read_rgb_raster(in, header, bpp, p1, p2, p3);
  if (std::getc(in) != EOF) error_exit("Error infile too long");

  if (RDLS_MODE == kExternalCompressorMode) take_turn_in_folder();
  transform_rdls(sample_range, t, RDLS_MODE, header.height, header.width, p1, p2, p3, fa, ITERATIONS, engine);

  const Plane* planes[4] = {nullptr, &p1, &p2, &p3};
  int32_t extrabits[4] = {0, 0, 0, 0};
  for (int c = 1; c <= 3; ++c) {
    const int32_t depth = bpp + t.expansion[c];
    PnmHeader ii;
    ii.magic = '5';
    ii.width = header.width;
    ii.height = header.height;
    ii.maxval = (int32_t{1} << depth) - 1;
    extrabits[c] = write_component(out[c]->file(), ii, *planes[c], RDLS_MODE, depth, t.rdls_expansion[c]);
  }

  std::fclose(in);
  for (int c = 1; c <= 3; ++c) out[c]->close();
  // The commit: the log line, then every component in place at once. An
  // interrupt from here on waits for the run to end.
  begin_commit();
  log.append(format_log_line(argv[4], TRANSF_TYPE, RDLS_MODE, ITERATIONS, extrabits, fa));
  for (int c = 1; c <= 3; ++c) {
    if (!out[c]->replace()) error_exit("Cannot open output");
  }
  std::printf(" --------- DONE ---------\n");
  return 0;
}

}  // namespace lumasift
