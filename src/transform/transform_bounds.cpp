// The bounds of a transform description (transform_bounds.h): affine range
// analysis of its outputs without RDLS, interval analysis under RDLS, and
// the rules that admit it.
#include "transform/transform_bounds.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/diagnostics.h"

namespace lumasift {

namespace {

// The affine forms' numbers are fixed-point with 30 fractional bits: exact
// for every shift up to 30 of a coefficient, and sound beyond (what a
// shift drops goes into the rounding error).
constexpr int kFraction = 30;
constexpr int64_t kOne = int64_t{1} << kFraction;
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// 64-bit arithmetic that notes an overflow instead of wrapping; values
// that large are far beyond 32-bit samples, so the derivation then stops
// with BoundsFault::overflow.
struct Checked {
  bool overflow = false;
  int64_t add(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflow = true;
    return r;
  }
  int64_t mul(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) overflow = true;
    return r;
  }
};

int64_t floor_shift_value(int64_t v, int s) noexcept { return v >> s; }
int64_t ceil_shift_value(int64_t v, int s) noexcept { return (v >> s) + ((v & ((int64_t{1} << s) - 1)) != 0 ? 1 : 0); }

// A component as c[0] R + c[1] G + c[2] B + e with e in [lo, hi] (the
// constants and the rounding of the floor shifts), all in units of 2^-30.
struct Form {
  int64_t c[3] = {0, 0, 0};
  int64_t lo = 0;
  int64_t hi = 0;
};

struct Span {
  int64_t lo = 0;
  int64_t hi = 0;
};

class Analysis {
 public:
  explicit Analysis(int64_t max) : max_(max) {}

  // The integer range of a form's values over R, G, B in 0..max.
  Span range(const Form& f) noexcept {
    int64_t lo = f.lo;
    int64_t hi = f.hi;
    for (const int64_t c : f.c) {
      if (c < 0) {
        lo = ck_.add(lo, ck_.mul(c, max_));
      } else {
        hi = ck_.add(hi, ck_.mul(c, max_));
      }
    }
    return {ceil_shift_value(lo, kFraction), floor_shift_value(hi, kFraction)};
  }

  // Notes an overflow where f may leave 32-bit values; the integer range.
  Span check32(const Form& f) noexcept {
    const Span r = range(f);
    if (r.lo < kInt32Min || r.hi > kInt32Max) ck_.overflow = true;
    return r;
  }
  void check32(const Span& s) noexcept {
    if (s.lo < kInt32Min || s.hi > kInt32Max) ck_.overflow = true;
  }

  // floor(x / 2^s) of an integer-valued x = f: f / 2^s less a rounding in
  // [0, (2^s - 1) / 2^s].
  Form floor_shift(const Form& f, int s) noexcept {
    if (s == 0) return f;
    // Where every coefficient is a whole multiple of 2^s, x - e is one too
    // and only the integer rest e is rounded: floor(x / 2^s) lies in
    // (sum) / 2^s + [floor(min e / 2^s), floor(max e / 2^s)], exactly
    // where e is a constant (as in (-16 B) >> 4).
    const int64_t step = int64_t{1} << (s + kFraction);  // s is at most 31
    if (f.c[0] % step == 0 && f.c[1] % step == 0 && f.c[2] % step == 0) {
      Form g;
      for (int k = 0; k < 3; ++k) g.c[k] = f.c[k] >> s;
      g.lo = ck_.mul(floor_shift_value(ceil_shift_value(f.lo, kFraction), s), kOne);
      g.hi = ck_.mul(floor_shift_value(floor_shift_value(f.hi, kFraction), s), kOne);
      return g;
    }
    Form g;
    g.lo = floor_shift_value(f.lo, s);
    g.hi = ceil_shift_value(f.hi, s);
    for (int k = 0; k < 3; ++k) {
      g.c[k] = floor_shift_value(f.c[k], s);
      // What the fixed point drops is below one unit per unit of x_k.
      if ((f.c[k] & ((int64_t{1} << s) - 1)) != 0) g.hi = ck_.add(g.hi, max_);
    }
    g.lo = ck_.add(g.lo, -(kOne - (kOne >> std::min(s, kFraction + 1))));
    return g;
  }

