// RDLS_MODE decoded into an Estimate (lumasift/plan.h, rdls_mode.h): apart
// from the rest of the plan, so that the record's reader, which checks a
// logged RDLS_MODE by it, takes nothing of the compressor with it.
#include "plan/rdls_mode.h"

#include "core/diagnostics.h"

namespace lumasift {

bool decode_rdls_mode(int32_t rdls_mode, std::optional<Estimate>& estimate) noexcept {
  estimate.reset();
  if (rdls_mode == 0) return true;
  if (rdls_mode == 1000) {
    estimate = Estimate{Measure::compressor, Subset::all};
    return true;
  }
  const int32_t measure = rdls_mode % 100;
  const int32_t subset = rdls_mode / 100;
  if (rdls_mode < 0 || measure < 1 || measure > 3 || subset > 2) return false;
  estimate = Estimate{static_cast<Measure>(measure - 1), static_cast<Subset>(subset)};
  return true;
}

std::optional<Estimate> estimate_of_rdls_mode(int32_t rdls_mode) {
  std::optional<Estimate> estimate;
  if (!decode_rdls_mode(rdls_mode, estimate)) {
    fail(ErrorCode::bad_arguments, "estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  }
  return estimate;
}

}  // namespace lumasift
