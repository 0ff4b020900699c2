// Which work a chunk of the fast engine does (chunk_planner.h): the
// announced trials it takes, the step outputs they need and how those are
// grouped by the filtered planes they read and batched.
#include "search/chunk_planner.h"

#include <algorithm>
#include <set>
#include <utility>

#include "denoise/denoise.h"

namespace lumasift::engine {

std::vector<const FilterAssignment*> chunk_candidates(const FilterAssignment& fa,
                                                      const std::vector<FilterAssignment>& upcoming, size_t& cursor) {
  std::vector<const FilterAssignment*> candidates{&fa};
  for (size_t i = cursor; i < upcoming.size(); ++i) {
    if (upcoming[i] == fa) {
      for (size_t j = i + 1; j < upcoming.size(); ++j) candidates.push_back(&upcoming[j]);
      cursor = i + 1;
      break;
    }
  }
  return candidates;
}

namespace {

using Slots = std::set<FKey>[2];  // distinct planes of each operand

// Groups and batches of one step's units (sorted here when grouped).
void schedule_step(const Structure& st, int s, const Slots& slot, const ChunkLimits& limits, StepWork& work) {
  std::vector<Unit>& list = work.units;
  const int nops = st.nops[s];
  int broad = -1;
  if (nops == 2) broad = slot[0].size() <= slot[1].size() ? 0 : 1;
  const int narrow = nops == 0 ? -1 : (broad == 0 ? 1 : 0);
  if (broad >= 0) work.kept.assign(slot[broad].begin(), slot[broad].end());
  const bool all_narrow = narrow >= 0 && slot[narrow].size() + (broad >= 0 ? slot[broad].size() : 0) <= limits.planes;
  if (all_narrow) work.kept.insert(work.kept.end(), slot[narrow].begin(), slot[narrow].end());
  if (narrow >= 0) {
    std::stable_sort(list.begin(), list.end(),
                     [narrow](const Unit& a, const Unit& b) { return a.op[narrow] < b.op[narrow]; });
  }
  const size_t batch_size = s < 2 ? std::min(limits.batch, limits.planes) : limits.batch;
  for (size_t g = 0; g < list.size();) {
    PlaneGroup group;
    size_t end = list.size();
    if (!all_narrow && narrow >= 0) {
      end = g + 1;
      while (end < list.size() && list[end].op[narrow] == list[g].op[narrow]) ++end;
      group.planes = {list[g].op[narrow]};
    }
    for (size_t b0 = g; b0 < end; b0 += batch_size) group.batches.push_back(Batch{b0, std::min(end, b0 + batch_size)});
    work.groups.push_back(std::move(group));
    g = end;
  }
}

// The units of the chunk, trial by trial, with the distinct planes that
// each operand of each step reads.
class UnitGathering {
 public:
  UnitGathering(const Structure& st, const std::function<bool(Key)>& priced, const ChunkLimits& limits)
      : st_(st), priced_(priced), limits_(limits) {}

  // Adds the outputs of cand that are neither priced nor gathered yet,
  // unless the chunk is full (never for the first trial); false when full.
  bool add(const FilterAssignment& cand, bool first) {
    Unit fresh[3];
    bool is_new[3] = {false, false, false};
    bool fits = true;
    for (int s = 0; s < 3; ++s) {
      const Key key = st_.output_key(s, cand);
      if (priced_(key) || seen_[s].contains(key)) continue;
      is_new[s] = true;
      fresh[s].key = key;
      st_.operand_keys(s, cand, fresh[s].op);
      if (st_.nops[s] == 2)
        fits = fits && std::min(planes_with(s, 0, fresh[s]), planes_with(s, 1, fresh[s])) <= limits_.planes;
    }
    if (!first && (!fits || units_ >= limits_.units)) return false;
    for (int s = 0; s < 3; ++s) {
      if (!is_new[s]) continue;
      seen_[s].insert(fresh[s].key);
      for (int o = 0; o < st_.nops[s]; ++o) slot_[s][o].insert(fresh[s].op[o]);
      units_of_[s].push_back(fresh[s]);
      ++units_;
    }
    return true;
  }

  std::vector<Unit>& units(int s) { return units_of_[s]; }
  [[nodiscard]] const Slots& slots(int s) const { return slot_[s]; }

 private:
  // Distinct planes of operand o of step s with the one that u reads.
  [[nodiscard]] size_t planes_with(int s, int o, const Unit& u) const {
    return slot_[s][o].size() + (slot_[s][o].contains(u.op[o]) ? 0 : 1);
  }

  const Structure& st_;
  const std::function<bool(Key)>& priced_;
  const ChunkLimits& limits_;
  std::unordered_set<Key> seen_[3];
  Slots slot_[3];
  std::vector<Unit> units_of_[3];
  size_t units_ = 0;
};

// States that the units of the later steps read (a plane of zeros reads none).
std::unordered_set<Key> states_read(const Structure& st, const ChunkPlan& plan) {
  std::unordered_set<Key> read;
  for (int s = 1; s < 3; ++s) {
    for (const Unit& u : plan.step[s].units) {
      for (int o = 0; o < st.nops[s]; ++o) {
        if (DENOISE_PARAMS[u.op[o].filter].kind != FilterKind::zeros) read.insert(u.op[o].state);
      }
    }
  }
  return read;
}

}  // namespace

ChunkPlan plan_chunk(const Structure& st, const std::vector<const FilterAssignment*>& candidates,
                     const std::function<bool(Key)>& priced, const ChunkLimits& limits) {
  UnitGathering gathering(st, priced, limits);
  for (size_t n = 0; n < candidates.size(); ++n) {
    if (!gathering.add(*candidates[n], n == 0)) break;
  }
  ChunkPlan plan;
  for (int s = 0; s < 3; ++s) plan.step[s].units = std::move(gathering.units(s));
  plan.read_later = states_read(st, plan);
  for (int s = 0; s < 3; ++s) {
    if (!plan.step[s].units.empty()) schedule_step(st, s, gathering.slots(s), limits, plan.step[s]);
  }
  return plan;
}

}  // namespace lumasift::engine
