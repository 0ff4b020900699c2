// The baseline build of the row kernels.
#include <cstddef>
#include <utility>

#include "estimate/prediction_rule.h"
#include "search/engine_kernels.h"

#define KERNEL_NS base
#include "search/engine_kernels.inc"
