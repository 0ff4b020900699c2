// The builds of the engine's row kernels this CPU can run (engine_kernels.h).
#include "search/engine_kernels.h"

namespace lumasift::kernels {

std::vector<Build> runnable_builds() {
  std::vector<Build> builds{{"baseline", &base::build()}};
#if LUMASIFT_AVX2_KERNELS
  if (__builtin_cpu_supports("avx2")) builds.push_back({"avx2", &avx2::build()});
#endif
  return builds;
}

const Table& table() {
  // Initialised once, on the first call.
  static const Table& chosen = *runnable_builds().back().table;
  return chosen;
}

}  // namespace lumasift::kernels
