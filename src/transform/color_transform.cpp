// The transform table (color_transform.h): the five transforms as lifting
// steps, their inverses, and the checks of a step.
#include "transform/color_transform.h"

#include "core/diagnostics.h"

namespace lumasift {

namespace {

// A step as the table writes it: the component it replaces, its sign, its
// output scaling and its terms of components 0, 1 and 2.
constexpr LiftingStep step(int32_t replaced, int32_t sign, LiftingTerm out, LiftingTerm c0, LiftingTerm c1,
                           LiftingTerm c2) {
  LiftingStep s;
  s.replaced = replaced;
  s.sign = sign;
  s.out = out;
  s.term[0] = c0;
  s.term[1] = c1;
  s.term[2] = c2;
  return s;
}

constexpr LiftingTerm T(int32_t mul, int32_t shift) { return LiftingTerm{mul, shift}; }

struct Entry {
  int32_t number;
  const char* name;
  LiftingStep steps[3];
  int32_t expansion[3];
  int32_t rdls_expansion[3];
};

constexpr LiftingTerm Z{0, 0};

// clang-format off
constexpr Entry kTable[] = {
    // R, G, B unchanged
    {0, "RGB",
     {step(0, +1, Z, Z, Z, Z),
      step(1, +1, Z, Z, Z, Z),
      step(2, +1, Z, Z, Z, Z)},
     {0, 0, 0}, {0, 0, 0}},
    // Cv = R - G; Cu = B - G; Y = G + (Cv + Cu) / 4
    {1, "RCT",
     {step(0, +1, T(1, 0), Z, T(-1, 0), Z),
      step(2, +1, T(1, 0), Z, T(-1, 0), Z),
      step(1, +1, T(1, 2), T(1, 0), Z, T(1, 0))},
     {1, 0, 1}, {0, 1, 0}},
    // Co = R - B; Cg = G - (B + Co / 2); Y = G - ceil(Cg / 2)
    {2, "YCoCg-R",
     {step(0, +1, T(1, 0), Z, Z, T(-1, 0)),
      step(2, -1, T(1, 0), T(-1, 1), T(1, 0), Z),
      step(1, +1, T(1, 0), Z, Z, kMinusCeilHalf)},
     {1, 0, 1}, {0, 2, 1}},
    // R unchanged; Db = G - B; Dg = R - G
    {3, "RDgDb",
     {step(0, +1, Z, Z, Z, Z),
      step(2, -1, T(1, 0), Z, T(1, 0), Z),
      step(1, -1, T(1, 0), T(1, 0), Z, Z)},
     {0, 1, 1}, {0, 0, 0}},
    // Dg = R - G; L = R - Dg / 2; Eb = B - L
    {5, "LDgEb",
     {step(1, -1, T(1, 0), T(1, 0), Z, Z),
      step(0, +1, T(1, 0), Z, T(-1, 1), Z),
      step(2, +1, T(1, 0), T(-1, 0), Z, Z)},
     {0, 1, 1}, {1, 0, 1}},
};
// clang-format on

}  // namespace

static_assert([] {
  for (const Entry& e : kTable) {
    for (const LiftingStep& s : e.steps) {
      if (!valid_step(s)) return false;
    }
  }
  return true;
}());

void check_lifting_step(const LiftingStep& s) { LS_ASSERT(valid_step(s)); }

ColorTransform inverse_transform(const ColorTransform& t) {
  ColorTransform inv = t;
  for (int s = 0; s < 3; ++s) {
    inv.step[s] = t.step[2 - s];
    if (inv.step[s].sign == 1) inv.step[s].out.mul = -inv.step[s].out.mul;
  }
  inv.forward = !t.forward;
  return inv;
}

std::optional<ColorTransform> get_color_transform(int32_t number) {
  for (const Entry& e : kTable) {
    if (e.number != number) continue;
    ColorTransform t;
    t.name = e.name;
    for (int k = 0; k < 3; ++k) {
      t.step[k] = e.steps[k];
      t.expansion[k] = e.expansion[k];
      t.rdls_expansion[k] = e.rdls_expansion[k];
    }
    return t;
  }
  return std::nullopt;
}

ColorTransform run_transform(int32_t number, bool rdls) {
  const std::optional<ColorTransform> entry = get_color_transform(number);
  LS_ASSERT(entry.has_value());
  ColorTransform t = *entry;
  if (!rdls) {
    for (int32_t& bits : t.rdls_expansion) bits = 0;
  }
  return t;
}

}  // namespace lumasift
