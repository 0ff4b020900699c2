// The one fatal path of the tool and its internal-invariant checks.
// Every error that input can cause ends the process through error_exit();
// conditions only a program fault can violate go through LS_ASSERT, which
// stays active in every build type.
#pragma once

namespace lumasift {

// Flushes stdout, writes "\nlumasift ERROR: <message>\n" to stderr and ends
// the process with status -1. Never returns.
[[noreturn]] void error_exit(const char* message);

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
