// What a forward run needs of memory at its peak (lumasift/forward.h): a
// small table of peaks measured per setting, with a margin.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lumasift/forward.h"
#include "search/engine_budget.h"

namespace lumasift {

namespace {

// Peak resident memory of a forward run per pixel, in bytes, beyond the
// process's own: the largest that `make bench-memory`
// (bench/memory_per_setting.py) measured on photo-like images of 4 and 16
// megapixels at 8 and 14 bits over the transforms and settings of each row,
// on 8 and on 15 threads (docs/speed.md, Memory). The 14-bit runs, whose
// planes hold 32-bit samples, set every row; 8-bit runs hold 16-bit ones
// and peak lower. The compressor rows are kept from before the planes
// narrowed (they measure beside the measurements, which vary from run to
// run by more than the engine's share). Run it again and copy its figures
// here whenever the run's memory changes.
struct MeasuredPeaks {
  double no_search = 34.8;           // RDLS_MODE 0: input and components, a band per thread for the check
  double whole_image_search = 49.5;  // fast engine, heuristic or exhaustive, entropy of every pixel
  double subset_search = 34.9;       // fast engine, the 10,000-pixel subsets (101-103, 201-203)
  double compressor_search = 45.0;   // fast engine, RDLS_MODE 1000, beside the measurements themselves
  double reference_search = 41.7;    // the reference engine, any search
  // Each compressor measurement under way at once: the component the
  // script is given, or a built-in codec's encoding of it.
  double script_job = 4.7;
  double jpegls_job = 4.2;
  double j2k_job = 12.8;
  double jxl_job = 48.0;
};
constexpr MeasuredPeaks kPeaks;

// Automatic packing runs the image both ways: beside one run, the packed
// copy of the image, and then the components of the first run while the
// second runs (three planes of 32-bit samples each; counted, not measured).
constexpr double kAutomaticPackingBytes = 2 * 3 * 4;

// Images vary, and so do peaks: the need counted is the measured peak and
// this much more ...
constexpr double kMargin = 1.15;
// ... and, whatever the image's size, what a run holds beside its planes
// (the process, the engine's fixed budgets, a codec's own tables).
constexpr uint64_t kFixedBytes = uint64_t{32} << 20;

// Measurements a search in RDLS_MODE 1000 on `threads` threads has under
// way at once: a built-in codec's in the engine's parts, the external
// compressor's within the threads.
int32_t measurements_at_once(const RunPlan& plan, int32_t threads) {
  const CompressorSettings& c = plan.compressor();
  if (plan.engine() == Engine::reference) return 1;
  if (threads == kAutomaticThreads) threads = available_threads();
  const int32_t parts = engine::engine_parts(threads);
  if (c.jobs != kAutomaticCompressorJobs) return std::min(c.jobs, c.codec ? parts : threads);
  return c.codec ? parts : 1;
}

double job_peak(const std::optional<codecs::Codec>& codec) {
  if (!codec) return kPeaks.script_job;
  switch (*codec) {
    case codecs::Codec::jpegls:
      return kPeaks.jpegls_job;
    case codecs::Codec::j2k:
      return kPeaks.j2k_job;
    case codecs::Codec::jxl:
      return kPeaks.jxl_job;
  }
  return kPeaks.jxl_job;
}

// The measured peak per pixel of a run of `plan` on a width x height image.
double peak_per_pixel(const RunPlan& plan, int32_t width, int32_t height, int32_t threads) {
  if (plan.search() == Search::none) return kPeaks.no_search;
  const Estimate& e = *plan.estimate();
  if (e.measure == Measure::compressor) {
    const double engine = plan.engine() == Engine::reference ? kPeaks.reference_search : kPeaks.compressor_search;
    return engine + measurements_at_once(plan, threads) * job_peak(plan.compressor().codec);
  }
  if (plan.engine() == Engine::reference) return kPeaks.reference_search;
  return e.uses_subset(height, width) ? kPeaks.subset_search : kPeaks.whole_image_search;
}

// The bytes `per_pixel` makes on a width x height image with the margin,
// beside `fixed`.
uint64_t with_margin(double per_pixel, int32_t width, int32_t height, uint64_t fixed) {
  const double pixels = static_cast<double>(std::max(width, 0)) * static_cast<double>(std::max(height, 0));
  const double need = static_cast<double>(fixed) + std::ceil(pixels * per_pixel * kMargin);
  return need >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(need);
}

}  // namespace

uint64_t forward_memory_need(const RunPlan& plan, int32_t width, int32_t height, int32_t threads) {
  const double packing = plan.packing() == Packing::automatic ? kAutomaticPackingBytes : 0;
  return with_margin(peak_per_pixel(plan, width, height, threads) + packing, width, height, kFixedBytes);
}

uint64_t codec_memory_need(codecs::Codec codec, int32_t width, int32_t height) {
  return with_margin(job_peak(codec), width, height, 0);
}

}  // namespace lumasift
