// lumasift_restore: the RGB image rebuilt from the three components that
// lumasift wrote (or a lossless codec gave back) and the line it logged for
// them. The log line says which transform ran, which filters each lifting
// step read through and how many extra bits each component took; the
// inverse transform then runs exactly as the reversibility check runs it.
#pragma once

#include <cstdint>
#include <string>

namespace lumasift {

// Line line_nr (counted from 1) of the log at `path`, or its last line when
// line_nr is 0, without the line feed (and a carriage return before it).
[[nodiscard]] std::string read_log_line(const char* path, int32_t line_nr);

// The whole tool on argv; returns 0 after a complete run. Every failure ends
// the process with its message and status 255, with no output file left
// behind.
int run_restore(int argc, char** argv);

// The usage text, printed on a wrong argument count.
[[nodiscard]] const char* restore_usage_text() noexcept;

}  // namespace lumasift
