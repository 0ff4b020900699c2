// The AVX2 build of the row kernels (compiled with -mavx2 on x86 only).
#include <cstddef>
#include <utility>

#include "estimate/prediction_rule.h"
#include "search/engine_kernels.h"

#define KERNEL_NS avx2
#include "search/engine_kernels.inc"
