// The family of lifting transforms that a transform is fitted from: any
// order in which the three steps replace the components, each step a sign
// and a sum of small integer multiples of floor-shifted operands, shifted
// right once more:
//   new = sign * old + ((m_a * (x_a >> k_a) + m_b * (x_b >> k_b)) >> s)
// with m in -16..16 and k, s in 0..4; the operand component 3 may instead
// be read as -ceil(x / 2) (YCoCg-R's last step). The five table transforms
// are members; only members whose bounds admit them (transform_bounds.h)
// are ever used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "transform/color_transform.h"

namespace lumasift {

inline constexpr int32_t kFamilyMaxMul = 16;
inline constexpr int32_t kFamilyMaxShift = 4;

struct FamilyTerm {
  int32_t mul = 0;         // -16..16; 0: the operand is not read
  int32_t shift = 0;       // 0..4
  bool ceil_half = false;  // -ceil(x / 2) instead of (x >> shift) * mul: component 3 only

  [[nodiscard]] bool reads() const noexcept { return ceil_half || mul != 0; }
  friend bool operator==(const FamilyTerm&, const FamilyTerm&) = default;
};

struct FamilyStep {
  int32_t sign = 1;    // +1 or -1
  int32_t shift = 0;   // the sum's shift, 0..4
  FamilyTerm term[3];  // by component; the replaced component's is not read
  friend bool operator==(const FamilyStep&, const FamilyStep&) = default;
};

struct FamilyMember {
  std::array<int32_t, 3> replaced = {0, 1, 2};  // the component each step replaces: a permutation
  FamilyStep step[3];
  friend bool operator==(const FamilyMember&, const FamilyMember&) = default;
};

// Whether m's fields lie in the family's ranges (its bounds aside).
[[nodiscard]] bool in_family_ranges(const FamilyMember& m) noexcept;

// The simplest member that computes what m computes: a step's shift
// lowered while every multiplier it applies (all to unshifted operands)
// is even, halving them; a step that reads nothing and a term that reads
// nothing with all fields 0.
[[nodiscard]] FamilyMember canonical(const FamilyMember& m) noexcept;

// The description of m, named "fit", its expansion bits left 0
// (with_derived_bits fills them). A step that reads nothing has the
// output scaling (0, 0), as the table's identity steps.
[[nodiscard]] ColorTransform member_transform(const FamilyMember& m) noexcept;

// The member whose description t is, where t is one.
[[nodiscard]] std::optional<FamilyMember> family_member(const ColorTransform& t) noexcept;

// Table entry `number` (0, 1, 2, 3 or 5) as a member.
[[nodiscard]] FamilyMember table_member(int32_t number);

// The six orders of the channels: order[k] is the input channel that
// plays the part of channel k.
inline constexpr std::array<std::array<int32_t, 3>, 6> kChannelOrders = {
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};

// m with the channels relabelled: the member that treats input channel
// order[k] as m treats channel k. A -ceil(x / 2) term that would move off
// component 3 becomes -(x >> 1), the same but for the rounding of odd x.
[[nodiscard]] FamilyMember reordered(const FamilyMember& m, const std::array<int32_t, 3>& order) noexcept;

// The bits a record or a price charges for a member's parameters: the
// order (3 bits: one of six) and, per step, the sign (1), the shift (3:
// one of five) and each operand's term (8: one of 33 multipliers times 5
// shifts, or -ceil(x / 2)).
inline constexpr int32_t kFamilyParameterBits = 3 + 3 * (1 + 3 + 2 * 8);

// The bits of a description's parameters: 0 for a table entry (its number
// is recorded anyway), kFamilyParameterBits for another member, and for
// any other description the raw fields: per step the replaced component
// (2), the sign (1) and four terms of a kind (1), a multiplier (32) and a
// shift (5).
inline constexpr int32_t kDescriptionParameterBits = 3 * (2 + 1 + 4 * (1 + 32 + 5));
[[nodiscard]] int32_t parameter_bits(const ColorTransform& t);

// The table number of description t (its steps equal to the entry's), or -1.
[[nodiscard]] int32_t table_number(const ColorTransform& t);

}  // namespace lumasift
