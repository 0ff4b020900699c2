// A trial engine that gives the same totals as the straightforward one,
// bit for bit, many times sooner:
// - the component replaced by step s depends only on the filters at the
//   positions feeding step s, so its bits are computed once per distinct
//   filter prefix and reused by every trial that shares it;
// - announced trials are computed ahead in chunks, each filtered operand
//   plane once per chunk, lifting fused with prediction and counting;
// - in the subset modes only the pixels that the selected positions depend
//   on are computed, as small independent tiles;
// - every pass is split over the cores.
// Assignments it does not model (filters at a replaced component, numbers
// outside 0..6) and the external compressor go to the straightforward engine.
#pragma once

#include <memory>

#include "search/search.h"

namespace lumasift {

[[nodiscard]] std::unique_ptr<TrialEngine> make_fast_engine(const SearchInput& in);

}  // namespace lumasift
