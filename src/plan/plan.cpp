// The checks of a run's settings (lumasift/plan.h), each made once, where
// the setting enters the plan.
#include "lumasift/plan.h"

#include <string>

#include "core/diagnostics.h"
#include "transform/color_transform.h"
#include "transform/transform_steps.h"

namespace lumasift {

// An empty name means no codec and is no error. A name that cannot be used fails in one of two
// ways: a known codec left out of this build with ErrorCode::codec, an unknown name with
// bad_arguments.
std::optional<codecs::Codec> compressor_codec(std::string_view name, std::string_view setting) {
  if (name.empty()) return std::nullopt;
  const std::optional<codecs::Codec> codec = codecs::find_codec(name);
  if (codec && codecs::codec_available(*codec)) return codec;
  std::string built;
  for (const codecs::Codec c : codecs::kCodecs) {
    if (!codecs::codec_available(c)) continue;
    // The separator goes before each name but the first, so an empty `built` after the loop means
    // that no codec is available.
    built += (built.empty() ? "" : ", ") + std::string(codecs::codec_name(c));
  }
  const std::string choices = std::string(setting) + " must be jpegls, j2k or jxl (this build has: " +
                              (built.empty() ? "none" : built) + ")";
  if (codec) fail(ErrorCode::codec, choices + ": " + codecs::unavailable_message(*codec));
  fail(ErrorCode::bad_arguments, choices + ", not \"" + std::string(name) + "\"");
}

RunPlan::RunPlan(int32_t transform) : transform_(transform) {
  if (!get_color_transform(transform)) fail(ErrorCode::bad_arguments, "In main() bad TRANSF_TYPE");
}

// The number kDescribedTransform is not looked up in the transform table here; the steps are
// checked in its place.
RunPlan::RunPlan(const TransformSteps& steps) : transform_(kDescribedTransform), steps_(steps) {
  check_transform_steps(steps);
}

RunPlan::RunPlan(int32_t transform, int32_t rdls_mode, int32_t iterations) : RunPlan(transform) {
  set_rdls_mode(rdls_mode);
  set_iterations(iterations);
}

// A bad mode fails before the assignment, so the former estimate stays. Mode 102 gives measure 2 -
// 1 = 1 and subset 1; mode 0 leaves no estimate.
void RunPlan::set_rdls_mode(int32_t rdls_mode) { estimate_ = estimate_of_rdls_mode(rdls_mode); }

void RunPlan::set_compressor(const CompressorSettings& compressor) {
  if (compressor.jobs < kAutomaticCompressorJobs || compressor.jobs > kMaxCompressorJobs) {
    fail(ErrorCode::bad_arguments,
         "compressor_jobs must be from 0 (automatic) to " + std::to_string(kMaxCompressorJobs));
  }
  if (compressor.timeout_seconds < 0 || compressor.timeout_seconds > kMaxCompressorTimeout) {
    fail(ErrorCode::bad_arguments,
         "compressor_timeout_seconds must be from 0 (no limit) to " + std::to_string(kMaxCompressorTimeout));
  }
  if (compressor.codec && !codecs::codec_available(*compressor.codec)) {
    fail(ErrorCode::codec, codecs::unavailable_message(*compressor.codec));
  }
  // Assigned only after all the checks, so refused settings leave the former ones whole.
  compressor_ = compressor;
}

}  // namespace lumasift
