// Transform steps as numbers (transform_steps.h).
#include "transform/transform_steps.h"

#include "core/diagnostics.h"
#include "transform/transform_bounds.h"

namespace lumasift {

namespace {

constexpr int32_t kTermFields = 3;  // multiplier, shift, kind
// Numbers 0 to 3 hold the replaced component, the sign, the output multiplier and the output
// shift. The terms of components 1 to 3 then start at 4, 7 and 10, so the last index used is 12.
constexpr size_t kFirstTerm = 4;

bool shift_ok(int32_t s) { return s >= 0 && s <= 31; }

}  // namespace

// The checks go from the front of the array and the first failure is the one reported. The output
// multiplier, step[2], is taken here whatever its value.
std::string step_fault(const std::array<int32_t, 13>& step) {
  const int32_t replaced = step[0];
  if (replaced < 1 || replaced > 3) return "replaces component " + std::to_string(replaced) + ": 1 to 3 expected";
  if (step[1] != 1 && step[1] != -1) return "has sign " + std::to_string(step[1]) + ": 1 or -1 expected";
  if (!shift_ok(step[3])) return "has output shift " + std::to_string(step[3]) + ": 0 to 31 expected";
  for (int32_t c = 0; c < 3; ++c) {
    const size_t at = kFirstTerm + static_cast<size_t>(kTermFields * c);
    const int32_t mul = step[at];
    const int32_t shift = step[at + 1];
    const int32_t kind = step[at + 2];
    const std::string term = "term of component " + std::to_string(c + 1);
    if (kind != 0 && kind != 1) return "has a " + term + " of kind " + std::to_string(kind) + ": 0 or 1 expected";
    // A kind-1 term makes no use of a multiplier or shift, so both must be 0. This gives the term
    // one spelling, the one steps_of writes.
    if (kind == 1 && (mul != 0 || shift != 0))
      return "has a " + term + " of kind 1 with multiplier " + std::to_string(mul) + " and shift " +
             std::to_string(shift) + ": 0 and 0 expected";
    if (!shift_ok(shift)) return "has a " + term + " shift of " + std::to_string(shift) + ": 0 to 31 expected";
    // The replaced component enters a step through the sign alone. With replaced 2, the second
    // term must be of kind 0 with multiplier 0, while its shift may be anything from 0 to 31.
    if (c + 1 == replaced && (kind == 1 || mul != 0))
      return "reads component " + std::to_string(replaced) + ", which it replaces";
  }
  return "";
}

void check_transform_steps(const TransformSteps& steps) {
  for (size_t s = 0; s < 3; ++s) {
    const std::string fault = step_fault(steps[s]);
    if (!fault.empty()) fail(ErrorCode::bad_arguments, "step " + std::to_string(s + 1) + " " + fault);
  }
}

TransformSteps steps_of(const ColorTransform& t) noexcept {
  TransformSteps steps{};
  for (size_t s = 0; s < 3; ++s) {
    const LiftingStep& st = t.step[s];
    std::array<int32_t, 13>& n = steps[s];
    n[0] = st.replaced + 1;
    n[1] = st.sign;
    n[2] = st.out.mul;
    n[3] = st.out.shift;
    for (size_t c = 0; c < 3; ++c) {
      const LiftingTerm& term = st.term[c];
      const size_t at = kFirstTerm + kTermFields * c;
      // Whatever multiplier and shift the term holds are dropped for this kind and written as 0,
      // since step_fault refuses other values beside kind 1.
      const bool ceil_half = term.kind == TermKind::minus_ceil_half;
      n[at] = ceil_half ? 0 : term.mul;
      n[at + 1] = ceil_half ? 0 : term.shift;
      n[at + 2] = ceil_half ? 1 : 0;
    }
  }
  return steps;
}

// The check comes first because replaced - 1 later serves as an index from 0 to 2. Component
// numbers are 1-based in the steps and 0-based in the description.
ColorTransform description_of(const TransformSteps& steps) {
  check_transform_steps(steps);
  ColorTransform t;
  t.name = kDescribedName;
  for (size_t s = 0; s < 3; ++s) {
    const std::array<int32_t, 13>& n = steps[s];
    LiftingStep& st = t.step[s];
    st.replaced = n[0] - 1;
    st.sign = n[1];
    st.out = LiftingTerm{n[2], n[3], TermKind::scaled};
    for (size_t c = 0; c < 3; ++c) {
      const size_t at = kFirstTerm + kTermFields * c;
      st.term[c] = n[at + 2] == 1 ? kMinusCeilHalf : LiftingTerm{n[at], n[at + 1], TermKind::scaled};
    }
  }
  return t;
}

// The rdls flag is passed on because it decides whether the extra bits count toward the 16-bit
// limit. Clearing them afterwards for a run without RDLS leaves the expansion bit alone to set a
// component's value offset.
ColorTransform described_run_transform(const TransformSteps& steps, int32_t bit_depth, bool rdls) {
  ColorTransform t = with_derived_bits(description_of(steps), bit_depth, rdls);
  if (!rdls) {
    for (int32_t& bits : t.rdls_expansion) bits = 0;
  }
  return t;
}

}  // namespace lumasift
