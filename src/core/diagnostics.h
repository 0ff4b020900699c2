// The one fatal path of the tool and its internal-invariant checks.
// Every error that input can cause ends the process through error_exit();
// conditions only a program fault can violate go through LS_ASSERT, which
// stays active in every build type.
#pragma once

namespace lumasift {

// Removes what the run guards (run_guard.h), flushes stdout, writes
// "\n<program> ERROR: <message>\n" to stderr and ends the process with
// status -1. Never returns.
[[noreturn]] void error_exit(const char* message);

// The name that error lines begin with: "lumasift" unless a front end sets
// its own. `name` must outlive the process's use of it.
void set_program_name(const char* name) noexcept;

// Flushes stdout and writes "\n<program> ERROR: <message>\n" to stderr.
void report_error(const char* message) noexcept;

// Test and fuzzing builds may route the fatal path elsewhere (typically a
// handler that throws FatalError). The handler must not return; if it does,
// the process ends as usual. Pass nullptr to restore the default.
using FatalHandler = void (*)(const char* message);
void set_fatal_handler(FatalHandler handler) noexcept;

// Reports "<file>:<line>: Assertion `<expr>' failed." on stderr and aborts.
[[noreturn]] void assertion_failed(const char* expr, const char* file, int line) noexcept;

}  // namespace lumasift

#define LS_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::lumasift::assertion_failed(#expr, __FILE__, __LINE__))
