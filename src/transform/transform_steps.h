// A transform description as the numbers a plan and a record carry
// (TransformSteps of lumasift/plan.h), and back: each step checked as it is
// read, the bits derived for the run's input depth.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lumasift/plan.h"
#include "transform/color_transform.h"

namespace lumasift {

// The name a described transform goes by in messages and printed lines.
inline constexpr const char* kDescribedName = "fit";

// Why one step's 13 numbers are not a step ("replaces component 4: 1 to 3
// expected"), or "" for a well-formed one: the replaced component 1 to 3,
// the sign 1 or -1, shifts 0 to 31, kinds 0 or 1 (a kind-1 term with
// multiplier and shift 0), no term on the replaced component.
[[nodiscard]] std::string step_fault(const std::array<int32_t, 13>& step);

// Fails (bad_arguments) with "step N <fault>" for the first step at fault.
void check_transform_steps(const TransformSteps& steps);

// The numbers of t's steps.
[[nodiscard]] TransformSteps steps_of(const ColorTransform& t) noexcept;

// The forward description of well-formed steps (check_transform_steps),
// named kDescribedName, its bits not derived.
[[nodiscard]] ColorTransform description_of(const TransformSteps& steps);

// The description as a run on input of `bit_depth` bits uses it: its bits
// derived (with_derived_bits: fails with the reason where the steps do not
// suit that depth) and, without RDLS, no RDLS expansion bits.
[[nodiscard]] ColorTransform described_run_transform(const TransformSteps& steps, int32_t bit_depth, bool rdls);

}  // namespace lumasift
