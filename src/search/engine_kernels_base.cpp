#include "search/engine_kernels.h"

#define KERNEL_NS base
#include "search/engine_kernels.inc"
