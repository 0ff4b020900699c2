// Throwing the library's errors and reporting a failed assertion
// (diagnostics.h).
#include "core/diagnostics.h"

#include <cstdio>
#include <cstdlib>

namespace lumasift {

void fail(ErrorCode code, const char* message) { throw Error(code, message); }

void fail(ErrorCode code, const std::string& message) { throw Error(code, message); }

void assertion_failed(const char* expr, const char* file, int line) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "lumasift: %s:%d: Assertion `%s' failed.\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumasift
