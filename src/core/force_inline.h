// Small arithmetic rules that code built for different instruction sets
// shares. The search engine's row kernels are compiled once per instruction
// set (see search/engine_kernels.inc); a function defined in a header and
// called from several such files could be emitted out of line in each, and
// the linker would keep any one of the copies, possibly one built with
// instructions the CPU lacks. A function declared LS_FORCE_INLINE is
// inlined at every call, so no copy is left to pick: every rule that a
// kernel calls is declared so.
#pragma once

#include <cstdint>

#define LS_FORCE_INLINE [[gnu::always_inline]] inline

namespace lumasift {

LS_FORCE_INLINE constexpr int32_t min32(int32_t a, int32_t b) noexcept { return a < b ? a : b; }
LS_FORCE_INLINE constexpr int32_t max32(int32_t a, int32_t b) noexcept { return a < b ? b : a; }

}  // namespace lumasift
