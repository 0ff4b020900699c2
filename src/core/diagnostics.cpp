#include "core/diagnostics.h"

#include <cstdio>
#include <cstdlib>

namespace lumasift {

void fail(const char* message) { throw Error(message); }

void fail(const std::string& message) { throw Error(message); }

void assertion_failed(const char* expr, const char* file, int line) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "lumasift: %s:%d: Assertion `%s' failed.\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumasift
