// The fast engine's passes over rows (row_passes.h): filtered rows,
// lifted rows and the counting of their values or prediction errors, over
// whole images and over the tiles of the subsets.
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
  // The image columns of each row's element 0, so column x of the row above is up[x - fu]. The
  // tile must hold the rows and columns next to the output, except where the image ends.
  int32_t fm = 0;
  int32_t fu = 0;
  int32_t fd = 0;
  const T* mid = src.row(k, i, fm);
  const T* up = i > 0 ? src.row(k, i - 1, fu) : nullptr;
  const T* dn = i + 1 < height ? src.row(k, i + 1, fd) : nullptr;
  // The rows of the window at the image's edges (at most a few samples a
  // row, and none in most tiles).
  auto generic = [&](int32_t j) {
    const T* const rows[3] = {up, mid, dn};
    const int32_t firsts[3] = {fu, fm, fd};
    const auto row_at = [&](int32_t y) {
      const T* r = rows[y - i + 1];
      const int32_t first = firsts[y - i + 1];
      return [r, first](int32_t x) -> int32_t { return r[x - first]; };
    };
    return static_cast<T>(clipped_window_mean(row_at, i, j, 1, height, width, CW, 1, value_offset));
  };
  const int32_t j1 = j0 + n;
  // The kernel reads all three rows, so the first and last image rows go entirely through the
  // general rule.
  if (up == nullptr || dn == nullptr) {
    for (int32_t j = j0; j < j1; ++j) out[j - j0] = generic(j);
    return;
  }
  // Columns a to b - 1 have both neighbours. With width 10, j0 0 and n 10, a is 1 and b is 9: the
  // kernel does columns 1 to 8 and the general rule does 0 and 9. With width 1, a is 1 and b is 0,
  // so the first loop does column 0, and starting the last loop at max(b, a) keeps it from being
  // done again.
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

// One instance per weight, in the order of kSmoothingKernels.weight, so that a
// smoothing_kernel_index also picks the matching function here.
template <typename T, size_t... I>
constexpr std::array<SmoothRowFn<T>, sizeof...(I)> smooth_rows(std::index_sequence<I...> /*weights*/) {
  return {smooth_row<T, kSmoothingKernels.weight[I]>...};
}

template <typename T>
constexpr auto kSmoothRows = smooth_rows<T>(std::make_index_sequence<kSmoothingKernels.count>{});

}  // namespace

template <typename T>
SmoothRowFn<T> smooth_row_for(int filter) {
  const DenoiseParams& p = DENOISE_PARAMS[filter];
  const int k = smoothing_kernel_index(p.centerweight);
  // A negative k means the weight has no kernel; cast to size_t it would index far outside the
  // table.
  LS_ASSERT(is_3x3_smoothing(p) && k >= 0);
  return kSmoothRows<T>[static_cast<size_t>(k)];
}

// views is indexed by operand position but step.term by component: with operands {2, 0}, the first
// term pairs views[0] with step.term[2]. The plan keeps the addresses of the views, so that array
// must outlive it.
template <typename T>
StepPlan<T> step_plan(const LiftingStep& step, const int* operands, int nops, const View<T>* views) {
  StepPlan<T> sp;
  sp.replaced = step.replaced;
  sp.sign = step.sign;
  sp.out_mul = step.out.mul;
  sp.out_shift = step.out.shift;
  for (int o = 0; o < nops; ++o) {
    const int c = operands[o];
    Term<T>& term = sp.terms[sp.nterms++];
    term.src = &views[o];
    term.mul = step.term[c].mul;
    term.shift = step.term[c].shift;
    term.kind = step.term[c].kind;
  }
  return sp;
}

namespace {

// The terms of a step whose operand is not a plane of zeros (a zero's term
// is 0 in every form, so they add nothing), with their rows at image row i
// from image column j0 of tile k, and their distance from one row to the next.
template <typename T>
struct LiveTerms {
  const Term<T>* term[2] = {nullptr, nullptr};
  const T* row[2] = {nullptr, nullptr};
  size_t row_step[2] = {0, 0};
  int n = 0;
};

// Live terms are packed to the front: if the first of two operands is zero, the second lands at
// index 0 and n is 1. The result points into sp, which must outlive it.
template <typename T>
LiveTerms<T> live_terms(const StepPlan<T>& sp, size_t k, int32_t i, int32_t j0) {
  LiveTerms<T> live;
  for (int t = 0; t < sp.nterms; ++t) {
    const Term<T>& term = sp.terms[t];
    if (term.src->data == nullptr) continue;
    int32_t first = 0;
    live.row[live.n] = term.src->row(k, i, first) + (j0 - first);
    live.row_step[live.n] = term.src->row_step(k);
    live.term[live.n++] = &term;
  }
  return live;
}

// The row kernels lift steps whose factors are all -1, 0 or 1, with a term
// of another kind only as the last.
template <typename T>
bool kernel_lifts(const StepPlan<T>& sp, const LiveTerms<T>& live) {
  bool unit = UnitMul::fits(sp.sign) && UnitMul::fits(sp.out_mul);
  // The factor of a term of another kind is not checked, because kernel_lift_row passes 0 in its
  // place.
  for (int t = 0; t < live.n; ++t) {
    unit = unit && (live.term[t]->kind != TermKind::scaled || UnitMul::fits(live.term[t]->mul));
  }
  return unit && (live.n < 2 || live.term[0]->kind == TermKind::scaled);
}

// Valid only when kernel_lifts holds. The kernel is chosen by the number of live terms and the
// kind of the last one; with no terms the kind defaults to scaled.
template <typename T>
void kernel_lift_row(const StepPlan<T>& sp, const LiveTerms<T>& live, int32_t n, const T* old, T* out) {
  const Term<T>* a = live.n > 0 ? live.term[0] : nullptr;
  const Term<T>* b = live.n > 1 ? live.term[1] : nullptr;
  const TermKind last = live.n > 0 ? live.term[live.n - 1]->kind : TermKind::scaled;
  const UnitMul ma(a != nullptr && a->kind == TermKind::scaled ? a->mul : 0);
  const UnitMul mb(b != nullptr && b->kind == TermKind::scaled ? b->mul : 0);
  const int32_t sa = a != nullptr ? a->shift & 31 : 0;
  const int32_t sb = b != nullptr ? b->shift & 31 : 0;
  kernels::table().of<T>().lift[live.n][static_cast<size_t>(last)](
      live.row[0], sa, ma, live.row[1], sb, mb, old, UnitMul(sp.sign), sp.out_shift & 31, UnitMul(sp.out_mul), n, out);
}

// Any other step, term by term into sum.
template <typename T>
void general_lift_row(const StepPlan<T>& sp, const LiveTerms<T>& live, int32_t n, const T* old, T* out, int32_t* sum) {
  // sum is caller's scratch with stale contents. If no term is live it stays zero, and only the
  // output stage acts on old.
  std::fill_n(sum, n, 0);
  for (int t = 0; t < live.n; ++t) {
    const T* p = live.row[t];
    const Term<T>& term = *live.term[t];
    const int32_t sh = term.shift & 31;
    const int32_t mul = term.mul;
    // The kind is settled once per term, outside the loop over samples, so the loop itself has no
    // branch on it.
    with_term_kind(term.kind, [sum, p, n, sh, mul](auto kind) {
      int32_t* s = sum;  // locals: no store through s reaches them
      for (int32_t j = 0; j < n; ++j) s[j] += lift_term<decltype(kind)::value>(p[j], sh, mul);
    });
  }
  const int32_t sign = sp.sign;
  const int32_t s0 = sp.out_shift & 31;
  const int32_t out_mul = sp.out_mul;
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<T>(lift_output(sign, old[j], sum[j], s0, out_mul));
}

}  // namespace

// sum needs room for n values whenever the general path may be taken, which depends on the factors
// and on which operands are zero.
template <typename T>
void lift_row(const StepPlan<T>& sp, size_t k, int32_t i, int32_t j0, int32_t n, const T* old, T* out, int32_t* sum) {
  const LiveTerms<T> live = live_terms(sp, k, i, j0);
  if (kernel_lifts(sp, live)) {
    kernel_lift_row(sp, live, n, old, out);
  } else {
    general_lift_row(sp, live, n, old, out, sum);
  }
}

// Needs no scratch row, since it finishes each pixel's sum before moving on. out is the start of
// this tile's own samples, packed t.cols to a row, while old and the operands step by their own
// row lengths.
template <typename T>
void lift_tile(const StepPlan<T>& sp, size_t k, const Tile& t, const View<T>& old, T* out) {
  const LiveTerms<T> live = live_terms(sp, k, t.top, t.left);
  // The terms' factors as locals: the output could alias the plan's fields.
  int32_t shifts[2] = {0, 0};
  int32_t muls[2] = {0, 0};
  TermKind kinds[2] = {TermKind::scaled, TermKind::scaled};
  for (int q = 0; q < live.n; ++q) {
    shifts[q] = live.term[q]->shift & 31;
    muls[q] = live.term[q]->mul;
    kinds[q] = live.term[q]->kind;
  }
  const int32_t sign = sp.sign;
  const int32_t out_mul = sp.out_mul;
  int32_t first = 0;
  const T* o = old.row(k, t.top, first) + (t.left - first);
  const size_t old_step = old.row_step(k);
  const int32_t s0 = sp.out_shift & 31;
  for (int32_t y = 0; y < t.rows; ++y) {
    T* dst = out + static_cast<size_t>(y) * static_cast<size_t>(t.cols);
    const T* src_old = o + static_cast<size_t>(y) * old_step;
    for (int32_t x = 0; x < t.cols; ++x) {
      int32_t sum = 0;
      for (int q = 0; q < live.n; ++q) {
        const int32_t v = live.row[q][static_cast<size_t>(y) * live.row_step[q] + static_cast<size_t>(x)];
        sum += lift_term(kinds[q], v, shifts[q], muls[q]);
      }
      dst[x] = static_cast<T>(lift_output(sign, src_old[x], sum, s0, out_mul));
    }
  }
}

