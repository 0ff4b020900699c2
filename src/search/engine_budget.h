// How much the fast engine computes ahead and holds at once. Its memory is
// bounded so that on a large image its peak stays near the reference
// engine's: histograms of a batch within a few megabytes over all threads,
// and its own planes (cached step outputs, shared filtered planes of a step,
// step outputs kept by one batch) within a budget that is plenty on small
// images and about six whole-image planes of 32-bit samples on large ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumasift::engine {

// Step outputs one chunk prices, beyond its first trial's.
inline constexpr size_t kChunkUnits = 4096;
// The histograms of one batch, over all threads.
inline constexpr size_t kHistogramBudgetBytes = size_t{2} << 20;
// Units of one batch at the most.
inline constexpr size_t kMaxBatch = 8;
// The engine's own planes, counted as 16-bit samples (beyond its input
// copies and one scratch plane) ...
inline constexpr size_t kPlaneBudgetBytes = size_t{24} << 20;
// ... but at least this many planes of 16-bit samples ...
inline constexpr size_t kMinNarrowPlanes = 12;
// ... shared out between the three kinds of planes it holds ...
inline constexpr size_t kPlaneKinds = 3;
// ... and for each kind within these bounds.
inline constexpr size_t kMinPlanesPerKind = 2;
inline constexpr size_t kMaxPlanesPerKind = 7;

// The parts every pass is split into, at most: beyond 8 a pass's parts
// grow too short to pay for their start, and the histograms too many.
inline constexpr int kMaxEngineParts = 8;

// The parts of a search on a context of `threads` threads.
[[nodiscard]] constexpr int engine_parts(int threads) noexcept {
  return threads < 1 ? 1 : (threads < kMaxEngineParts ? threads : kMaxEngineParts);
}

struct Budget {
  size_t hist_values = 0;  // values a histogram spans: errors lie in [-2 range, 2 range)
  size_t batch = 1;        // units of one batch
  size_t planes = 2;       // planes of each kind held at once
};

// The budget for a search whose components' widest value range is
// max_range, split into `threads` parts, whose largest plane holds
// largest_plane samples of sample_bytes bytes each.
[[nodiscard]] Budget engine_budget(int32_t max_range, int threads, size_t largest_plane, size_t sample_bytes);

}  // namespace lumasift::engine
