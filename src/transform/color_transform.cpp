#include "transform/color_transform.h"

#include "core/diagnostics.h"

namespace lumasift {

namespace {

constexpr LiftingStep step(int32_t replaced, int32_t sign, LiftingTerm c0, LiftingTerm c1, LiftingTerm c2,
                           LiftingTerm c3) {
  LiftingStep s;
  s.replaced = replaced;
  s.sign = sign;
  s.com[0] = c0;
  s.com[1] = c1;
  s.com[2] = c2;
  s.com[3] = c3;
  return s;
}

constexpr LiftingTerm T(int32_t mul, int32_t shift) { return LiftingTerm{mul, shift}; }

struct Entry {
  int32_t number;
  const char* name;
  LiftingStep s1, s2, s3;
  int32_t expansion[3];
  int32_t rdls_expansion[3];
};

constexpr LiftingTerm Z{0, 0};

// clang-format off
constexpr Entry kTable[] = {
    // R, G, B unchanged
    {0, "RGB",
     step(1, +1, Z, Z, Z, Z),
     step(2, +1, Z, Z, Z, Z),
     step(3, +1, Z, Z, Z, Z),
     {0, 0, 0}, {0, 0, 0}},
    // Cv = R - G; Cu = B - G; Y = G + (Cv + Cu) / 4
    {1, "RCT",
     step(1, +1, T(1, 0), Z, T(-1, 0), Z),
     step(3, +1, T(1, 0), Z, T(-1, 0), Z),
     step(2, +1, T(1, 2), T(1, 0), Z, T(1, 0)),
     {1, 0, 1}, {0, 1, 0}},
    // Co = R - B; Cg = G - (B + Co / 2); Y = G - ceil(Cg / 2)
    {2, "YCoCg-R",
     step(1, +1, T(1, 0), Z, Z, T(-1, 0)),
     step(3, -1, T(1, 0), T(-1, 1), T(1, 0), Z),
     step(2, +1, T(1, 0), Z, Z, T(kCeilHalfMarker, 1)),
     {1, 0, 1}, {0, 2, 1}},
    // R unchanged; Db = G - B; Dg = R - G
    {3, "RDgDb",
     step(1, +1, Z, Z, Z, Z),
     step(3, -1, T(1, 0), Z, T(1, 0), Z),
     step(2, -1, T(1, 0), T(1, 0), Z, Z),
     {0, 1, 1}, {0, 0, 0}},
    // Dg = R - G; L = R - Dg / 2; Eb = B - L
    {5, "LDgEb",
     step(2, -1, T(1, 0), T(1, 0), Z, Z),
     step(1, +1, T(1, 0), Z, T(-1, 1), Z),
     step(3, +1, T(1, 0), T(-1, 0), Z, Z),
     {0, 1, 1}, {1, 0, 1}},
};
// clang-format on

}  // namespace

void check_lifting_step(const LiftingStep& s) {
  LS_ASSERT(s.replaced >= 1 && s.replaced <= 3);
  LS_ASSERT(s.com[s.replaced].mul == 0);
  LS_ASSERT(s.sign == 1 || s.sign == -1);
}

void lift_pixel(const LiftingStep& s, int32_t& x1, int32_t& x2, int32_t& x3) {
  check_lifting_step(s);
  const int32_t v = lift_value(s, x1, x2, x3);
  (s.replaced == 1 ? x1 : (s.replaced == 2 ? x2 : x3)) = v;
}

ColorTransform inverse_transform(const ColorTransform& t) {
  ColorTransform inv = t;
  inv.step[1] = t.step[3];
  inv.step[2] = t.step[2];
  inv.step[3] = t.step[1];
  for (int s = 1; s <= 3; ++s) {
    if (inv.step[s].sign == 1) inv.step[s].com[0].mul = -inv.step[s].com[0].mul;
  }
  inv.forward = t.forward == 0 ? 1 : 0;
  return inv;
}

std::optional<ColorTransform> get_color_transform(int32_t number) {
  for (const Entry& e : kTable) {
    if (e.number != number) continue;
    ColorTransform t;
    t.name = e.name;
    t.step[1] = e.s1;
    t.step[2] = e.s2;
    t.step[3] = e.s3;
    t.forward = 1;
    for (int c = 1; c <= 3; ++c) {
      t.expansion[c] = e.expansion[c - 1];
      t.rdls_expansion[c] = e.rdls_expansion[c - 1];
    }
    return t;
  }
  return std::nullopt;
}

}  // namespace lumasift
