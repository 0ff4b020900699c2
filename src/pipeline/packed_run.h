// A forward run with level packing: the image packed before the run of its
// transform (lumasift/packing.h), the tables and the run's checksums put in
// its record, and for automatic packing the cheaper of the packed and the
// plain run.
#pragma once

#include <functional>

#include "lumasift/checksums.h"
#include "lumasift/context.h"
#include "lumasift/forward.h"
#include "lumasift/packing.h"
#include "lumasift/plan.h"

namespace lumasift {

// The plain forward run of an image by a plan (its packing aside).
using PlainRun = std::function<ForwardResult(RgbImage&&, const RunPlan&)>;

// The forward run of `plan` (packing on or automatic) on a checked image.
[[nodiscard]] ForwardResult forward_with_packing(RgbImage&& image, const RunPlan& plan, RunContext& context,
                                                 const PlainRun& run);

// The checksums of a packed run's record: its components as written, and
// `input`, the checksum of the unpacked input with `input_maxval`.
void seal_record(ForwardResult& result, const Sha256Digest& input, int32_t input_maxval, RunContext& context);

// The maxval a record keeps of `image`: its own, else 2^bit_depth - 1.
[[nodiscard]] int32_t record_maxval(const RgbImage& image) noexcept;

// A run's price for automatic packing (with the tables' bits): its
// estimated bits where the plan's estimate measures every pixel, else the
// MED entropy of its components.
[[nodiscard]] double packing_price(const ForwardResult& result, const RunPlan& plan, RunContext& context);

}  // namespace lumasift
