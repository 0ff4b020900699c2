// One lifting step along a row, for samples of any width, by the rule of
// lifting_rule.h: the whole-plane passes and the banded transforms lift
// with it. Components whose term reads nothing (or that are read as zeros)
// may be given as nullptr.
#pragma once

#include <cstdint>

#include "transform/color_transform.h"

namespace lumasift {

namespace lifting_detail {

// A step whose first two terms are scaled and whose last term is of kind
// Last: with Mul = UnitMul where every factor is -1, 0 or 1 (plain masks
// and shifts, which vectorise), else with plain multiplies (a fitted
// description). Apart from its caller, so that the row loop keeps its
// factors in registers.
template <TermKind Last, typename Mul, typename T>
[[gnu::noinline]] void lift_scaled_row(const LiftingStep& step, const T* a, const T* b, const T* c, const T* old,
                                       int32_t n, T* out) {
  const Mul sign(step.sign), m0(step.out.mul), m1(a != nullptr ? step.term[0].mul : 0),
      m2(b != nullptr ? step.term[1].mul : 0), m3(c != nullptr ? step.term[2].mul : 0);
  const int32_t s0 = step.out.shift & 31, s1 = step.term[0].shift & 31, s2 = step.term[1].shift & 31,
                s3 = step.term[2].shift & 31;
  // A term that reads nothing reads the old row, times 0 (the caller makes
  // such a last term a scaled one).
  if (a == nullptr) a = old;
  if (b == nullptr) b = old;
  if (c == nullptr) c = old;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t sum = lift_term<TermKind::scaled>(a[j], s1, m1) + lift_term<TermKind::scaled>(b[j], s2, m2) +
                        lift_term<Last>(c[j], s3, m3);
    out[j] = static_cast<T>(lift_output(sign, old[j], sum, s0, m0));
  }
}

// Any other step (a term of another kind before the last), value by value.
template <typename T>
[[gnu::noinline]] void lift_general_row(const LiftingStep& step, const T* const src[3], const T* old, int32_t n,
                                        T* out) {
  for (int32_t j = 0; j < n; ++j) {
    int32_t sum = 0;
    for (int c = 0; c < 3; ++c) {
      if (src[c] != nullptr) sum += step.term[c].of(src[c][j]);
    }
    out[j] = static_cast<T>(lift_output(step.sign, old[j], sum, step.out.shift & 31, step.out.mul));
  }
}

[[nodiscard]] constexpr bool unit_term(const LiftingTerm& t) noexcept {
  return t.kind == TermKind::scaled && UnitMul::fits(t.mul);
}

}  // namespace lifting_detail

// Whether lift_row() takes the masks-and-shifts path for `step`: every
// factor -1, 0 or 1, a term of another kind only as the last.
[[nodiscard]] constexpr bool unit_step(const LiftingStep& step) noexcept {
  using lifting_detail::unit_term;
  return UnitMul::fits(step.sign) && UnitMul::fits(step.out.mul) && unit_term(step.term[0]) &&
         unit_term(step.term[1]) && (step.term[2].kind != TermKind::scaled || unit_term(step.term[2]));
}

// The replaced component's new values along n samples: src[c] is the row
// component c is read through (nullptr: a row of zeros, or a component the
// step does not read), old the replaced component's own row as the step
// reads it; out may be old itself.
template <typename T>
void lift_row(const LiftingStep& step, const T* const src[3], const T* old, int32_t n, T* out) {
  const bool unit = unit_step(step);
  if (!unit && (step.term[0].kind != TermKind::scaled || step.term[1].kind != TermKind::scaled)) {
    lifting_detail::lift_general_row(step, src, old, n, out);
    return;
  }
  // The zeros of any term kind add 0, as a term that reads nothing does.
  with_term_kind(src[2] != nullptr ? step.term[2].kind : TermKind::scaled, [&](auto last) {
    if (unit) {
      lifting_detail::lift_scaled_row<decltype(last)::value, UnitMul>(step, src[0], src[1], src[2], old, n, out);
    } else {
      lifting_detail::lift_scaled_row<decltype(last)::value, int32_t>(step, src[0], src[1], src[2], old, n, out);
    }
  });
}

}  // namespace lumasift
