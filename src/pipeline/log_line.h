// The filters log's line: one tab-separated record per run (input path,
// TRANSF_NR, RDLS_MODE, ITERATIONS, packed extra bits, nine filters). The
// only place that writes or reads it; the public functions are declared in
// lumasift/lumasift.h.
#pragma once

#include "lumasift/lumasift.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// The transform as the logged run used it: without RDLS expansion under
// RDLS_MODE 0. The record's transform must be a valid one.
[[nodiscard]] ColorTransform logged_transform(const LogRecord& record);

[[nodiscard]] FilterAssignment logged_filters(const LogRecord& record);

// The record of a forward run over `input_path`.
[[nodiscard]] LogRecord make_log_record(std::string input_path, int32_t transform, int32_t rdls_mode,
                                        int32_t iterations, const int32_t extrabits[4], const FilterAssignment& fa);

}  // namespace lumasift
