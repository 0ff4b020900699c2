// What the fast engine knows of a transform before it computes anything:
// how the three lifting steps feed each other, the keys that name a step's
// output and a filtered operand plane, and which filter assignments it
// models at all. Everything else (other transforms, filters that are not a
// copy, zeros or a 3 x 3 smoothing with a row kernel, filters at a replaced
// component) is left to the reference engine.
#pragma once

#include <compare>
#include <cstdint>

#include "lumasift/filters.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift::engine {

// A step output is named by its step s (bits 40 and up hold s + 1) and the
// filters at the positions that feed it, 3 bits per position p = 3 s + c;
// an input component by its number c alone.
using Key = uint64_t;

inline constexpr int kKeyFilterBits = 3;

[[nodiscard]] Key step_key(int s, uint32_t deps, const FilterAssignment& fa);
[[nodiscard]] constexpr Key input_key(int c) noexcept { return Key(c); }
[[nodiscard]] constexpr bool is_input_key(Key k) noexcept { return (k >> 40) == 0; }
// The step whose output k names (not an input's key).
[[nodiscard]] int key_step(Key k);
// The assignment a step key stands for: its filters, zeros elsewhere.
[[nodiscard]] FilterAssignment key_assignment(Key k);

// A filtered operand plane: a state (input or step output) read through a
// filter, laid out for the step that reads it.
struct FKey {
  Key state = 0;
  int filter = 0;
  int step = 0;
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads the defaulted comparison.
  friend auto operator<=>(const FKey&, const FKey&) = default;
};

// How a transform's steps feed each other. ok: every step replaces a
// different component, reads at most two others, with the ceiling marker on
// component 3 only, and the expansions are 0 or 1.
struct Structure {
  bool ok = true;
  int r[3] = {0, 0, 0};          // component replaced by step s
  uint32_t deps[3] = {0, 0, 0};  // positions whose filters feed step s
  int before[3][3] = {};         // step that produced component c before step s (-1: the input)
  int operands[3][2] = {};       // components step s reads
  int nops[3] = {0, 0, 0};

  explicit Structure(const ColorTransform& t);

  [[nodiscard]] Key output_key(int s, const FilterAssignment& fa) const { return step_key(s, deps[s], fa); }
  // The state step s reads for component c.
  [[nodiscard]] Key state_id(int s, int c, const FilterAssignment& fa) const {
    const int b = before[s][c];
    return b >= 0 ? output_key(b, fa) : input_key(c);
  }
  // The filtered planes step s reads, one per operand.
  void operand_keys(int s, const FilterAssignment& fa, FKey* out) const;
  // The step that replaces component c.
  [[nodiscard]] int step_of(int c) const;
  [[nodiscard]] bool reads(int s, int c) const {
    return nops[s] > 0 && (operands[s][0] == c || (nops[s] > 1 && operands[s][1] == c));
  }
  // The component whose values a state holds.
  [[nodiscard]] int component_of(Key state) const {
    return is_input_key(state) ? static_cast<int>(state) : r[key_step(state)];
  }
};

// Whether the engine computes what a filter row does: a copy, zeros, or a
// 3 x 3 smoothing whose centre weight has row kernels.
[[nodiscard]] bool models_filter(const DenoiseParams& p);

// Whether the engine computes trials of fa: a modelled structure, every
// filter number a row of the table that the engine models and that a key
// holds, and no filter at a replaced component.
[[nodiscard]] bool models(const Structure& st, const FilterAssignment& fa);

}  // namespace lumasift::engine
