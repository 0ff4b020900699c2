// The run driver: arguments, files, the settings printout, the transform
// and the log line. One call handles one image.
#pragma once

#include "search/search.h"

namespace lumasift {

// Runs the tool on argv; returns the exit status of a complete run (0).
// Every failure ends the process through error_exit.
int run_lumasift(int argc, char** argv, EngineKind engine);

// Parses an integer as atoi does (leading white space, optional sign,
// digits up to the first other character; no digits gives 0), saturating
// instead of overflowing.
[[nodiscard]] int parse_int(const char* text) noexcept;

}  // namespace lumasift
