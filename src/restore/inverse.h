// The image back from the written components of a run and its log record:
// the offsets of the extra bits taken off, the inverse transform run with
// the logged filters exactly as the reversibility check runs it.
#pragma once

#include <array>
#include <cstdint>

#include "core/progress.h"
#include "lumasift/inverse.h"

namespace lumasift {

// Turns the components read back (their samples in place, with the maxval
// of their headers) into the R, G and B planes, in the components' planes;
// returns the input bit depth. Fails when the components do not fit the
// record: sizes that differ, depths that do not give one input depth of 1
// to 16 bits, extra bits that the samples do not need, or a restored sample
// outside 0 to 2^bpp - 1. The inverse pass's lines go to `progress`.
[[nodiscard]] int32_t restore_planes(const LogRecord& record, std::array<WrittenComponent, 3>& components,
                                     Progress& progress);

}  // namespace lumasift
