// What a transform description asks of the sample format, derived from its
// steps alone for one input depth: the range of every output component,
// hence its expansion bit, and the range it may reach under RDLS, hence its
// RDLS extra bits. Without RDLS each component is followed as an affine
// function of R, G and B plus a bounded rounding error from the floor
// shifts (so that RCT's Y = G + (R + B - 2G) / 4 stays within 0 to
// 2^depth - 1, which intervals alone over-count); under RDLS every filtered
// operand is taken as any value of its own range, independently of the rest.
// A description is admitted where every output lies in a range the written
// components' offsets serve, its RDLS extra bits are at most 2 and every
// component fits 16 bits. The derivation is a few hundred integer
// operations: cheap enough to decide each member a search tries.
#pragma once

#include <cstdint>
#include <string>

#include "transform/color_transform.h"

namespace lumasift {

// Why a description is refused.
enum class BoundsFault : uint8_t {
  none,
  bad_depth,       // the input depth is not 1 to 16
  not_forward,     // an inverse description
  bad_replaced,    // a step replaces no component 1 to 3
  bad_sign,        // a step's sign is not +1 or -1
  reads_replaced,  // a step reads the component it replaces
  bad_output,      // a step's output scaling is not a multiplier and a shift
  bad_shift,       // a shift outside 0 to 31
  overflow,        // a step may compute a value beyond 32 bits
  out_of_range,    // an output outside 0 to 2^depth - 1 and -(2^depth - 1) to 2^depth - 1
  rdls_too_wide,   // an output needs more than 2 extra bits under RDLS
  too_wide,        // an output needs more than 16 bits per sample
};

inline constexpr int32_t kMaxRdlsExpansion = 2;

// The derivation for one description and depth. The bits and ranges are
// filled in as far as the derivation got: all of them where the fault is
// none or too_wide.
struct TransformBounds {
  BoundsFault fault = BoundsFault::none;
  int32_t step = -1;       // the step (0..2) at fault, where the fault is in one
  int32_t component = -1;  // the component (0..2) at fault, where the fault is in one
  int32_t expansion[3] = {0, 0, 0};
  int32_t rdls_expansion[3] = {0, 0, 0};
  int64_t low[3] = {0, 0, 0};  // each output's range without RDLS, before the expansion offset
  int64_t high[3] = {0, 0, 0};
  int64_t rdls_low[3] = {0, 0, 0};  // and under RDLS
  int64_t rdls_high[3] = {0, 0, 0};
  int32_t shift = 0;  // the shift of a bad_shift fault
  int32_t bits = 0;   // the bits per sample of a too_wide fault

  [[nodiscard]] bool ok() const noexcept { return fault == BoundsFault::none; }
};

// Derives the bounds of forward description t (its own expansion bits are
// not read) on input of `bit_depth` bits. With `rdls` the RDLS extra bits
// count toward the 16 bits of a component, as a run with RDLS may need them;
// without, only the expansion bit does.
[[nodiscard]] TransformBounds derive_bounds(const ColorTransform& t, int32_t bit_depth, bool rdls = true) noexcept;

// Why the derivation refused t, as a message naming the step or component
// (numbered from 1) and what is allowed; "" for an admitted one.
[[nodiscard]] std::string bounds_message(const TransformBounds& bounds, int32_t bit_depth);

// t with its expansion and rdls_expansion derived. Fails (ErrorCode
// bad_arguments, or too_wide for the 16-bit limit) with bounds_message
// where the derivation refuses it.
[[nodiscard]] ColorTransform with_derived_bits(ColorTransform t, int32_t bit_depth, bool rdls = true);

}  // namespace lumasift
