// The record layer: what a run records of itself and how the record is
// written and read, in one place for the pipeline that makes a record, the
// tools that write it and the restore that reads it. Its parts: the filters
// log's line (this file and log_line.cpp: one tab-separated record per run,
// input path, TRANSF_NR, RDLS_MODE, ITERATIONS, packed extra bits, nine
// filters; the public functions are declared in lumasift/log_line.h), the
// self-describing record of named fields (record_line.cpp, whose format is
// written down there), the run report's checksums (report_checksums.cpp,
// lumasift/checksums.h) and the JSON reader they are read with
// (json_reader.h). A new kind of line or a new field of the record is added
// here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A whole decimal field as the log writes "%d": an optional '-', digits,
// nothing else, within 32 bits.
[[nodiscard]] std::optional<int32_t> parse_field(std::string_view text);

// The checks of a line's fields as restore makes them, each message
// beginning with `prefix` ("Log line: ", "Record: "): the transform and
// RDLS_MODE; then the extra bits (at most the transform's RDLS expansion)
// and the filters (0 to 6, at operands only, none under RDLS_MODE 0).
void check_settings_fields(const LogRecord& r, std::string_view prefix);
void check_filter_fields(const LogRecord& r, std::string_view prefix);

// check_components() and check_restored_image() of checksums from
// `source` ("the run report", "the record"), which the messages name.
void check_components_of(const std::array<WrittenComponent, 3>& components, const RunChecksums& sums,
                         std::string_view source, RunContext& context);
void check_restored_image_of(const RgbImage& image, const RunChecksums& sums, std::string_view source);

// The self-describing record (record_line.cpp).
[[nodiscard]] bool is_record_line(std::string_view line) noexcept;
[[nodiscard]] std::string format_record_line(const LogRecord& record);
[[nodiscard]] LogRecord parse_record_line(std::string_view line);

}  // namespace lumasift
