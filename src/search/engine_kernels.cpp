#include "search/engine_kernels.h"

namespace lumasift::kernels {

const Table& table() {
  static const Table& chosen = __builtin_cpu_supports("avx2") ? avx2::build() : base::build();
  return chosen;
}

}  // namespace lumasift::kernels
