#include "diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/run_guard.h"

namespace lumasift {

namespace {
std::atomic<FatalHandler> g_fatal_handler{nullptr};
std::atomic<const char*> g_program_name{"lumasift"};

// Another thread may be blocked writing to stdout (a pipe nobody reads):
// flush only when the stream can be had within a moment.
void flush_stdout() noexcept {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (ftrylockfile(stdout) == 0) {
      std::fflush(stdout);
      funlockfile(stdout);
      return;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}
}  // namespace

void set_program_name(const char* name) noexcept { g_program_name.store(name); }

void report_error(const char* message) noexcept {
  flush_stdout();
  std::fputs("\n", stderr);
  std::fputs(g_program_name.load(), stderr);
  std::fputs(" ERROR: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void set_fatal_handler(FatalHandler handler) noexcept { g_fatal_handler.store(handler); }

void error_exit(const char* message) {
  if (FatalHandler handler = g_fatal_handler.load()) {
    handler(message);
  }
  remove_guarded();
  report_error(message);
  std::exit(-1);
}

void assertion_failed(const char* expr, const char* file, int line) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "lumasift: %s:%d: Assertion `%s' failed.\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumasift
