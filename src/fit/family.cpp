// The family of lifting transforms (family.h): members as descriptions and
// back, the table's transforms among them, channel orders and the bits of
// the parameters.
#include "fit/family.h"

#include "core/diagnostics.h"

namespace lumasift {

namespace {

// Translates between the small integer description that the search changes field by field and the
// ColorTransform that is priced and reported. member_transform and family_member go opposite ways
// and leave out fields without effect, so a round trip keeps the computation. Table entries come
// in through family_member, reordered relabels their channels, and table_number recognises them
// again by their steps.
constexpr const char* kFitName = "fit";

bool in_range(int32_t v, int32_t lo, int32_t hi) noexcept { return v >= lo && v <= hi; }

bool term_in_range(const FamilyTerm& t, int c) noexcept {
  if (t.ceil_half) return c == 2 && t.mul == 0 && t.shift == 0;
  return in_range(t.mul, -kFamilyMaxMul, kFamilyMaxMul) && in_range(t.shift, 0, kFamilyMaxShift);
}

bool is_permutation(const std::array<int32_t, 3>& p) noexcept {
  bool seen[3] = {false, false, false};
  for (const int32_t c : p) {
    // The range test must come first, as c indexes seen; three entries in 0..2 without a repeat
    // then cover all three components.
    if (!in_range(c, 0, 2) || seen[c]) return false;
    seen[c] = true;
  }
  return true;
}

bool same_steps(const ColorTransform& a, const ColorTransform& b) noexcept {
  for (int s = 0; s < 3; ++s) {
    const LiftingStep& x = a.step[s];
    const LiftingStep& y = b.step[s];
    if (x.replaced != y.replaced || x.sign != y.sign) return false;
    const LiftingTerm* xt[4] = {&x.out, &x.term[0], &x.term[1], &x.term[2]};
    const LiftingTerm* yt[4] = {&y.out, &y.term[0], &y.term[1], &y.term[2]};
    for (int k = 0; k < 4; ++k) {
      if (xt[k]->kind != yt[k]->kind) return false;
      // A minus_ceil_half term uses neither field, so they count for scaled terms alone.
      if (xt[k]->kind == TermKind::scaled && (xt[k]->mul != yt[k]->mul || xt[k]->shift != yt[k]->shift)) return false;
    }
  }
  // The name is not compared, so a transform named "fit" can still match a table entry.
  return a.forward == b.forward;
}

}  // namespace

bool in_family_ranges(const FamilyMember& m) noexcept {
  // Must pass first, because replaced[s] indexes the terms below.
  if (!is_permutation(m.replaced)) return false;
  for (int s = 0; s < 3; ++s) {
    const FamilyStep& st = m.step[s];
    if ((st.sign != 1 && st.sign != -1) || !in_range(st.shift, 0, kFamilyMaxShift)) return false;
    if (st.term[m.replaced[s]].reads()) return false;
    for (int c = 0; c < 3; ++c) {
      if (!term_in_range(st.term[c], c)) return false;
    }
  }
  return true;
}

FamilyMember canonical(const FamilyMember& m) noexcept {
  FamilyMember out = m;
  for (FamilyStep& st : out.step) {
    bool reads = false;
    bool plain = true;  // every term read is a multiple of an unshifted operand
    for (FamilyTerm& t : st.term) {
      if (!t.reads()) {
        t = FamilyTerm{};
        continue;
      }
      reads = true;
      // A ceil_half term has mul 0, which would pass as even below although its value cannot be
      // halved, so it has to clear the flag.
      plain = plain && !t.ceil_half && t.shift == 0;
    }
    if (!reads) {
      st.shift = 0;
      continue;
    }
    // Multipliers 4 and -6 at shift 2 become 2 and -3 at shift 1, where the odd -3 stops the loop.
    // The halved sum is exact, so no rounding changes.
    while (plain && st.shift > 0 && st.term[0].mul % 2 == 0 && st.term[1].mul % 2 == 0 && st.term[2].mul % 2 == 0) {
      for (FamilyTerm& t : st.term) t.mul /= 2;
      --st.shift;
    }
  }
  return out;
}

ColorTransform member_transform(const FamilyMember& m) noexcept {
  ColorTransform t;
  t.name = kFitName;
  for (int s = 0; s < 3; ++s) {
    const FamilyStep& st = m.step[s];
    LiftingStep& out = t.step[s];
    out.replaced = m.replaced[s];
    out.sign = st.sign;
    bool reads = false;
    for (int c = 0; c < 3; ++c) {
      const FamilyTerm& ft = st.term[c];
      if (c == m.replaced[s] || !ft.reads()) continue;
      out.term[c] = ft.ceil_half ? kMinusCeilHalf : LiftingTerm{ft.mul, ft.shift};
      reads = true;
    }
    // The multiplier is 1 wherever a term is read; family_member refuses other values on the way
    // back.
    out.out = reads ? LiftingTerm{1, st.shift} : LiftingTerm{0, 0};
  }
  return t;
}

std::optional<FamilyMember> family_member(const ColorTransform& t) noexcept {
  if (!t.forward) return std::nullopt;
  FamilyMember m;
  for (int s = 0; s < 3; ++s) {
    const LiftingStep& st = t.step[s];
    m.replaced[s] = st.replaced;
    FamilyStep& fs = m.step[s];
    fs.sign = st.sign;
    bool reads = false;
    for (int c = 0; c < 3; ++c) {
      const LiftingTerm& lt = st.term[c];
      if (!lt.reads()) continue;
      reads = true;
      if (lt.kind == TermKind::minus_ceil_half) {
        fs.term[c].ceil_half = true;
      } else {
        fs.term[c] = {lt.mul, lt.shift, false};
      }
    }
    if (reads) {
      if (st.out.kind != TermKind::scaled || st.out.mul != 1) return std::nullopt;
      fs.shift = st.out.shift;
    } else if (!(st.out.mul == 0 && st.out.shift == 0)) {
      return std::nullopt;
    }
  }
  // Ranges are tested once all fields are copied, which also catches a replaced component repeated
  // or outside 0..2.
  if (!in_family_ranges(m)) return std::nullopt;
  return m;
}

FamilyMember table_member(int32_t number) {
  const std::optional<ColorTransform> t = get_color_transform(number);
  LS_ASSERT(t.has_value());
  const std::optional<FamilyMember> m = family_member(*t);
  LS_ASSERT(m.has_value());
  return *m;
}

FamilyMember reordered(const FamilyMember& m, const std::array<int32_t, 3>& order) noexcept {
  FamilyMember r;
  for (int s = 0; s < 3; ++s) {
    r.replaced[s] = order[m.replaced[s]];
    r.step[s].sign = m.step[s].sign;
    r.step[s].shift = m.step[s].shift;
    for (int c = 0; c < 3; ++c) {
      FamilyTerm t = m.step[s].term[c];
      // For x = 5 the term changes from -3 to -2; for x = 4 both forms give -2.
      if (t.ceil_half && order[c] != 2) t = {-1, 1, false};
      r.step[s].term[order[c]] = t;
    }
  }
  return r;
}

int32_t table_number(const ColorTransform& t) {
  for (const int32_t number : {0, 1, 2, 3, 5}) {
    if (same_steps(t, *get_color_transform(number))) return number;
  }
  return -1;
}

int32_t parameter_bits(const ColorTransform& t) {
  // Must precede the family test: table entries are members too and would be charged 63 bits
  // instead of 0. A description outside the family costs 465.
  if (table_number(t) >= 0) return 0;
  return family_member(t) ? kFamilyParameterBits : kDescriptionParameterBits;
}

}  // namespace lumasift
