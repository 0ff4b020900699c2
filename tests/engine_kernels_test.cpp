// The engine's row kernels, every build this CPU can execute, against the
// scalar definitions of what they compute: lift_value for the lifting step,
// the prediction-error estimators, the smoothing of a whole window and a
// plain histogram. One table of row cases, each run on 16- and 32-bit rows.
#include "search/engine_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "denoise/smoothing_rule.h"
#include "estimate/entropy.h"
#include "test_images.h"
#include "transform/color_transform.h"

namespace lumasift::test {
namespace {

enum class Kernel { lift, errors, smooth, count };

struct RowCase {
  const char* name = "";
  Kernel kernel = Kernel::lift;
  int32_t n = 0;  // samples in the row
  // lift: terms a and b (b only with two terms); the last one may be the
  // ceiling term; multipliers -1, 0 or 1.
  int nterms = 0;
  bool ceil_last = false;
  int32_t sa = 0, ma = 0, sb = 0, mb = 0, sign = 1, s0 = 0, m0 = 0;
  // errors: what is counted; first_row: no row above.
  Measure measure = Measure::samples;
  bool first_row = false;
  // smooth: the centre weight.
  int32_t centre_weight = 0;
  // Samples at both ends of the row's range where the row begins.
  bool extremes = false;
};

// clang-format off
const RowCase kRowCases[] = {
    {.name = "lift, no operand, sign -1", .kernel = Kernel::lift, .n = 17, .sign = -1, .m0 = 1},
    {.name = "lift, one term", .kernel = Kernel::lift, .n = 33, .nterms = 1, .ma = 1, .m0 = -1, .extremes = true},
    {.name = "lift, one ceiling term", .kernel = Kernel::lift, .n = 31, .nterms = 1, .ceil_last = true, .m0 = 1,
     .extremes = true},
    {.name = "lift, RCT's luma", .kernel = Kernel::lift, .n = 64, .nterms = 2, .ma = 1, .mb = 1, .s0 = 2, .m0 = 1},
    {.name = "lift, shifted negative terms", .kernel = Kernel::lift, .n = 100, .nterms = 2, .sa = 1, .ma = -1, .sb = 2,
     .mb = -1, .sign = -1, .s0 = 1, .m0 = -1, .extremes = true},
    {.name = "lift, a zero factor", .kernel = Kernel::lift, .n = 9, .nterms = 2, .ma = 0, .mb = 1, .m0 = 1},
    {.name = "lift, YCoCg-R's luma", .kernel = Kernel::lift, .n = 47, .nterms = 2, .ceil_last = true, .sa = 0, .ma = 1,
     .m0 = 1, .extremes = true},
    {.name = "lift, one sample", .kernel = Kernel::lift, .n = 1, .nterms = 2, .ma = 1, .mb = -1, .m0 = 1},
    {.name = "values", .kernel = Kernel::errors, .n = 35, .measure = Measure::samples, .extremes = true},
    {.name = "values, first row", .kernel = Kernel::errors, .n = 8, .measure = Measure::samples, .first_row = true},
    {.name = "AVG errors", .kernel = Kernel::errors, .n = 65, .measure = Measure::avg_errors, .extremes = true},
    {.name = "AVG errors, first row", .kernel = Kernel::errors, .n = 19, .measure = Measure::avg_errors, .first_row = true},
    {.name = "MED errors", .kernel = Kernel::errors, .n = 66, .measure = Measure::med_errors, .extremes = true},
    {.name = "MED errors, first row", .kernel = Kernel::errors, .n = 23, .measure = Measure::med_errors, .first_row = true},
    {.name = "MED errors, one sample", .kernel = Kernel::errors, .n = 1, .measure = Measure::med_errors},
    {.name = "smoothing, weight 1", .kernel = Kernel::smooth, .n = 37, .centre_weight = 1, .extremes = true},
    {.name = "smoothing, weight 4", .kernel = Kernel::smooth, .n = 16, .centre_weight = 4},
    {.name = "smoothing, weight 16", .kernel = Kernel::smooth, .n = 70, .centre_weight = 16, .extremes = true},
    {.name = "smoothing, weight 64", .kernel = Kernel::smooth, .n = 3, .centre_weight = 64},
    {.name = "smoothing, weight 256", .kernel = Kernel::smooth, .n = 41, .centre_weight = 256, .extremes = true},
    {.name = "counting", .kernel = Kernel::count, .n = 99, .extremes = true},
    {.name = "counting, three values", .kernel = Kernel::count, .n = 3},
};
// clang-format on

// Sample range of a row stored as T: operands and old values of a lift
// within +-kMax so that every result fits T as it does in the engine.
template <typename T>
constexpr int32_t kMax = sizeof(T) == 2 ? 8000 : (1 << 20);

// n pseudo-random values in [-kMax, kMax]; with extremes the first two are
// the bounds.
template <typename T>
std::vector<T> row(int32_t n, uint32_t seed, bool extremes) {
  std::vector<T> v(static_cast<size_t>(n));
  uint32_t s = seed;
  for (T& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<T>(static_cast<int32_t>(s >> 8) % (kMax<T> + 1) * ((s & 1u) != 0u ? -1 : 1));
  }
  if (extremes && n >= 2) {
    v[0] = static_cast<T>(-kMax<T>);
    v[1] = static_cast<T>(kMax<T>);
  }
  return v;
}

template <typename T>
void check_lift(const kernels::Table& table, const RowCase& c) {
  const std::vector<T> a = row<T>(c.n, 1, c.extremes);
  const std::vector<T> b = row<T>(c.n, 2, c.extremes);
  const std::vector<T> old = row<T>(c.n, 3, false);
  std::vector<T> out(static_cast<size_t>(c.n));
  const TermKind last_kind = c.ceil_last ? TermKind::minus_ceil_half : TermKind::scaled;
  table.of<T>().lift[c.nterms][static_cast<size_t>(last_kind)](a.data(), c.sa, UnitMul(c.ma), b.data(), c.sb, UnitMul(c.mb),
                                                    old.data(), UnitMul(c.sign), c.s0, UnitMul(c.m0), c.n, out.data());
  // The same step as the transform table writes it: component 0 replaced,
  // the terms at components 1 and 2, the ceiling term always at 2.
  LiftingStep step;
  step.replaced = 0;
  step.sign = c.sign;
  step.out = {c.m0, c.s0};
  const LiftingTerm last = {c.nterms == 2 ? c.mb : c.ma, c.nterms == 2 ? c.sb : c.sa, last_kind};
  if (c.nterms == 2) step.term[1] = {c.ma, c.sa};
  if (c.nterms >= 1) step.term[2] = last;
  const std::vector<T>& x3 = c.nterms == 2 ? b : a;
  for (int32_t j = 0; j < c.n; ++j) {
    ASSERT_EQ(out[j], static_cast<T>(lift_value(step, old[j], a[j], x3[j]))) << "sample " << j;
  }
}

template <typename T>
void check_errors(const kernels::Table& table, const RowCase& c) {
  const int32_t offset = kMax<T> / 2;
  const int32_t VAL_Range = 2 * kMax<T>;
  const std::vector<T> up = row<T>(c.n, 4, c.extremes);
  const std::vector<T> cur = row<T>(c.n, 5, c.extremes);
  std::vector<int32_t> err(static_cast<size_t>(c.n));
  int32_t lo = 0;
  int32_t hi = 0;
  table.of<T>().errors(c.measure, VAL_Range, offset, cur.data(), c.first_row ? nullptr : up.data(), c.n, err.data(), lo,
                       hi);
  // The estimators on the component itself, whose values carry the offset.
  Plane plane(2, c.n);
  for (int32_t j = 0; j < c.n; ++j) {
    plane.at(0, j) = up[j] + offset;
    plane.at(1, j) = cur[j] + offset;
  }
  if (c.first_row) {
    for (int32_t j = 0; j < c.n; ++j) plane.at(0, j) = cur[j] + offset;
  }
  Plane expected = plane;
  if (c.measure == Measure::avg_errors) compute_AVG_pred_errors(VAL_Range, 2, c.n, plane, expected);
  if (c.measure == Measure::med_errors) compute_MED_pred_errors(VAL_Range, 2, c.n, plane, expected);
  const int32_t* want = expected.row(c.first_row ? 0 : 1);
  for (int32_t j = 0; j < c.n; ++j) ASSERT_EQ(err[j], want[j]) << "sample " << j;
  EXPECT_EQ(lo, *std::min_element(want, want + c.n));
  EXPECT_EQ(hi, *std::max_element(want, want + c.n));
}

template <typename T>
void check_smooth(const kernels::Table& table, const RowCase& c) {
  const int k = smoothing_kernel_index(c.centre_weight);
  ASSERT_GE(k, 0) << "no kernel of weight " << c.centre_weight;
  const int32_t value_offset = kMax<T>;
  // Three rows of n + 2 samples: the windows of columns 1..n are whole.
  const std::vector<T> u = row<T>(c.n + 2, 6, c.extremes);
  const std::vector<T> m = row<T>(c.n + 2, 7, c.extremes);
  const std::vector<T> d = row<T>(c.n + 2, 8, false);
  std::vector<T> out(static_cast<size_t>(c.n));
  table.of<T>().smooth[k](u.data() + 1, m.data() + 1, d.data() + 1, c.n, value_offset, out.data());
  for (int32_t x = 1; x <= c.n; ++x) {
    int32_t sum = 0;
    for (const std::vector<T>* r : {&u, &m, &d}) sum += (*r)[x - 1] + (*r)[x] + (*r)[x + 1];
    ASSERT_EQ(out[x - 1], static_cast<T>(smooth_mean(sum, m[x], 9, c.centre_weight, 1, value_offset)))
        << "sample " << x - 1;
  }
}

void check_count(const kernels::Table& table, const RowCase& c) {
  const int32_t half = 300;
  std::vector<int32_t> err(static_cast<size_t>(c.n));
  uint32_t s = 9;
  for (int32_t& e : err) {
    s = s * 1664525u + 1013904223u;
    e = static_cast<int32_t>((s >> 8) % 7) - 3;  // runs of equal values
  }
  if (c.extremes) {
    err[0] = -half;
    err[1] = half - 1;
  }
  std::vector<int32_t> counters(static_cast<size_t>(2 * half) * 4, 0);
  table.count(err.data(), c.n, counters.data() + static_cast<size_t>(half) * 4);
  std::map<int32_t, int32_t> want;
  for (int32_t e : err) ++want[e];
  for (int32_t v = -half; v < half; ++v) {
    const int32_t* w = counters.data() + static_cast<size_t>(v + half) * 4;
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3], want.contains(v) ? want[v] : 0) << "value " << v;
  }
}