  Form scale(const Form& f, int64_t m) noexcept {
    Form g;
    for (int k = 0; k < 3; ++k) g.c[k] = ck_.mul(f.c[k], m);
    g.lo = ck_.mul(f.lo, m);
    g.hi = ck_.mul(f.hi, m);
    if (m < 0) std::swap(g.lo, g.hi);
    return g;
  }

  Form add(const Form& a, const Form& b) noexcept {
    Form g;
    for (int k = 0; k < 3; ++k) g.c[k] = ck_.add(a.c[k], b.c[k]);
    g.lo = ck_.add(a.lo, b.lo);
    g.hi = ck_.add(a.hi, b.hi);
    return g;
  }

  Form plus_one(Form f) noexcept {
    f.lo = ck_.add(f.lo, kOne);
    f.hi = ck_.add(f.hi, kOne);
    return f;
  }

  Span scale(const Span& a, int64_t m) noexcept {
    Span r{ck_.mul(a.lo, m), ck_.mul(a.hi, m)};
    if (m < 0) std::swap(r.lo, r.hi);
    return r;
  }
  Span add(const Span& a, const Span& b) noexcept { return {ck_.add(a.lo, b.lo), ck_.add(a.hi, b.hi)}; }

  // One operand's term, of its form and of its span under RDLS.
  void term(const LiftingTerm& t, const Form& x, const Span& xs, Form& out, Span& outs) noexcept {
    if (t.kind == TermKind::minus_ceil_half) {  // -((x + 1) >> 1)
      const Form x1 = plus_one(x);
      check32(x1);
      const Span xs1{ck_.add(xs.lo, 1), ck_.add(xs.hi, 1)};
      check32(xs1);
      out = scale(floor_shift(x1, 1), -1);
      outs = scale(Span{xs1.lo >> 1, xs1.hi >> 1}, -1);
    } else {
      out = scale(floor_shift(x, t.shift), t.mul);
      outs = scale(Span{xs.lo >> t.shift, xs.hi >> t.shift}, t.mul);
    }
    check32(out);
    check32(outs);
  }

  // The replaced component's new form and span: sign * old + (sum >> s0) * m0.
  void step(const LiftingStep& s, Form forms[3], Span spans[3]) noexcept {
    Form sum;
    Span sums{0, 0};
    for (int c = 0; c < 3; ++c) {
      if (!s.term[c].reads()) continue;
      Form f;
      Span fs;
      // Under RDLS the operand is read through a filter: any value of its
      // range, or 0 (the filter of zeros).
      const Span filtered{std::min<int64_t>(spans[c].lo, 0), std::max<int64_t>(spans[c].hi, 0)};
      term(s.term[c], forms[c], filtered, f, fs);
      sum = add(sum, f);
      sums = add(sums, fs);
      check32(sum);
      check32(sums);
    }
    const Form scaled = scale(floor_shift(sum, s.out.shift), s.out.mul);
    const Span scaleds = scale(Span{sums.lo >> s.out.shift, sums.hi >> s.out.shift}, s.out.mul);
    const Form old = scale(forms[s.replaced], s.sign);
    const Span olds = scale(spans[s.replaced], s.sign);
    check32(scaled);
    check32(scaleds);
    check32(old);
    check32(olds);
    forms[s.replaced] = add(old, scaled);
    spans[s.replaced] = add(olds, scaleds);
    check32(forms[s.replaced]);
    check32(spans[s.replaced]);
  }

  [[nodiscard]] bool overflow() const noexcept { return ck_.overflow; }

