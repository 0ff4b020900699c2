// fit_bench: fits a transform to one PPM image and prints, on one line
// each, the best of the five table transforms and the members the fit
// returns, by the MED estimate on all pixels, with the search's time and
// counts. With an output prefix it also writes each member's three
// components as PGM files (plain lifting, the expansion offsets added), for
// a codec to code: PREFIX.<k>.<c>.pgm, k 0 for the best of the five and 1..
// for the members returned, c 1 to 3.
//
// usage: fit_bench IMAGE.ppm [THREADS [PREFIX]]
// (FIT_STARTS, FIT_SWEEPS, FIT_KEEP, FIT_REPRICE and FIT_TILE_PIXELS in the environment set the search's
// options of those names)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "fit/fit_search.h"
#include "fit/lift_rows.h"
#include "lumasift/context.h"
#include "lumasift/image_files.h"
#include "transform/transform_bounds.h"
#include "transform/transform_text.h"

namespace {

using lumasift::ColorTransform;
using lumasift::Plane;

// The components of t (bits derived) written as binary PGM files.
void write_components(const lumasift::RgbImage& image, const ColorTransform& t, const std::string& prefix) {
  const size_t n = image.r.size();
  std::vector<int32_t> x[3] = {std::vector<int32_t>(image.r.data(), image.r.data() + n),
                               std::vector<int32_t>(image.g.data(), image.g.data() + n),
                               std::vector<int32_t>(image.b.data(), image.b.data() + n)};
  lumasift::lift_forward(t, x[0].data(), x[1].data(), x[2].data(), n);
  for (int c = 0; c < 3; ++c) {
    const int32_t depth = image.bit_depth + t.expansion[c];
    const int32_t offset = t.expansion[c] << image.bit_depth;
    const std::string path = prefix + "." + std::to_string(c + 1) + ".pgm";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(f, "P5\n%d %d\n%d\n", image.r.cols(), image.r.rows(), (1 << depth) - 1);
    std::vector<unsigned char> bytes;
    bytes.reserve(n * 2);
    for (const int32_t v : x[c]) {
      const int32_t s = v + offset;
      if (depth > 8) bytes.push_back(static_cast<unsigned char>(s >> 8));
      bytes.push_back(static_cast<unsigned char>(s & 255));
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

int32_t option(const char* name, int32_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

void print_line(const char* what, const lumasift::FitCandidate& c) {
  std::printf("%s\t%.1f\t%d\t%s\t%s\n", what, c.bits, c.parameter_bits, c.transform.name,
              lumasift::transform_formulas(c.transform).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: fit_bench IMAGE.ppm [THREADS [PREFIX]]\n");
    return 2;
  }
  try {
    const lumasift::RgbImage image = lumasift::read_ppm_file(argv[1]);
    const int32_t threads = argc > 2 ? std::atoi(argv[2]) : lumasift::kAutomaticThreads;
    lumasift::RunContext context(threads);
    lumasift::FitOptions options;
    options.starts = option("FIT_STARTS", options.starts);
    options.sweeps = option("FIT_SWEEPS", options.sweeps);
    options.keep = option("FIT_KEEP", options.keep);
    options.reprice = option("FIT_REPRICE", options.reprice);
    options.tile_pixels = option("FIT_TILE_PIXELS", static_cast<int32_t>(options.tile_pixels));
    const lumasift::FitResult fit =
        lumasift::fit_transform(image.r, image.g, image.b, image.bit_depth, options, context);
    const lumasift::FitStats& s = fit.stats;
    std::printf("seconds\t%.3f\ttried\t%lld\trefused\t%lld\tpriced\t%lld\twhole\t%lld\ttile_samples\t%lld\n", s.seconds,
                static_cast<long long>(s.tried), static_cast<long long>(s.refused), static_cast<long long>(s.priced),
                static_cast<long long>(s.priced_whole), static_cast<long long>(s.tile_samples));
    const ColorTransform best5 = *lumasift::get_color_transform(fit.best_table_number);
    lumasift::FitCandidate table{lumasift::with_derived_bits(best5, image.bit_depth), fit.best_table_bits, 0};
    table.transform.name = best5.name;
    print_line("best5", table);
    for (const lumasift::FitCandidate& c : fit.best) print_line("member", c);
    std::printf("gain\t%.3f%%\n", 100.0 * (fit.best_table_bits - fit.fitted.bits) / fit.best_table_bits);
    if (argc > 3) {
      const std::string prefix = argv[3];
      write_components(image, table.transform, prefix + ".0");
      for (size_t k = 0; k < fit.best.size(); ++k) {
        write_components(image, fit.best[k].transform, prefix + "." + std::to_string(k + 1));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fit_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
