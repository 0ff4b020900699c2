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
  // The replaced component's own term has mul 0 (a step never reads what
  // it replaces), so the sum is of the other two terms: one loop serves
  // every step.
  const int p = s.replaced == 0 ? 1 : 0;
  const int q = s.replaced == 2 ? 1 : 2;
  const int32_t* __restrict xp = x[p];
  const int32_t* __restrict xq = x[q];
  const int32_t* __restrict old = x[s.replaced];
  const int32_t ap = s.add[p], aq = s.add[q];
  const int32_t kp = s.shift[p], kq = s.shift[q];
  const int32_t mp = s.mul[p], mq = s.mul[q];
  const int32_t sign = s.sign, ks = s.out_shift, ms = s.out_mul;
  for (size_t j = 0; j < n; ++j) {
    const int32_t sum = ((xp[j] + ap) >> kp) * mp + ((xq[j] + aq) >> kq) * mq;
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
