// The run driver: arguments, files, the settings printout, the transform
// and the log line. One call handles one image.
#pragma once

#include "lumasift/plan.h"

namespace lumasift {

// Runs the tool on argv; returns the exit status of a complete run (0).
// Every failure ends the process with its message and status 255.
int run_lumasift(int argc, char** argv, Engine engine);

}  // namespace lumasift
