// The restore half of the library: the filters log's line, which records a
// forward run (input path, TRANSF_NR, RDLS_MODE, ITERATIONS, extra bits,
// the nine filters), and the inverse that gives the image back from the
// components a run wrote and the record of that run. It needs only the
// transforms and filters, never the search.
//
//   const lumasift::LogRecord record = lumasift::parse_log_line(lumasift::read_log_line("filters.txt", 0));
//   const lumasift::RgbImage image = lumasift::inverse(std::move(components), record);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumasift/error.h"
#include "lumasift/image.h"
#include "lumasift/observer.h"

namespace lumasift {

// What the filters log holds for one run.
struct LogRecord {
  std::string input_path;
  int32_t transform = 0;
  int32_t rdls_mode = 0;
  int32_t iterations = 0;
  std::array<int32_t, 3> extra_bits{};              // per component, 0 to 2
  std::array<std::array<int32_t, 3>, 3> filters{};  // [lifting step][component], 0 to 6

  // Component 1 x 16 | component 2 x 4 | component 3, as logged.
  [[nodiscard]] int32_t packed_extra_bits() const noexcept {
    return extra_bits[0] * 16 | extra_bits[1] * 4 | extra_bits[2];
  }
};

// The line the tool appends to its log for `record`, without the line feed.
[[nodiscard]] std::string format_log_line(const LogRecord& record);

// A log line (without its line feed) checked as the restore tool checks it:
// fails on anything the forward tool could not have logged.
[[nodiscard]] LogRecord parse_log_line(std::string_view line);

// Line line_nr (counted from 1) of the log at `path`, or its last line when
// line_nr is 0, without the line feed (and a carriage return before it).
// Fails with "Cannot open log", "Cannot read log", "Log is empty" or "Log
// has no line N".
[[nodiscard]] std::string read_log_line(const std::string& path, int32_t line_nr);

// The depth each component of the run is written at for an input of
// bit_depth bits: bit_depth + expansion + extra bits.
[[nodiscard]] std::array<int32_t, 3> written_depths(const LogRecord& record, int32_t bit_depth);

// The name of a transform ("RGB", "RCT", "YCoCg-R", "RDgDb", "LDgEb");
// fails with "In main() bad TRANSF_TYPE" for another number.
[[nodiscard]] std::string transform_name(int32_t transform);

// The memory an inverse needs per pixel at the least: the three components
// as planes of 32-bit samples.
inline constexpr uint64_t kRestoreBytesPerPixel = 3 * 4;

// The image back from written components and the record of their run;
// fails where they do not fit it, as the restore tool does.
[[nodiscard]] RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record,
                               Observer* observer = nullptr);

}  // namespace lumasift
