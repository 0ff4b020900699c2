#include "diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace lumasift {

namespace {
std::atomic<FatalHandler> g_fatal_handler{nullptr};
}

void set_fatal_handler(FatalHandler handler) noexcept { g_fatal_handler.store(handler); }

void error_exit(const char* message) {
  if (FatalHandler handler = g_fatal_handler.load()) {
    handler(message);
  }
  std::fflush(stdout);
  std::fputs("\nlumasift ERROR: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(-1);
}

void assertion_failed(const char* expr, const char* file, int line) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "lumasift: %s:%d: Assertion `%s' failed.\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumasift
