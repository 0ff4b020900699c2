// The filters log's line: one tab-separated record per run (input path,
// TRANSF_NR, RDLS_MODE, ITERATIONS, packed extra bits, nine filters). The
// only place that writes or reads it; the public functions are declared in
// lumasift/restore.h.
#pragma once

#include <array>
#include <cstdint>

#include "lumasift/log_line.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// The transform as the logged run used it: without RDLS expansion under
// RDLS_MODE 0. The record's transform must be a valid one.
[[nodiscard]] ColorTransform logged_transform(const LogRecord& record);

[[nodiscard]] FilterAssignment logged_filters(const LogRecord& record);

// The record of a forward run of `plan` (its input path left empty).
[[nodiscard]] LogRecord make_log_record(const RunPlan& plan, const std::array<int32_t, 3>& extra_bits,
                                        const FilterAssignment& fa);

}  // namespace lumasift
