// The usage text, printed when the argument count is wrong.
#pragma once

namespace lumasift {

// Writes the usage text to stdout and ends the process with status -1.
[[noreturn]] void print_usage();

// The usage text itself.
[[nodiscard]] const char* usage_text() noexcept;

}  // namespace lumasift
