// A lifting factor of -1, 0 or 1 (every factor of the table's transforms)
// as two masks, so that rows are lifted without a multiply.
#pragma once

#include <cstdint>

namespace lumasift {

// x * m for m in {-1, 0, 1}: ((x & keep) ^ neg) - neg.
struct UnitMul {
  int32_t keep = 0;  // 0 when m is 0
  int32_t neg = 0;   // -1 when m is -1
  static constexpr bool fits(int32_t m) { return m >= -1 && m <= 1; }
  constexpr explicit UnitMul(int32_t m = 0) : keep(m == 0 ? 0 : -1), neg(m < 0 ? -1 : 0) {}
  constexpr int32_t operator()(int32_t x) const { return ((x & keep) ^ neg) - neg; }
};

}  // namespace lumasift
