// The record layer: what a run records of itself and how the record is
// written and read, in one place for the pipeline that makes a record, the
// tools that write it and the restore that reads it. Its parts: the filters
// log's line (this file and log_line.cpp: one tab-separated record per run,
// input path, TRANSF_NR, RDLS_MODE, ITERATIONS, packed extra bits, nine
// filters; the public functions are declared in lumasift/log_line.h), the
// run report's checksums (report_checksums.cpp, lumasift/checksums.h) and
// the JSON reader they are read with (json_reader.h). A new kind of line or
// a new field of the record is added here.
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
