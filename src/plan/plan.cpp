// The checks of a run's settings (lumasift/plan.h), each made once, where
// the setting enters the plan.
#include "lumasift/plan.h"

#include <string>

#include "core/diagnostics.h"
#include "transform/color_transform.h"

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

RunPlan::RunPlan(int32_t transform) : transform_(transform) {
  if (!get_color_transform(transform)) fail(ErrorCode::bad_arguments, "In main() bad TRANSF_TYPE");
}

RunPlan::RunPlan(const ForwardSettings& settings) : RunPlan(settings.transform) {
  set_rdls_mode(settings.rdls_mode);
  set_iterations(settings.iterations);
  set_engine(settings.engine);
  set_compressor({settings.compressor_jobs, settings.compressor_timeout_seconds});
}

void RunPlan::set_rdls_mode(int32_t rdls_mode) { estimate_ = estimate_of_rdls_mode(rdls_mode); }

void RunPlan::set_compressor(const CompressorSettings& compressor) {
  if (compressor.jobs < 1 || compressor.jobs > kMaxCompressorJobs) {
    fail(ErrorCode::bad_arguments, "compressor_jobs must be from 1 to " + std::to_string(kMaxCompressorJobs));
  }
  if (compressor.timeout_seconds < 0 || compressor.timeout_seconds > kMaxCompressorTimeout) {
    fail(ErrorCode::bad_arguments,
         "compressor_timeout_seconds must be from 0 (no limit) to " + std::to_string(kMaxCompressorTimeout));
  }
  compressor_ = compressor;
}

}  // namespace lumasift
