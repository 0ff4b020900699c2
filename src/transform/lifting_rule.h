// The arithmetic of one lifting step, written once: the pixel formula of
// the transform table (lift_value), the whole-plane passes and the search
// engine's row passes and kernels all compute with these functions.
//   new value = sign * old + ((term_1 + term_2 + term_3) >> s0) * m0
//   term_c    = (x_c >> s_c) * m_c            (TermKind::scaled)
//             = -ceil(x_c / 2)                 (TermKind::minus_ceil_half)
// Multipliers come as plain integers or, for the factors -1, 0 and 1 of
// every table transform, as UnitMul masks, which lift a row without a
// multiply and give the same values.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/force_inline.h"

namespace lumasift {

// x * m for m in {-1, 0, 1}: ((x & keep) ^ neg) - neg.
struct UnitMul {
  int32_t keep = 0;  // 0 when m is 0
  int32_t neg = 0;   // -1 when m is -1
  LS_FORCE_INLINE static constexpr bool fits(int32_t m) { return m >= -1 && m <= 1; }
  LS_FORCE_INLINE constexpr explicit UnitMul(int32_t m = 0) : keep(m == 0 ? 0 : -1), neg(m < 0 ? -1 : 0) {}
  LS_FORCE_INLINE constexpr int32_t operator()(int32_t x) const { return ((x & keep) ^ neg) - neg; }
};

LS_FORCE_INLINE constexpr int32_t scale(int32_t x, int32_t m) noexcept { return x * m; }
LS_FORCE_INLINE constexpr int32_t scale(int32_t x, UnitMul m) noexcept { return m(x); }

// What an operand's term computes from its value x. minus_ceil_half serves
// YCoCg-R's last step, whose -ceil(Cg / 2) no multiplier and shift give.
enum class TermKind : uint8_t {
  scaled,           // (x >> shift) * mul
  minus_ceil_half,  // -ceil(x / 2); shift and mul unused
};

// One operand's term, its kind known where the code is compiled. The shift
// is already in 0..31.
template <TermKind K, typename Mul>
LS_FORCE_INLINE constexpr int32_t lift_term(int32_t x, int32_t shift, Mul mul) noexcept {
  if constexpr (K == TermKind::minus_ceil_half) {
    return -((x + 1) >> 1);
  } else {
    return scale(x >> shift, mul);
  }
}

// The same with the kind known only at run time.
template <typename Mul>
LS_FORCE_INLINE constexpr int32_t lift_term(TermKind kind, int32_t x, int32_t shift, Mul mul) noexcept {
  return kind == TermKind::minus_ceil_half ? lift_term<TermKind::minus_ceil_half>(x, shift, mul)
                                           : lift_term<TermKind::scaled>(x, shift, mul);
}

// Calls fn(std::integral_constant<TermKind, kind>{}): a loop over many
// values picks its term's kind once, outside the loop.
template <typename Fn>
LS_FORCE_INLINE constexpr decltype(auto) with_term_kind(TermKind kind, Fn&& fn) {
  if (kind == TermKind::minus_ceil_half) {
    return fn(std::integral_constant<TermKind, TermKind::minus_ceil_half>{});
  }
  return fn(std::integral_constant<TermKind, TermKind::scaled>{});
}

// The replaced component's new value from its old value and the sum of the
// terms: sign * old + (sum >> shift) * mul. The shift is already in 0..31.
template <typename Mul>
LS_FORCE_INLINE constexpr int32_t lift_output(Mul sign, int32_t old, int32_t sum, int32_t shift, Mul mul) noexcept {
  return scale(old, sign) + scale(sum >> shift, mul);
}

}  // namespace lumasift
