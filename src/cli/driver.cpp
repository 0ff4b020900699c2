#include "cli/driver.h"

#include <climits>
#include <cstdio>
#include <new>
#include <optional>

#include "cli/usage.h"
#include "core/diagnostics.h"
#include "denoise/denoise.h"
#include "pnm/pnm.h"
#include "transform/color_transform.h"
#include "transform/rdls_pipeline.h"

namespace lumasift {

int parse_int(const char* text) noexcept {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

int run_lumasift(int argc, char** argv, EngineKind engine) {
  std::set_new_handler([] { error_exit("Out of memory"); });
  FilterAssignment fa;
  Plane p1, p2, p3;
  if (argc != 9) print_usage();

  const int32_t TRANSF_TYPE = parse_int(argv[1]);
  std::optional<ColorTransform> selected = get_color_transform(TRANSF_TYPE);
  if (!selected) error_exit("In main() bad TRANSF_TYPE");
  ColorTransform t = *selected;
  const int32_t RDLS_MODE = parse_int(argv[2]);
  if (RDLS_MODE == 0) {
    for (int c = 1; c <= 3; ++c) t.rdls_expansion[c] = 0;
  }
  const int32_t ITERATIONS = parse_int(argv[3]);

  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", TRANSF_TYPE, t.name, RDLS_MODE, ITERATIONS);
  for (int i = 0; i < kFilterCount; ++i) {
    const DenoiseParams& p = DENOISE_PARAMS[i];
    std::printf("DENOISE_PARAMS[%d]={%d, %d, %d}\n", i, p.filter_mode, p.radius, p.centerweight);
  }
  std::printf("\n");

  std::FILE* in = std::fopen(argv[4], "rb");
  if (in == nullptr) error_exit("Cannot open input");
  std::FILE* out[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int c = 1; c <= 3; ++c) {
    out[c] = std::fopen(argv[4 + c], "wb");
    if (out[c] == nullptr) error_exit("Cannot open output");
  }
  std::FILE* log = std::fopen(argv[8], "at");
  if (log == nullptr) error_exit("Cannot open output");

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
    extrabits[c] = write_component(out[c], ii, *planes[c], RDLS_MODE, depth, t.rdls_expansion[c]);
  }

  std::fprintf(log, "%s\t%d\t%d\t%d\t%d", argv[4], TRANSF_TYPE, RDLS_MODE, ITERATIONS,
               (extrabits[1] * 16) | (extrabits[2] * 4) | extrabits[3]);
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 3; ++c) std::fprintf(log, "\t%d", fa[s][c]);
  }
  std::fprintf(log, "\n");
  // A log line that never reached the disk must not end as a success.
  if (std::fflush(log) != 0) error_exit("Error writting log");

  std::fclose(in);
  for (int c = 1; c <= 3; ++c) std::fclose(out[c]);
  std::fclose(log);
  std::printf(" --------- DONE ---------\n");
  return 0;
}

}  // namespace lumasift
