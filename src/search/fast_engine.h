// A trial engine that gives the same totals as the straightforward one,
// bit for bit, many times sooner:
// - the component replaced by step s depends only on the filters at the
//   positions feeding step s, so its bits are computed once per distinct
//   filter prefix and reused by every trial that shares it;
// - announced trials are computed ahead in chunks, each filtered operand
//   plane once per chunk, lifting fused with prediction and counting;
// - in the subset modes only the pixels that the selected positions depend
//   on are computed, as small independent tiles;
// - every pass is split over the cores;
// - in RDLS_MODE 1000 the compressor measures each distinct component once,
//   several at a time when the search allows more than one compressor job.
// Assignments it does not model (see engine::models: filters at a replaced
// component, filter rows it has no pass for, numbers outside the table) go
// to the straightforward engine.
//
// Its parts: engine_structure.h (what a transform's steps read, keys),
// tile_layout.h (which pixels its planes hold), plane_view.h (the planes),
// row_passes.h and engine_kernels.h (the arithmetic over rows),
// chunk_planner.h (which work a chunk does), engine_budget.h (how much it
// holds at once), compressed_sizes.h (the compressor's sizes), and
// fast_engine.cpp, which runs them.
#pragma once

#include <memory>

#include "search/search.h"

namespace lumasift {

[[nodiscard]] std::unique_ptr<TrialEngine> make_fast_engine(const SearchInput& in);

// The bits of the samples of the engine's planes for this input: 16 when
// every value of every component fits, else 32.
[[nodiscard]] int fast_engine_sample_bits(const SearchInput& in);

}  // namespace lumasift
