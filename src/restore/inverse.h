// The image back from the written components of a run and its log record:
// the offsets of the extra bits taken off, the inverse transform run with
// the logged filters exactly as the reversibility check runs it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/progress.h"
#include "lumasift/inverse.h"

namespace lumasift {

// A component's size and maxval, as its header gives them.
struct ComponentShape {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxval = 0;
};

// The input depth that components of these shapes give under `record`:
// fails where their sizes differ ("Components differ in size"), a maxval
// is not 2^depth - 1, or their depths do not give one input depth of 1 to
// 16 bits, in that order.
[[nodiscard]] int32_t restored_depth(const LogRecord& record, const std::array<ComponentShape, 3>& components);

// The failure of a restored sample outside 0 to sample_range - 1.
[[nodiscard]] std::string restored_sample_message(int32_t sample_range);

// Turns the components read back (their samples in place, with the maxval
// of their headers) into the R, G and B planes, in the components' planes;
// returns the input bit depth. Fails when the components do not fit the
// record: sizes that differ, depths that do not give one input depth of 1
// to 16 bits, extra bits that the samples do not need, or a restored sample
// outside 0 to 2^bpp - 1. The inverse pass's lines go to `progress`.
[[nodiscard]] int32_t restore_planes(const LogRecord& record, std::array<WrittenComponent, 3>& components,
                                     Progress& progress);

}  // namespace lumasift
