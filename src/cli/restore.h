// lumasift_restore: the RGB image rebuilt from the three components that
// lumasift wrote (or a lossless codec gave back) and the line it logged for
// them. The log line says which transform ran, which filters each lifting
// step read through and how many extra bits each component took; the
// inverse transform then runs exactly as the reversibility check runs it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/plane.h"
#include "pnm/pnm.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// One validated line of the filters log.
struct LogLine {
  std::string input_path;
  int32_t TRANSF_TYPE = 0;
  int32_t RDLS_MODE = 0;
  int32_t ITERATIONS = 0;
  int32_t extrabits[4] = {0, 0, 0, 0};  // per component, unpacked
  FilterAssignment fa;
  ColorTransform t;  // the forward description as the run used it
};

// Line line_nr (counted from 1) of the log at `path`, or its last line when
// line_nr is 0, without the line feed (and a carriage return before it).
[[nodiscard]] std::string read_log_line(const char* path, int32_t line_nr);

// Parses one log line: the input path, TRANSF_TYPE, RDLS_MODE, ITERATIONS,
// the packed extra bits and nine filter numbers, tab-separated. Ends the run
// on anything the forward tool could not have logged: a filter outside 0..6,
// a filter where its step reads nothing (its replaced component included,
// which would make the step irreversible), filters or extra bits under
// RDLS_MODE 0, more extra bits than the transform allows.
[[nodiscard]] LogLine parse_log_line(std::string_view line);

// Turns the components read back (headers[1..3], planes p1..p3, in place)
// into the R, G and B planes; returns the input bit depth. Ends the run when
// the components do not fit the log line: sizes that differ, depths that do
// not give one input depth of 1 to 16 bits, extra bits that the samples do
// not need, or a restored sample outside 0 to 2^bpp - 1.
[[nodiscard]] int32_t restore_planes(const LogLine& log, const PnmHeader headers[4], Plane& p1, Plane& p2, Plane& p3);

// The whole tool on argv; returns 0 after a complete run. Every failure ends
// the process through error_exit, with no output file left behind.
int run_restore(int argc, char** argv);

// The usage text, printed on a wrong argument count.
[[nodiscard]] const char* restore_usage_text() noexcept;

}  // namespace lumasift