 private:
  int64_t max_;
  Checked ck_;
};

bool valid_shift(int32_t shift) noexcept { return shift >= 0 && shift <= 31; }

// The first structural fault of t, with its step.
BoundsFault structure_fault(const ColorTransform& t, TransformBounds& b) noexcept {
  if (!t.forward) return BoundsFault::not_forward;
  for (int s = 0; s < 3; ++s) {
    const LiftingStep& st = t.step[s];
    b.step = s;
    if (st.replaced < 0 || st.replaced > 2) return BoundsFault::bad_replaced;
    if (st.sign != 1 && st.sign != -1) return BoundsFault::bad_sign;
    if (st.term[st.replaced].reads()) return BoundsFault::reads_replaced;
    if (st.out.kind != TermKind::scaled) return BoundsFault::bad_output;
    const LiftingTerm* terms[4] = {&st.out, &st.term[0], &st.term[1], &st.term[2]};
    for (const LiftingTerm* term : terms) {
      if (term->kind == TermKind::scaled && !valid_shift(term->shift)) {
        b.shift = term->shift;
        return BoundsFault::bad_shift;
      }
    }
  }
  b.step = -1;
  return BoundsFault::none;
}

// The fewest extra bits under which write_component's offsets serve the
// values lo..hi of a component of nominal depth `bits` (offset included);
// kMaxRdlsExpansion + 1 where none up to it does.
int32_t extra_bits_for(int64_t lo, int64_t hi, int32_t bits) noexcept {
  const int64_t half = int64_t{1} << (bits - 1);
  for (int32_t k = 0; k <= kMaxRdlsExpansion; ++k) {
    const int64_t offset = half * ((int64_t{1} << k) - 1);
    if (lo >= -offset && hi <= (int64_t{1} << bits) - 1 + offset) return k;
  }
  return kMaxRdlsExpansion + 1;
}

// The bounds at `bit_depth` alone, the 16-bit limit aside.
TransformBounds derive_at(const ColorTransform& t, int32_t bit_depth) noexcept {
  TransformBounds b;
  b.fault = structure_fault(t, b);
  if (!b.ok()) return b;
  const int64_t max = (int64_t{1} << bit_depth) - 1;
  Analysis a(max);
  Form forms[3];
  Span spans[3];
  for (int c = 0; c < 3; ++c) {
    forms[c].c[c] = kOne;
    spans[c] = {0, max};
  }
  for (int s = 0; s < 3; ++s) {
    a.step(t.step[s], forms, spans);
    if (a.overflow()) {
      b.fault = BoundsFault::overflow;
      b.step = s;
      return b;
    }
  }
  for (int c = 0; c < 3; ++c) {
    const Span r = a.range(forms[c]);
    b.low[c] = r.lo;
    b.high[c] = r.hi;
    b.rdls_low[c] = spans[c].lo;
    b.rdls_high[c] = spans[c].hi;
    if (r.lo >= 0 && r.hi <= max) {
      b.expansion[c] = 0;
    } else if (r.lo >= -max && r.hi <= max) {
      b.expansion[c] = 1;
    } else {
      b.fault = BoundsFault::out_of_range;
      b.component = c;
      return b;
    }
  }
  // The RDLS extra bits once every output is known to be in range.
  for (int c = 0; c < 3; ++c) {
    const int64_t offset = b.expansion[c] * (max + 1);
    b.rdls_expansion[c] = extra_bits_for(spans[c].lo + offset, spans[c].hi + offset, bit_depth + b.expansion[c]);
    if (b.rdls_expansion[c] > kMaxRdlsExpansion) {
      b.fault = BoundsFault::rdls_too_wide;
      b.component = c;
      return b;
    }
  }
  return b;
}

}  // namespace

