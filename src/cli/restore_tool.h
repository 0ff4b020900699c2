// lumasift_restore: the RGB image rebuilt from the three components that
// lumasift wrote (or a lossless codec gave back) and the line it logged for
// them. The log line says which transform ran, which filters each lifting
// step read through and how many extra bits each component took; the
// inverse transform then runs exactly as the reversibility check runs it.
#pragma once

namespace lumasift {

// The whole tool on argv; returns 0 after a complete run. Refused arguments
// end with their message and status 2, every other failure with its message
// and status 255, with no output file left behind.
int run_restore(int argc, char** argv);

// The usage text, printed by --help.
[[nodiscard]] const char* restore_usage_text() noexcept;

}  // namespace lumasift
