// Reversible colour transforms as data: three integer lifting steps, each
// replacing one component by a signed, shifted and scaled combination of the
// other two, and one generic formula that applies any step to a pixel.
#pragma once

#include <cstdint>
#include <optional>

#include "lumasift/pnm.h"
#include "transform/lifting_rule.h"

namespace lumasift {

// An operand's term: (x >> shift) * mul, or another kind of lifting_rule.h.
struct LiftingTerm {
  int32_t mul = 0;
  int32_t shift = 0;
  TermKind kind = TermKind::scaled;

  // Whether the term reads its operand: a scaled term with mul 0 does not.
  [[nodiscard]] constexpr bool reads() const noexcept { return kind != TermKind::scaled || mul != 0; }
  // The term of operand value x.
  [[nodiscard]] LS_FORCE_INLINE constexpr int32_t of(int32_t x) const noexcept {
    return lift_term(kind, x, shift & 31, mul);
  }
};

// The term -ceil(x / 2).
inline constexpr LiftingTerm kMinusCeilHalf{0, 0, TermKind::minus_ceil_half};

// Components and steps are numbered from 0: the transform's output
// component 0 is the first written ("component: 1" in the progress lines).
struct LiftingStep {
  int32_t replaced = 0;  // component 0..2 that the step overwrites
  int32_t sign = 0;      // +1 or -1, applied to the old value of `replaced`
  LiftingTerm out;       // the output scaling of the step
  LiftingTerm term[3];   // one per component; a component whose term does not read it is not read

  // Component c (0..2) is read by the step.
  [[nodiscard]] constexpr bool operand(int c) const noexcept { return term[c].reads(); }
};

struct ColorTransform {
  const char* name = "";
  LiftingStep step[3];  // applied in this order
  bool forward = true;  // steps then expansion offsets; false: offsets removed, then steps
  int32_t expansion[3] = {0, 0, 0};
  int32_t rdls_expansion[3] = {0, 0, 0};
};

// New value of component `replaced` of the pixel (x0, x1, x2), by the
// rule of lifting_rule.h. Unchecked: callers check the step's invariants
// once per pass.
[[nodiscard]] inline int32_t lift_value(const LiftingStep& s, int32_t x0, int32_t x1, int32_t x2) noexcept {
  const int32_t sum = s.term[0].of(x0) + s.term[1].of(x1) + s.term[2].of(x2);
  const int32_t old = s.replaced == 0 ? x0 : (s.replaced == 1 ? x1 : x2);
  return lift_output(s.sign, old, sum, s.out.shift & 31, s.out.mul);
}

// The invariants of a step: it replaces one of the three components, never
// reads what it writes, scales its output by a multiplier and a shift, and
// its sign is +1 or -1.
[[nodiscard]] constexpr bool valid_step(const LiftingStep& s) noexcept {
  return s.replaced >= 0 && s.replaced <= 2 && !s.term[s.replaced].reads() && s.out.kind == TermKind::scaled &&
         (s.sign == 1 || s.sign == -1);
}

// Asserts valid_step(s).
void check_lifting_step(const LiftingStep& s);

// The description that undoes t exactly: steps in reverse order, a +1 step
// with its output scaling negated, a -1 step (its own inverse) unchanged.
[[nodiscard]] ColorTransform inverse_transform(const ColorTransform& t);

// Table entry 0 "RGB", 1 "RCT", 2 "YCoCg-R", 3 "RDgDb" or 5 "LDgEb".
[[nodiscard]] std::optional<ColorTransform> get_color_transform(int32_t number);

// Table entry `number` (one the table has) as a run uses it: a run without
// RDLS takes no RDLS expansion bits.
[[nodiscard]] ColorTransform run_transform(int32_t number, bool rdls);

// The most bits per input sample for which every component of t fits a
// PNM sample (before any extra bits).
[[nodiscard]] constexpr int32_t widest_input_depth(const ColorTransform& t) noexcept {
  int32_t widest = kMaxSampleBits;
  for (const int32_t expansion : t.expansion) widest = min32(widest, kMaxSampleBits - expansion);
  return widest;
}

}  // namespace lumasift
