#include "core/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lumasift {

namespace {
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

void fail(const char* message) { throw Error(message); }

void fail(const std::string& message) { throw Error(message); }

void assertion_failed(const char* expr, const char* file, int line) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "lumasift: %s:%d: Assertion `%s' failed.\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumasift
