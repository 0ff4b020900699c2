// Reversible colour transforms as data: three integer lifting steps, each
// replacing one component by a signed, shifted and scaled combination of the
// other two, and one generic formula that applies any step to a pixel.
#pragma once

#include <cstdint>
#include <optional>

#include "transform/lifting_rule.h"

namespace lumasift {

// A term (x >> shift) * mul; in com[0] the output scaling of the step.
struct LiftingTerm {
  int32_t mul = 0;
  int32_t shift = 0;
};

// com[3].mul may hold this marker instead of a multiplier: the term is then
// -ceil(x3 / 2), which YCoCg-R's last step needs.
inline constexpr int32_t kCeilHalfMarker = -9999;

struct LiftingStep {
  int32_t replaced = 0;  // component 1..3 that the step overwrites
  int32_t sign = 0;      // +1 or -1, applied to the old value of `replaced`
  LiftingTerm com[4];

  // Component c (1..3) is read by the step.
  [[nodiscard]] constexpr bool operand(int c) const noexcept { return com[c].mul != 0; }
};

struct ColorTransform {
  const char* name = "";
  LiftingStep step[4];   // step[1..3] applied in this order; step[0] unused
  int32_t forward = 0;   // 1: steps then expansion offsets; 0: offsets removed, then steps
  int32_t expansion[4] = {0, 0, 0, 0};
  int32_t rdls_expansion[4] = {0, 0, 0, 0};
};

// New value of component `replaced` of the pixel (x1, x2, x3), by the
// rule of lifting_rule.h; term 3 is -ceil(x3 / 2) for the marker.
// Unchecked: callers check the step's invariants once per pass.
[[nodiscard]] inline int32_t lift_value(const LiftingStep& s, int32_t x1, int32_t x2, int32_t x3) noexcept {
  int32_t sum = lift_term(x1, s.com[1].shift & 31, s.com[1].mul) + lift_term(x2, s.com[2].shift & 31, s.com[2].mul);
  sum += s.com[3].mul == kCeilHalfMarker ? ceil_half_term(x3) : lift_term(x3, s.com[3].shift & 31, s.com[3].mul);
  const int32_t old = s.replaced == 1 ? x1 : (s.replaced == 2 ? x2 : x3);
  return lift_output(s.sign, old, sum, s.com[0].shift & 31, s.com[0].mul);
}

// Asserts the invariants of a step: it never reads what it writes, and its
// sign is +1 or -1.
void check_lifting_step(const LiftingStep& s);

// Applies one step to one pixel (checked).
void lift_pixel(const LiftingStep& s, int32_t& x1, int32_t& x2, int32_t& x3);

// The description that undoes t exactly: steps in reverse order, a +1 step
// with its output scaling negated, a -1 step (its own inverse) unchanged.
[[nodiscard]] ColorTransform inverse_transform(const ColorTransform& t);

// Table entry 0 "RGB", 1 "RCT", 2 "YCoCg-R", 3 "RDgDb" or 5 "LDgEb".
[[nodiscard]] std::optional<ColorTransform> get_color_transform(int32_t number);

}  // namespace lumasift
