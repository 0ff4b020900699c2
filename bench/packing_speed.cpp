// lumasift_bench_packing: the time of level packing on one core. A 24 MP
// 16-bit image of 8-bit content (each sample x 257, 256 of 65,536 levels
// per channel), its tables found, packed and unpacked (the fastest of five
// each, the unpacked image checked against the input); then, for each PPM
// given, the one pass that decides whether packing is tried (its tables),
// which make bench sets beside a 0 0 run of the same image.
//
//   lumasift_bench_packing [image.ppm ...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>

#include "lumasift/packing.h"
#include "lumasift/pnm.h"

namespace {

constexpr int kRuns = 5;

// The fastest wall time of kRuns calls of `prepare` (untimed) then `work`.
double fastest(const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e30;
  for (int k = 0; k < kRuns; ++k) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

lumasift::RgbImage sparse_image(int32_t rows, int32_t cols) {
  lumasift::RgbImage image{lumasift::Plane(rows, cols), lumasift::Plane(rows, cols), lumasift::Plane(rows, cols), 16};
  uint32_t s = 12345;
  lumasift::Plane* planes[3] = {&image.r, &image.g, &image.b};
  for (int c = 0; c < 3; ++c) {
    int32_t* v = planes[c]->data();
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t j = 0; j < cols; ++j) {
        s = s * 1664525u + 1013904223u;
        const int32_t smooth = (i / 16 + j / 24 + 40 * c) % 256;
        const int32_t noise = static_cast<int32_t>((s >> 24) % 9) - 4;
        v[static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j)] =
            std::clamp(smooth + noise, 0, 255) * 257;
      }
    }
  }
  return image;
}

int run(int argc, char** argv) {
  const lumasift::RgbImage input = sparse_image(4000, 6000);
  lumasift::LevelTables tables;
  lumasift::RgbImage image;
  const double find = fastest([] {}, [&] { tables = lumasift::level_tables(input); });
  const double pack = fastest([&] { image = input; }, [&] { lumasift::pack_levels(image, tables); });
  lumasift::RgbImage packed = image;
  const double unpack = fastest([&] { image = packed; }, [&] { lumasift::unpack_levels(image, tables); });
  if (image.r != input.r || image.g != input.g || image.b != input.b) {
    std::fprintf(stderr, "unpacked image differs from the input\n");
    return 1;
  }
  std::printf("level packing of a 24 MP 16-bit image (%zu, %zu, %zu levels, packed to %d bits), one core:\n",
              tables.levels[0].size(), tables.levels[1].size(), tables.levels[2].size(), tables.packed_depth());
  std::printf("  tables %.3f s, pack %.3f s (%.3f with the tables; bound 0.5 s), unpack %.3f s (bound 0.5 s); "
              "tables' code %llu bits\n",
              find, pack, find + pack, unpack, static_cast<unsigned long long>(lumasift::level_tables_bits(tables)));
  for (int k = 1; k < argc; ++k) {
    std::FILE* f = std::fopen(argv[k], "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", argv[k]);
      return 1;
    }
    lumasift::PnmReader reader(f);
    const lumasift::RgbImage photo = reader.rgb(reader.header());
    std::fclose(f);
    bool worth = false;
    const double decide = fastest([] {}, [&] { worth = lumasift::packing_worth_trying(photo); });
    std::printf("decision %s: %.6f s (%s)\n", argv[k], decide, worth ? "tried" : "not tried");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumasift_bench_packing: %s\n", e.what());
    return 1;
  }
}
