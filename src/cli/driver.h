// The run driver: arguments, files, the settings printout, the transform
// and the log line. One call handles one image.
#pragma once

#include <cstdint>
#include <optional>

#include "lumasift/plan.h"

namespace lumasift {

// Runs the tool on argv; returns the exit status of a complete run (0).
// Every failure ends the process with its message and status 255.
int run_lumasift(int argc, char** argv, Engine engine);

// A whole decimal number as the command line must give it: optional leading
// spaces or tabs, an optional sign, at least one digit and nothing after,
// within the range of int; nothing otherwise.
[[nodiscard]] std::optional<int32_t> parse_whole_number(const char* text) noexcept;

}  // namespace lumasift
