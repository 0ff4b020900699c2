// Plain lifting over runs of samples (lift_rows.h).
#include "fit/lift_rows.h"

namespace lumasift {

RunStep run_step(const LiftingStep& s) noexcept {
  RunStep r;
  r.replaced = s.replaced;
  r.sign = s.sign;
  r.out_mul = s.out.mul;
  r.out_shift = s.out.shift & 31;
  for (int c = 0; c < 3; ++c) {
    const LiftingTerm& t = s.term[c];
    if (!t.reads()) continue;
    if (t.kind == TermKind::minus_ceil_half) {
      r.add[c] = 1;
      r.shift[c] = 1;
      r.mul[c] = -1;
    } else {
      r.shift[c] = t.shift & 31;
      r.mul[c] = t.mul;
    }
  }
  return r;
}

void lift_run(const RunStep& s, const int32_t* const x[3], int32_t* __restrict out, size_t n) noexcept {
  const int32_t* __restrict x0 = x[0];
  const int32_t* __restrict x1 = x[1];
  const int32_t* __restrict x2 = x[2];
  const int32_t* __restrict old = x[s.replaced];
  const int32_t a0 = s.add[0], a1 = s.add[1], a2 = s.add[2];
  const int32_t k0 = s.shift[0], k1 = s.shift[1], k2 = s.shift[2];
  const int32_t m0 = s.mul[0], m1 = s.mul[1], m2 = s.mul[2];
  const int32_t sign = s.sign, ks = s.out_shift, ms = s.out_mul;
  // The replaced component's own term has mul 0, so reading it changes
  // nothing: one loop serves every step.
  for (size_t j = 0; j < n; ++j) {
    const int32_t sum = ((x0[j] + a0) >> k0) * m0 + ((x1[j] + a1) >> k1) * m1 + ((x2[j] + a2) >> k2) * m2;
    out[j] = sign * old[j] + (sum >> ks) * ms;
  }
}

void lift_forward(const ColorTransform& t, int32_t* x0, int32_t* x1, int32_t* x2, size_t n) noexcept {
  int32_t* planes[3] = {x0, x1, x2};
  RunStep steps[3];
  for (int s = 0; s < 3; ++s) steps[s] = run_step(t.step[s]);
  // In pieces through a buffer, as lift_run writes apart from what it reads.
  constexpr size_t kPiece = 1024;
  int32_t piece[kPiece];
  for (size_t begin = 0; begin < n; begin += kPiece) {
    const size_t count = n - begin < kPiece ? n - begin : kPiece;
    const int32_t* const reads[3] = {x0 + begin, x1 + begin, x2 + begin};
    for (const RunStep& r : steps) {
      lift_run(r, reads, piece, count);
      int32_t* dst = planes[r.replaced] + begin;
      for (size_t j = 0; j < count; ++j) dst[j] = piece[j];
    }
  }
}

}  // namespace lumasift
