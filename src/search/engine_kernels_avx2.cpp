#include "search/engine_kernels.h"

#define KERNEL_NS avx2
#include "search/engine_kernels.inc"
