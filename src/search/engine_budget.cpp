// How much the fast engine holds at once (engine_budget.h).
#include "search/engine_budget.h"

#include <algorithm>

#include "search/row_passes.h"

namespace lumasift::engine {

// Derives histogram, batch and plane limits from value range, thread count and plane size. The
// lower clamps win over the byte budgets, so one unit always fits a batch.
Budget engine_budget(int32_t max_range, int threads, size_t largest_plane, size_t sample_bytes) {
  Budget b;
  b.hist_values = 4 * static_cast<size_t>(max_range);
  const size_t hist_bytes = b.hist_values * kWays * sizeof(int32_t);
  b.batch = std::clamp<size_t>(kHistogramBudgetBytes / (hist_bytes * static_cast<size_t>(threads)), 1, kMaxBatch);
  const size_t narrow_planes =
      std::max<size_t>(kMinNarrowPlanes, kPlaneBudgetBytes / (sizeof(int16_t) * std::max<size_t>(largest_plane, 1)));
  // At the floor of 12 narrow planes, 16-bit samples get 4 per kind, 32-bit samples 2.
  b.planes = std::clamp<size_t>(narrow_planes * sizeof(int16_t) / sample_bytes / kPlaneKinds, kMinPlanesPerKind,
                                kMaxPlanesPerKind);
  return b;
}

}  // namespace lumasift::engine