// Adds to into rather than overwriting it, so several histograms can be drained into one total.
// Counters {3, 1, 0, 2} for one value add 6. Only the touched range is read and cleared, and lo >
// hi marks an empty histogram.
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
  kt.of<T>().errors(cs.measure, cs.VAL_Range, cs.offset, cur, i == 0 ? nullptr : up, n, err, lo, hi);
  const int32_t half = 2 * cs.VAL_Range;
  // Errors from -half to half - 1 map to indices 0 to 2 * half - 1. With VAL_Range 256, half is
  // 512 and an error of -3 has index 509. The check comes before counting, which would otherwise
  // write outside the counters.
  LS_ASSERT(lo >= -half && hi < half);
  // The pointer is to the counters of error 0, so negative errors reach backwards from it.
  kt.count(err, n, h.counts.data() + static_cast<size_t>(half) * kWays);
  const int32_t first = lo + half;  // the counters touched
  const int32_t last = hi + half;
  // Without this, drain would neither add nor clear these counters.
  h.touch(static_cast<size_t>(first), static_cast<size_t>(last));
}

namespace {

// The error at one position of a tile, as the estimator computes it on the
// whole component (values before the offset).
template <typename T>
int32_t error_at(const CountSpec& cs, const T* base, const Tile& t, int32_t i, int32_t j) {
  // base is the start of the whole buffer, and the tile must also hold the neighbours that the
  // prediction reads.
  const auto near = [&](int32_t dy, int32_t dx) -> int32_t { return tile_row(base, t, i + dy)[j + dx - t.left]; };
  const int32_t v = near(0, 0);
  return (v + cs.offset) - (prediction(cs.measure, edge_at(i, j), cs.VAL_Range, cs.offset, near) + cs.offset);
}

}  // namespace

// Handles scattered positions, from first up to but not including last, all in tile t. A position
// listed twice counts twice.
template <typename T>
void count_positions(const CountSpec& cs, const T* base, const Tile& t, const PixelPos* first, const PixelPos* last,
                     Histogram& h) {
  const int32_t half = 2 * cs.VAL_Range;
  for (const PixelPos* p = first; p != last; ++p) {
    const int32_t e = error_at(cs, base, t, p->row, p->col);
    LS_ASSERT(e >= -half && e < half);
    const int32_t shifted = e + half;
    const auto index = static_cast<size_t>(shifted);
    // Using only the first way is enough, as drain adds the ways together; rows and positions can
    // therefore share a histogram.
    ++h.counts[index * kWays];
    h.touch(index, index);
  }
}

// NOLINTBEGIN(bugprone-macro-parentheses,cppcoreguidelines-macro-usage): T names a type.
#define LS_ROW_PASSES(T)                                                                                      \
  template SmoothRowFn<T> smooth_row_for<T>(int);                                                             \
  template StepPlan<T> step_plan<T>(const LiftingStep&, const int*, int, const View<T>*);                     \
  template void lift_row<T>(const StepPlan<T>&, size_t, int32_t, int32_t, int32_t, const T*, T*, int32_t*);   \
  template void lift_tile<T>(const StepPlan<T>&, size_t, const Tile&, const View<T>&, T*);                    \
  template void count_row<T>(const CountSpec&, int32_t, const T*, const T*, int32_t, int32_t*, Histogram&);   \
  template void count_positions<T>(const CountSpec&, const T*, const Tile&, const PixelPos*, const PixelPos*, \
                                   Histogram&);
// The templates are defined in this source file, so other files can link only to the instances
// made here. A further sample type needs its own line, and a further public template an entry in
// the macro.
LS_ROW_PASSES(int16_t)
LS_ROW_PASSES(int32_t)
#undef LS_ROW_PASSES
// NOLINTEND(bugprone-macro-parentheses,cppcoreguidelines-macro-usage)

}  // namespace lumasift::engine