template <typename T>
void check(const kernels::Table& table, const RowCase& c) {
  switch (c.kernel) {
    case Kernel::lift:
      check_lift<T>(table, c);
      break;
    case Kernel::errors:
      check_errors<T>(table, c);
      break;
    case Kernel::smooth:
      check_smooth<T>(table, c);
      break;
    case Kernel::count:
      if (sizeof(T) == 4) check_count(table, c);  // one kernel for both sample widths
      break;
  }
}

TEST(EngineKernels, EveryBuildAgreesWithTheScalarDefinitions) {
  const std::vector<kernels::Build> builds = kernels::runnable_builds();
  ASSERT_FALSE(builds.empty());
  EXPECT_STREQ(builds.front().name, "baseline");
  for (const kernels::Build& build : builds) {
    for (const RowCase& c : kRowCases) {
      SCOPED_TRACE(testing::Message() << build.name << " build, " << c.name << ", " << c.n << " samples");
      {
        SCOPED_TRACE("16-bit samples");
        check<int16_t>(*build.table, c);
      }
      {
        SCOPED_TRACE("32-bit samples");
        check<int32_t>(*build.table, c);
      }
    }
  }
}

TEST(EngineKernels, TheEngineRunsTheLastRunnableBuild) {
  EXPECT_EQ(&kernels::table(), kernels::runnable_builds().back().table);
}

// Every smoothing row of the filter table has its kernels, in table order,
// and no other weight does.
static_assert([] {
  size_t k = 0;
  for (const DenoiseParams& p : DENOISE_PARAMS) {
    if (p.kind != FilterKind::smoothing) continue;
    if (k == kSmoothingKernels.count || kSmoothingKernels.weight[k++] != p.centerweight) return false;
  }
  return k == kSmoothingKernels.count;
}());
static_assert([] {
  for (const int32_t w : {0, 2, 8, 255, 512}) {
    if (smoothing_kernel_index(w) != -1) return false;
  }
  return true;
}());

}  // namespace
}  // namespace lumasift::test
