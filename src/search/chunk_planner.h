// Which work a chunk of trials does, decided before any pixel is touched.
// A chunk is the trial asked for and the announced ones after it, as long
// as the step outputs it prices stay below a count and, for every step that
// reads two operands, the distinct filtered planes of one of them stay few.
// A step output that an earlier trial priced, or that an earlier trial of
// the chunk shares, is priced once. For every step the plan lists the
// outputs to price ("units"), which filtered operand planes are made when,
// and which units run together in one pass (a batch):
// - with two operands, the one with fewer distinct planes is "broad": all
//   its planes are made first and kept for the step; the other's are made
//   all at once too when both together stay within the plane limit, and
//   otherwise the units are grouped by them, one plane made (and the
//   previous one dropped) per group;
// - a batch holds at most the batch limit of units, and for steps 1 and 2,
//   whose outputs later steps of the chunk may read, at most the plane
//   limit.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

#include "search/engine_structure.h"

namespace lumasift::engine {

// One step output to price: its key and the filtered planes it reads.
struct Unit {
  Key key = 0;
  FKey op[2];
};

struct Batch {
  size_t begin = 0, end = 0;  // units [begin, end) of the step
};

// Units that read the same planes beyond the step's kept ones.
struct PlaneGroup {
  std::vector<FKey> planes;  // made when the group starts, dropped when it ends
  std::vector<Batch> batches;
};

struct StepWork {
  std::vector<Unit> units;  // in the order they run
  std::vector<FKey> kept;   // made before the first group, kept for the step
  std::vector<PlaneGroup> groups;
};

struct ChunkPlan {
  StepWork step[3];
  std::unordered_set<Key> read_later;  // step outputs that later steps of the chunk read
};

struct ChunkLimits {
  size_t units = 1;   // step outputs a chunk prices, beyond the first trial's
  size_t planes = 2;  // distinct filtered planes of a step's narrower operand; outputs a batch keeps
  size_t batch = 1;   // units of one batch
};

// The trials of the chunk for fa: fa, then, when fa is announced at or after
// `cursor`, the announced ones after it (cursor moves past fa).
[[nodiscard]] std::vector<const FilterAssignment*> chunk_candidates(const FilterAssignment& fa,
                                                                    const std::vector<FilterAssignment>& upcoming,
                                                                    size_t& cursor);

// The plan for those trials; priced(key) tells whether a step output has
// been priced before.
[[nodiscard]] ChunkPlan plan_chunk(const Structure& st, const std::vector<const FilterAssignment*>& candidates,
                                   const std::function<bool(Key)>& priced, const ChunkLimits& limits);

}  // namespace lumasift::engine
