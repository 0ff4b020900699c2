// How the library reports errors, and the checks of internal invariants.
// Every error that input can cause is thrown as lumasift::Error carrying its code and
// the tool's message (fail()); only the front ends turn it into a message line
// and an exit status. Conditions only a program fault can
// violate go through LS_ASSERT, which stays active in every build type.
#pragma once

#include <string>

#include "lumasift/error.h"

namespace lumasift {

// Throws Error(code, message).
[[noreturn]] void fail(ErrorCode code, const char* message);
[[noreturn]] void fail(ErrorCode code, const std::string& message);

// Reports "<file>:<line>: Assertion `<expr>' failed." on stderr and aborts.
[[noreturn]] void assertion_failed(const char* expr, const char* file, int line) noexcept;

}  // namespace lumasift

#define LS_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::lumasift::assertion_failed(#expr, __FILE__, __LINE__))
