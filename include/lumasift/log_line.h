// The filters log's line, which records a forward run: input path,
// TRANSF_NR, RDLS_MODE, ITERATIONS, the extra bits of each component and
// the nine filters, tab-separated; or, for a run with level packing, the
// self-describing record "lumasift-record 1" of named fields, which adds
// the packing tables and the run's checksums (docs/restore.md).
//
//   const lumasift::LogRecord record = lumasift::parse_log_line(lumasift::read_log_line("filters.txt", 0));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumasift/checksums.h"
#include "lumasift/packing.h"

namespace lumasift {

// What the filters log holds for one run.
struct LogRecord {
  std::string input_path;
  int32_t transform = 0;
  int32_t rdls_mode = 0;
  int32_t iterations = 0;
  std::array<int32_t, 3> extra_bits{};              // per component, 0 to 2
  std::array<std::array<int32_t, 3>, 3> filters{};  // [lifting step][component], 0 to 6
  // The self-describing record's own parts. A record with packing tables
  // is written as that record (it needs the checksums then); lumasift's
  // line has neither.
  std::optional<LevelTables> packing;     // the tables the input was packed with before the transform
  std::optional<RunChecksums> checksums;  // of the components as written and of the input, with its maxval

  // Whether the record is written as the self-describing record.
  [[nodiscard]] bool self_describing() const noexcept { return packing.has_value() || checksums.has_value(); }

  // Component 1 x 16 | component 2 x 4 | component 3, as logged.
  [[nodiscard]] int32_t packed_extra_bits() const noexcept {
    return extra_bits[0] * 16 | extra_bits[1] * 4 | extra_bits[2];
  }
};

// The line the tool appends to its log for `record`, without the line feed:
// lumasift's line, or the self-describing record where the record has
// checksums (fails with "A record with packing tables needs the run's
// checksums" for tables without them).
[[nodiscard]] std::string format_log_line(const LogRecord& record);

// A log line (without its line feed) checked as the restore tool checks it:
// fails on anything the forward tool could not have logged. lumasift's line
// is read from its right end: its last 13 tab-separated fields are the
// numbers and everything before them is the input path, tabs included. A
// line that begins with "lumasift-record " is the self-describing record,
// each of its fields checked ("Record: ..." naming what does not fit).
[[nodiscard]] LogRecord parse_log_line(std::string_view line);

// The tag that begins the self-describing record, and its version.
inline constexpr std::string_view kRecordTag = "lumasift-record";
inline constexpr int32_t kRecordVersion = 1;

// Line line_nr (counted from 1) of the log at `path`, or its last line that
// is not empty when line_nr is 0, without the line feed (and a carriage
// return before it). An input path that holds a line feed spreads its
// run's line over several lines of the log; the last of them still reads as
// the run's line, with the path's last part as its path. Fails with "Cannot
// open log", "Cannot read log", "Log is empty" (no line that is not empty)
// or "Log has no line N".
[[nodiscard]] std::string read_log_line(const std::string& path, int32_t line_nr);

// The depth each component of the run is written at for an input of
// bit_depth bits: bit_depth + expansion + extra bits. A record with packing
// tables knows its depth, the tables' packed depth, and ignores bit_depth.
[[nodiscard]] std::array<int32_t, 3> written_depths(const LogRecord& record, int32_t bit_depth);

// The name of a transform ("RGB", "RCT", "YCoCg-R", "RDgDb", "LDgEb");
// fails with "In main() bad TRANSF_TYPE" for another number.
[[nodiscard]] std::string transform_name(int32_t transform);

}  // namespace lumasift
