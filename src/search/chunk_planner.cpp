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
  const size_t batch_size = s < 3 ? std::min(limits.batch, limits.planes) : limits.batch;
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

}  // namespace

ChunkPlan plan_chunk(const Structure& st, const std::vector<const FilterAssignment*>& candidates,
                     const std::function<bool(Key)>& priced, const ChunkLimits& limits) {
  ChunkPlan plan;
  std::unordered_set<Key> seen[4];
  Slots slot[4];
  size_t total_units = 0;
  for (size_t n = 0; n < candidates.size(); ++n) {
    const FilterAssignment& cand = *candidates[n];
    Unit fresh[4];
    bool is_new[4] = {false, false, false, false};
    bool fits = true;
    for (int s = 1; s <= 3; ++s) {
      const Key key = st.output_key(s, cand);
      if (priced(key) || seen[s].count(key) != 0) continue;
      is_new[s] = true;
      fresh[s].key = key;
      st.operand_keys(s, cand, fresh[s].op);
      if (st.nops[s] == 2) {
        const size_t a = slot[s][0].size() + (slot[s][0].count(fresh[s].op[0]) == 0 ? 1 : 0);
        const size_t b = slot[s][1].size() + (slot[s][1].count(fresh[s].op[1]) == 0 ? 1 : 0);
        fits = fits && std::min(a, b) <= limits.planes;
      }
    }
    if (n > 0 && (!fits || total_units >= limits.units)) break;
    for (int s = 1; s <= 3; ++s) {
      if (!is_new[s]) continue;
      seen[s].insert(fresh[s].key);
      for (int o = 0; o < st.nops[s]; ++o) slot[s][o].insert(fresh[s].op[o]);
      plan.step[s].units.push_back(fresh[s]);
      ++total_units;
    }
  }
  // States that later steps of this chunk read (a plane of zeros reads none).
  for (int s = 2; s <= 3; ++s) {
    for (const Unit& u : plan.step[s].units) {
      for (int o = 0; o < st.nops[s]; ++o) {
        if (DENOISE_PARAMS[u.op[o].filter].filter_mode != 5) plan.read_later.insert(u.op[o].state);
      }
    }
  }
  for (int s = 1; s <= 3; ++s) {
    if (!plan.step[s].units.empty()) schedule_step(st, s, slot[s], limits, plan.step[s]);
  }
  return plan;
}

}  // namespace lumasift::engine