TransformBounds derive_bounds(const ColorTransform& t, int32_t bit_depth, bool rdls) noexcept {
  if (bit_depth < 1 || bit_depth > kMaxSampleBits) {
    TransformBounds b;
    b.fault = BoundsFault::bad_depth;
    return b;
  }
  TransformBounds b = derive_at(t, bit_depth);
  if (!b.ok()) return b;
  // A description's bits do not shrink at shallower inputs: the rounding
  // of the floor shifts weighs most at the smallest depths, where it can
  // spare a bit (YCoCg-R's Y and LDgEb's Eb need one fewer at depth 1
  // alone). Each component takes the most bits that any deeper depth
  // admitting the description needs, as the table's entries do; more bits
  // serve the values of this depth as well.
  for (int32_t deeper = bit_depth + 1; deeper <= kMaxSampleBits; ++deeper) {
    const TransformBounds d = derive_at(t, deeper);
    if (!d.ok()) continue;
    for (int c = 0; c < 3; ++c) {
      b.expansion[c] = std::max(b.expansion[c], d.expansion[c]);
      b.rdls_expansion[c] = std::max(b.rdls_expansion[c], d.rdls_expansion[c]);
    }
  }
  for (int c = 0; c < 3; ++c) {
    const int32_t bits = bit_depth + b.expansion[c] + (rdls ? b.rdls_expansion[c] : 0);
    if (bits > kMaxSampleBits) {
      b.fault = BoundsFault::too_wide;
      b.component = c;
      b.bits = bits;
      return b;
    }
  }
  return b;
}

std::string bounds_message(const TransformBounds& b, int32_t bit_depth) {
  const std::string step = "step " + std::to_string(b.step + 1);
  const std::string component = "component " + std::to_string(b.component + 1);
  const std::string depth = " at input depth " + std::to_string(bit_depth);
  const int64_t max = bit_depth >= 1 && bit_depth <= kMaxSampleBits ? (int64_t{1} << bit_depth) - 1 : 0;
  const auto values = [&](int64_t lo, int64_t hi) {
    return "values from " + std::to_string(lo) + " to " + std::to_string(hi);
  };
  switch (b.fault) {
    case BoundsFault::none:
      return "";
    case BoundsFault::bad_depth:
      return "input depth " + std::to_string(bit_depth) + " is not 1 to 16";
    case BoundsFault::not_forward:
      return "the description is an inverse one: a forward description is needed";
    case BoundsFault::bad_replaced:
      return step + " replaces no component: it must replace component 1, 2 or 3";
    case BoundsFault::bad_sign:
      return step + " has a sign other than +1 or -1";
    case BoundsFault::reads_replaced:
      return step + " reads the component it replaces";
    case BoundsFault::bad_output:
      return step + "'s output scaling is not a multiplier and a shift";
    case BoundsFault::bad_shift:
      return step + " shifts by " + std::to_string(b.shift) + ": shifts are 0 to 31";
    case BoundsFault::overflow:
      return step + " may compute values beyond 32 bits" + depth;
    case BoundsFault::out_of_range:
      return component + " may take " + values(b.low[b.component], b.high[b.component]) + depth +
             ", outside both 0 to " + std::to_string(max) + " and -" + std::to_string(max) + " to " +
             std::to_string(max);
    case BoundsFault::rdls_too_wide:
      return component + " may take " + values(b.rdls_low[b.component], b.rdls_high[b.component]) + " under RDLS" +
             depth + ", more than 2 extra bits hold";
    case BoundsFault::too_wide:
      return component + " would need " + std::to_string(b.bits) + " bits per sample" + depth + ": 16 at most";
  }
  return "";
}

ColorTransform with_derived_bits(ColorTransform t, int32_t bit_depth, bool rdls) {
  const TransformBounds b = derive_bounds(t, bit_depth, rdls);
  if (!b.ok()) {
    fail(b.fault == BoundsFault::too_wide ? ErrorCode::too_wide : ErrorCode::bad_arguments,
         bounds_message(b, bit_depth));
  }
  for (int c = 0; c < 3; ++c) {
    t.expansion[c] = b.expansion[c];
    t.rdls_expansion[c] = b.rdls_expansion[c];
  }
  return t;
}

}  // namespace lumasift
