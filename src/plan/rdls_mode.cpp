// RDLS_MODE decoded into an Estimate (lumasift/plan.h): apart from the rest of
// the plan, so that the record's reader, which checks a logged RDLS_MODE by
// it, takes nothing of the compressor with it.
#include "core/diagnostics.h"
#include "lumasift/plan.h"

namespace lumasift {

std::optional<Estimate> estimate_of_rdls_mode(int32_t rdls_mode) {
  if (rdls_mode == 0) return std::nullopt;
  if (rdls_mode == 1000) return Estimate{Measure::compressor, Subset::all};
  const int32_t measure = rdls_mode % 100;
  const int32_t subset = rdls_mode / 100;
  if (rdls_mode < 0 || measure < 1 || measure > 3 || subset > 2) {
    fail(ErrorCode::bad_arguments, "estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  }
  return Estimate{static_cast<Measure>(measure - 1), static_cast<Subset>(subset)};
}

}  // namespace lumasift
