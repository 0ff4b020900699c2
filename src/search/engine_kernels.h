// The search engine's row kernels. They are integer-only and are built once
// per instruction set: the baseline build always, and an AVX2 build where
// the compiler targets x86. table() picks the build the CPU runs; every
// build computes by the one set of rules (lifting_rule.h, smoothing_rule.h,
// the predictors of entropy.h), so all give the same results bit for bit.
// Each kernel exists for planes stored in 16 bits (when every value of a
// transform fits) and in 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "denoise/smoothing_rule.h"
#include "lumasift/plan.h"
#include "transform/lifting_rule.h"

namespace lumasift::kernels {

using lumasift::UnitMul;

inline constexpr size_t kTermKinds = 2;
static_assert(static_cast<size_t>(TermKind::minus_ceil_half) + 1 == kTermKinds, "a lift kernel for each kind");

template <typename T>
struct TableFor {
  // out[j] = lift_output(sign, old[j], term_a + term_b, s0, m0), each term
  // lift_term of its kind: the first scaled, the last of either kind.
  // Index: [number of terms][kind of the last term].
  using LiftFn = void (*)(const T* a, int32_t sa, UnitMul ma, const T* b, int32_t sb, UnitMul mb, const T* old,
                          UnitMul sign, int32_t s0, UnitMul m0, int32_t n, T* out);
  // Writes the n errors of one row into err and returns their extremes:
  // the values + offset, or their AVG or MED errors. Row 0 (up == nullptr)
  // predicts from the left neighbour, element 0 from the one above.
  using ErrorsFn = void (*)(Measure measure, int32_t VAL_Range, int32_t offset, const T* cur, const T* up, int32_t n,
                            int32_t* err, int32_t& lo, int32_t& hi);
  // Interior of a 3 x 3 smoothing row (every window whole); u, m, d point at
  // the first column. Index: the centre weight's in kSmoothingKernels.
  using SmoothFn = void (*)(const T* u, const T* m, const T* d, int32_t n, int32_t value_offset, T* out);

  LiftFn lift[3][kTermKinds];
  ErrorsFn errors;
  SmoothFn smooth[kSmoothingKernels.count];
};

// Adds the n errors to counters laid out 4 per value (centre: value 0),
// using the four in turn so that equal neighbours do not serialise.
using CountFn = void (*)(const int32_t* err, int32_t n, int32_t* centre);

struct Table {
  TableFor<int16_t> s16;
  TableFor<int32_t> s32;
  CountFn count;

  template <typename T>
  [[nodiscard]] const TableFor<T>& of() const {
    if constexpr (sizeof(T) == 2) {
      return s16;
    } else {
      return s32;
    }
  }
};

// The build this CPU runs: the last of runnable_builds().
[[nodiscard]] const Table& table();

struct Build {
  const char* name;
  const Table* table;
};

// Every build this CPU can execute, the baseline first.
[[nodiscard]] std::vector<Build> runnable_builds();

// The builds; table() chooses between them.
namespace base {
const Table& build();
}
#if LUMASIFT_AVX2_KERNELS
namespace avx2 {
const Table& build();
}
#endif

}  // namespace lumasift::kernels
