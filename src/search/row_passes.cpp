#include "search/row_passes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/diagnostics.h"
#include "denoise/denoise.h"
#include "denoise/smoothing_rule.h"
#include "estimate/prediction_rule.h"
#include "search/engine_kernels.h"
#include "transform/lifting_rule.h"

namespace lumasift::engine {

namespace {

// Smoothing with centre weight CW over the clipped 3 x 3 window, exactly as
// the filter of that weight: the kernel where the window is whole, the
// general rule at the image's edges.
template <typename T, int32_t CW>
void smooth_row(const View<T>& src, size_t k, int32_t i, int32_t j0, int32_t n, int32_t value_offset, int32_t height,
                int32_t width, T* out) {
  int32_t fm = 0, fu = 0, fd = 0;
  const T* mid = src.row(k, i, fm);
  const T* up = i > 0 ? src.row(k, i - 1, fu) : nullptr;
  const T* dn = i + 1 < height ? src.row(k, i + 1, fd) : nullptr;
  auto generic = [&](int32_t j) {
    int32_t s = 0;
    int32_t count = 0;
    for (const auto& [r, f] : {std::pair{up, fu}, std::pair{mid, fm}, std::pair{dn, fd}}) {
      if (r == nullptr) continue;
      for (int32_t x = std::max(0, j - 1); x <= std::min(width - 1, j + 1); ++x) {
        s += r[x - f];
        ++count;
      }
    }
    return static_cast<T>(smooth_mean(s, mid[j - fm], count, CW, 1, value_offset));
  };
  const int32_t j1 = j0 + n;
  if (up == nullptr || dn == nullptr) {
    for (int32_t j = j0; j < j1; ++j) out[j - j0] = generic(j);
    return;
  }
  const int32_t a = std::max(j0, 1);
  const int32_t b = std::min(j1, width - 1);
  for (int32_t j = j0; j < std::min(a, j1); ++j) out[j - j0] = generic(j);
  if (a < b) {
    constexpr int kIndex = smoothing_kernel_index(CW);
    kernels::table().of<T>().smooth[kIndex](up + (a - fu), mid + (a - fm), dn + (a - fd), b - a, value_offset,
                                            out + (a - j0));
  }
  for (int32_t j = std::max(b, a); j < j1; ++j) out[j - j0] = generic(j);
}

template <typename T, size_t... I>
constexpr std::array<SmoothRowFn<T>, sizeof...(I)> smooth_rows(std::index_sequence<I...>) {
  return {smooth_row<T, kSmoothingKernels.weight[I]>...};
}

template <typename T>
constexpr auto kSmoothRows = smooth_rows<T>(std::make_index_sequence<kSmoothingKernels.count>{});

}  // namespace

template <typename T>
SmoothRowFn<T> smooth_row_for(int filter) {
  const DenoiseParams& p = DENOISE_PARAMS[filter];
  const int k = smoothing_kernel_index(p.centerweight);
  LS_ASSERT(is_3x3_smoothing(p) && k >= 0);
  return kSmoothRows<T>[static_cast<size_t>(k)];
}

template <typename T>
StepPlan<T> step_plan(const LiftingStep& step, const int* operands, int nops, const View<T>* views) {
  StepPlan<T> sp;
  sp.replaced = step.replaced;
  sp.sign = step.sign;
  sp.out_mul = step.com[0].mul;
  sp.out_shift = step.com[0].shift;
  for (int o = 0; o < nops; ++o) {
    const int c = operands[o];
    Term<T>& term = sp.terms[sp.nterms++];
    term.src = &views[o];
    term.mul = step.com[c].mul;
    term.shift = step.com[c].shift;
    term.ceil_half = step.com[c].mul == kCeilHalfMarker;
  }
  return sp;
}

template <typename T>
void lift_row(const StepPlan<T>& sp, size_t k, int32_t i, int32_t j0, int32_t n, const T* old, T* out,
              int32_t* sum) {
  // Operands read as zeros add nothing (a zero's term is 0 in every form).
  const Term<T>* live[2];
  const T* rows[2];
  int nlive = 0;
  bool unit = UnitMul::fits(sp.sign) && UnitMul::fits(sp.out_mul);
  for (int t = 0; t < sp.nterms; ++t) {
    const Term<T>& term = sp.terms[t];
    if (term.src->data == nullptr) continue;
    int32_t first = 0;
    rows[nlive] = term.src->row(k, i, first) + (j0 - first);
    live[nlive++] = &term;
    unit = unit && (term.ceil_half || UnitMul::fits(term.mul));
  }
  const int32_t s0 = sp.out_shift & 31;
  if (unit && (nlive < 2 || !live[0]->ceil_half)) {
    const bool ceil_last = nlive > 0 && live[nlive - 1]->ceil_half;
    const UnitMul ma(nlive > 0 && !live[0]->ceil_half ? live[0]->mul : 0);
    const UnitMul mb(nlive > 1 && !live[1]->ceil_half ? live[1]->mul : 0);
    const int32_t sa = nlive > 0 ? live[0]->shift & 31 : 0;
    const int32_t sb = nlive > 1 ? live[1]->shift & 31 : 0;
    kernels::table().of<T>().lift[nlive][ceil_last ? 1 : 0](nlive > 0 ? rows[0] : nullptr, sa, ma,
                                                            nlive > 1 ? rows[1] : nullptr, sb, mb, old,
                                                            UnitMul(sp.sign), s0, UnitMul(sp.out_mul), n, out);
    return;
  }
  std::fill_n(sum, n, 0);
  for (int t = 0; t < nlive; ++t) {
    const T* p = rows[t];
    if (live[t]->ceil_half) {
      for (int32_t j = 0; j < n; ++j) sum[j] += ceil_half_term(p[j]);
    } else {
      const int32_t sh = live[t]->shift & 31;
      const int32_t mul = live[t]->mul;
      for (int32_t j = 0; j < n; ++j) sum[j] += lift_term(p[j], sh, mul);
    }
  }
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<T>(lift_output(sp.sign, old[j], sum[j], s0, sp.out_mul));
}

template <typename T>
void lift_tile(const StepPlan<T>& sp, size_t k, const Tile& t, const View<T>& old, T* out) {
  const T* rows[2] = {nullptr, nullptr};
  size_t strides[2] = {0, 0};
  int32_t shifts[2] = {0, 0};
  int32_t muls[2] = {0, 0};
  bool ceil_half[2] = {false, false};
  int nlive = 0;
  for (int q = 0; q < sp.nterms; ++q) {
    const Term<T>& term = sp.terms[q];
    if (term.src->data == nullptr) continue;
    int32_t first = 0;
    rows[nlive] = term.src->row(k, t.top, first) + (t.left - first);
    strides[nlive] = term.src->row_step(k);
    shifts[nlive] = term.shift & 31;
    muls[nlive] = term.mul;
    ceil_half[nlive] = term.ceil_half;
    ++nlive;
  }
  int32_t first = 0;
  const T* o = old.row(k, t.top, first) + (t.left - first);
  const size_t old_stride = old.row_step(k);
  const int32_t s0 = sp.out_shift & 31;
  for (int32_t y = 0; y < t.rows; ++y) {
    T* dst = out + static_cast<size_t>(y) * static_cast<size_t>(t.cols);
    const T* src_old = o + static_cast<size_t>(y) * old_stride;
    for (int32_t x = 0; x < t.cols; ++x) {
      int32_t sum = 0;
      for (int q = 0; q < nlive; ++q) {
        const int32_t v = rows[q][static_cast<size_t>(y) * strides[q] + static_cast<size_t>(x)];
        sum += ceil_half[q] ? ceil_half_term(v) : lift_term(v, shifts[q], muls[q]);
      }
      dst[x] = static_cast<T>(lift_output(sp.sign, src_old[x], sum, s0, sp.out_mul));
    }
  }
}

void Histogram::drain(int32_t* into) {
  if (lo > hi) return;
  for (size_t x = lo; x <= hi; ++x) {
    const int32_t* c = counts.data() + x * kWays;
    into[x] += (c[0] + c[1]) + (c[2] + c[3]);
  }
  std::fill(counts.begin() + static_cast<long>(lo * kWays), counts.begin() + static_cast<long>((hi + 1) * kWays), 0);
  lo = SIZE_MAX;
  hi = 0;
}

template <typename T>
void count_row(const CountSpec& cs, int32_t i, const T* cur, const T* up, int32_t n, int32_t* err, Histogram& h) {
  const kernels::Table& kt = kernels::table();
  int32_t lo = 0;
  int32_t hi = 0;
  kt.of<T>().errors(cs.kind, cs.VAL_Range, cs.offset, cur, i == 0 ? nullptr : up, n, err, lo, hi);
  const int32_t half = 2 * cs.VAL_Range;
  LS_ASSERT(lo >= -half && hi < half);
  kt.count(err, n, h.counts.data() + static_cast<size_t>(half) * kWays);
  h.touch(static_cast<size_t>(lo + half), static_cast<size_t>(hi + half));
}

namespace {

// The error at one position of a tile, as the estimator computes it on the
// whole component (values before the offset).
template <typename T>
int32_t error_at(const CountSpec& cs, const T* base, const Tile& t, int32_t i, int32_t j) {
  auto at = [&](int32_t y, int32_t x) -> int32_t { return tile_row(base, t, y)[x - t.left]; };
  const int32_t v = at(i, j);
  if (cs.kind == 1) return v + cs.offset;
  if (i == 0 && j == 0) return v + cs.offset;
  if (i == 0) return v - at(i, j - 1);
  if (j == 0) return v - at(i - 1, j);
  if (cs.kind == 2) {
    return (v + cs.offset) - avg_prediction(cs.VAL_Range, at(i - 1, j) + cs.offset, at(i, j - 1) + cs.offset);
  }
  return v - med_prediction(at(i - 1, j), at(i, j - 1), at(i - 1, j - 1));
}

}  // namespace

template <typename T>
void count_positions(const CountSpec& cs, const T* base, const Tile& t, const PixelPos* first, const PixelPos* last,
                     Histogram& h) {
  const int32_t half = 2 * cs.VAL_Range;
  for (const PixelPos* p = first; p != last; ++p) {
    const int32_t e = error_at(cs, base, t, p->row, p->col);
    LS_ASSERT(e >= -half && e < half);
    const size_t index = static_cast<size_t>(e + half);
    ++h.counts[index * kWays];
    h.touch(index, index);
  }
}

#define LS_ROW_PASSES(T)                                                                                            \
  template SmoothRowFn<T> smooth_row_for<T>(int);                                                                   \
  template StepPlan<T> step_plan<T>(const LiftingStep&, const int*, int, const View<T>*);                           \
  template void lift_row<T>(const StepPlan<T>&, size_t, int32_t, int32_t, int32_t, const T*, T*, int32_t*);          \
  template void lift_tile<T>(const StepPlan<T>&, size_t, const Tile&, const View<T>&, T*);                          \
  template void count_row<T>(const CountSpec&, int32_t, const T*, const T*, int32_t, int32_t*, Histogram&);         \
  template void count_positions<T>(const CountSpec&, const T*, const Tile&, const PixelPos*, const PixelPos*,       \
                                   Histogram&);
LS_ROW_PASSES(int16_t)
LS_ROW_PASSES(int32_t)
#undef LS_ROW_PASSES

}  // namespace lumasift::engine
