// The fast engine's parts alone: which assignments it models, how a chunk
// of trials is planned, the tiles of the subset layouts and the memory
// budget. The engine as a whole is compared with the reference engine in
// fast_engine_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unordered_set>
#include <vector>

#include "estimate/estimator.h"
#include "lumasift/plan.h"
#include "search/chunk_planner.h"
#include "search/engine_budget.h"
#include "search/engine_structure.h"
#include "search/search.h"
#include "search/tile_layout.h"
#include "test_images.h"

namespace lumasift::test {
namespace {

using engine::FKey;
using engine::Key;
using engine::Structure;

ColorTransform transform(int number) { return *get_color_transform(number); }

TEST(EngineModels, FilterRowsItHasPassesFor) {
  struct Case {
    DenoiseParams row;
    bool modelled;
  };
  const Case cases[] = {
      {{FilterKind::copy, 0, 0}, true},         {{FilterKind::zeros, 0, 0}, true},
      {{FilterKind::smoothing, 1, 1}, true},  // the table's smoothing weights
      {{FilterKind::smoothing, 1, 256}, true},  {{FilterKind::smoothing, 1, 8}, false},  // a weight without kernels
      {{FilterKind::smoothing, 1, 0}, false},  // no centre weight: a lone pixel has no weight at all
      {{FilterKind::smoothing, 2, 4}, false},  // a 5 x 5 window
      {{static_cast<FilterKind>(2), 1, 0}, false},  // kinds no filter has
      {{static_cast<FilterKind>(7), 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::models_filter(c.row), c.modelled)
        << "{" << static_cast<int>(c.row.kind) << ", " << c.row.radius << ", " << c.row.centerweight << "}";
  }
}

TEST(EngineModels, AssignmentsOtherwiseLeftToTheReference) {
  const Structure rct(transform(1));  // steps replace components 0, 2, 1
  struct Case {
    const char* what;
    int s, c, filter;
    bool modelled;
  };
  const Case cases[] = {
      {"no filter", 0, 1, 0, true},
      {"a filter at an operand", 2, 0, 5, true},
      {"zeros at an operand", 2, 2, 6, true},
      {"a filter at a component the step does not read", 0, 2, 4, true},
      {"a filter at the replaced component", 1, 2, 1, false},
      {"a negative filter number", 0, 1, -1, false},
      {"a number past the table", 0, 1, kFilterCount, false},
  };
  for (const Case& c : cases) {
    FilterAssignment fa;
    fa[c.s][c.c] = c.filter;
    EXPECT_EQ(engine::models(rct, fa), c.modelled) << c.what;
  }
  // A transform whose steps replace one component twice is not modelled.
  ColorTransform twice = transform(1);
  twice.step[1].replaced = 0;
  twice.step[1].term[0] = {0, 0};
  twice.step[1].term[1] = {1, 0};
  const Structure odd(twice);
  EXPECT_FALSE(odd.ok);
  EXPECT_FALSE(engine::models(odd, FilterAssignment{}));
}

// Every combination of the candidate positions, first one fastest, as the
// exhaustive search announces them.
std::vector<FilterAssignment> exhaustive(const ColorTransform& t) {
  const std::vector<CandidatePosition> positions = candidate_positions(t);
  std::vector<FilterAssignment> list;
  std::vector<int> d(positions.size(), 0);
  for (;;) {
    FilterAssignment fa;
    for (size_t p = 0; p < positions.size(); ++p) fa[positions[p].step][positions[p].component] = d[p];
    list.push_back(fa);
    size_t p = 0;
    while (p < d.size() && ++d[p] == kFilterCount) d[p++] = 0;
    if (p == d.size()) return list;
  }
}

TEST(ChunkPlanner, CandidatesFollowTheAnnouncedTrial) {
  const std::vector<FilterAssignment> announced = exhaustive(transform(3));  // 49
  size_t cursor = 0;
  EXPECT_EQ(engine::chunk_candidates(announced[10], announced, cursor).size(), 39u);
  EXPECT_EQ(cursor, 11u);
  // Behind the cursor, or never announced: the trial alone.
  EXPECT_EQ(engine::chunk_candidates(announced[5], announced, cursor).size(), 1u);
  FilterAssignment other;
  other[0][0] = 3;  // not a candidate position of RDgDb
  EXPECT_EQ(engine::chunk_candidates(other, announced, cursor).size(), 1u);
  EXPECT_EQ(cursor, 11u);
}

// The plan's promises on the exhaustive search of every transform, with
// limits small enough to cut chunks and group planes: the chunk covers a
// prefix of the trials, prices every step output they need once and none
// priced before, and every batch finds its planes made and stays within
// its limits.
TEST(ChunkPlanner, PricesEachOutputOnceWithItsPlanesMade) {
  const engine::ChunkLimits limits{10, 3, 4};
  for (const int number : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "transform " << number);
    const ColorTransform t = transform(number);
    const Structure st(t);
    const std::vector<FilterAssignment> announced = exhaustive(t);
    std::unordered_set<Key> priced;
    size_t cursor = 0;
    size_t next = 0;  // first trial not yet covered
    int chunks = 0;
    while (next < announced.size()) {
      const std::vector<const FilterAssignment*> candidates =
          engine::chunk_candidates(announced[next], announced, cursor);
      const engine::ChunkPlan plan = engine::plan_chunk(
          st, candidates, [&](Key k) { return priced.contains(k); }, limits);
      ++chunks;
      size_t units = 0;
      for (int s = 0; s < 3; ++s) {
        const engine::StepWork& work = plan.step[s];
        units += work.units.size();
        EXPECT_LE(work.kept.size(), limits.planes);
        std::set<size_t> ran;
        for (const engine::PlaneGroup& group : work.groups) {
          std::set<FKey> made(work.kept.begin(), work.kept.end());
          made.insert(group.planes.begin(), group.planes.end());
          for (const engine::Batch& b : group.batches) {
            EXPECT_LE(b.end - b.begin, s < 2 ? std::min(limits.batch, limits.planes) : limits.batch);
            for (size_t u = b.begin; u < b.end; ++u) {
              EXPECT_TRUE(ran.insert(u).second) << "unit " << u << " of step " << s << " runs twice";
              for (int o = 0; o < st.nops[s]; ++o) {
                const FKey& op = work.units[u].op[o];
                EXPECT_EQ(made.count(op), 1u);
                // The states it reads are kept once computed (zeros read none).
                if (DENOISE_PARAMS[op.filter].kind != FilterKind::zeros && !engine::is_input_key(op.state)) {
                  EXPECT_EQ(plan.read_later.count(op.state), 1u);
                }
              }
            }
          }
        }
        EXPECT_EQ(ran.size(), work.units.size()) << "step " << s;
        for (const engine::Unit& u : work.units) {
          EXPECT_TRUE(priced.insert(u.key).second) << "an output of step " << s << " priced twice";
        }
      }
      EXPECT_LE(units, limits.units + 3);
      // The trials the chunk covers: now every output they need is priced.
      size_t covered = next;
      while (covered < announced.size()) {
        bool all = true;
        for (int s = 0; s < 3; ++s) all = all && priced.contains(st.output_key(s, announced[covered]));
        if (!all) break;
        ++covered;
      }
      ASSERT_GT(covered, next);
      next = covered;
    }
    if (number != 0) {
      EXPECT_GT(chunks, 1) << "the limits should have cut the search into chunks";
    }
  }
}

// Tiles of the subset layouts hold what is read of them: the estimates'
// pixels (with their upper and left neighbours for prediction errors) at
// every level, what later steps' filters read of each step's output, and
// the input wherever a step lifts or reads it.
TEST(TileLayout, SubsetTilesCoverWhatIsRead) {
  const int32_t h = 211;
  const int32_t w = 203;
  struct Case {
    int transform, mode;
  };
  for (const Case c : {Case{1, 103}, Case{2, 203}, Case{5, 201}, Case{3, 102}}) {
    SCOPED_TRACE(testing::Message() << "transform " << c.transform << ", mode " << c.mode);
    const Structure st(transform(c.transform));
    const Estimate e = estimate_of_rdls_mode(c.mode).value();
    const std::vector<PixelPos> positions = subset_positions(e.subset, h, w);
    const size_t per_tile = e.subset == Subset::random ? 1 : 100;
    const bool neighbours = e.measure != Measure::samples;
    const engine::Layouts l = engine::subset_layouts(st, positions, per_tile, neighbours, h, w);
    // The input's layout, then each step's.
    const engine::Layout* levels[4] = {&l.input, &l.step[0], &l.step[1], &l.step[2]};
    ASSERT_EQ(l.est_begin.size(), positions.size() / per_tile + 1);
    auto holds = [&](const engine::Tile& t, int32_t i, int32_t j) {
      return i >= t.top && i < t.top + t.rows && j >= t.left && j < t.left + t.cols;
    };
    for (int level = 0; level <= 3; ++level) {
      const engine::Layout& layout = *levels[level];
      ASSERT_EQ(layout.tiles.size(), l.est_begin.size() - 1);
      size_t offset = 0;
      for (size_t k = 0; k < layout.tiles.size(); ++k) {
        const engine::Tile& t = layout.tiles[k];
        EXPECT_EQ(t.offset, offset);
        offset += static_cast<size_t>(t.rows) * t.cols;
        EXPECT_TRUE(t.top >= 0 && t.left >= 0 && t.top + t.rows <= h && t.left + t.cols <= w);
        for (size_t q = l.est_begin[k]; q < l.est_begin[k + 1]; ++q) {
          const PixelPos p = l.est_pos[q];
          EXPECT_TRUE(holds(t, p.row, p.col));
          if (neighbours) {
            EXPECT_TRUE(holds(t, std::max(0, p.row - 1), std::max(0, p.col - 1)));
          }
        }
        // What reads this level through a 3 x 3 window.
        for (int reader = level + 1; reader <= 3; ++reader) {
          if (level > 0 && !st.reads(reader - 1, st.r[level - 1])) continue;
          const engine::Tile& r = levels[reader]->tiles[k];
          for (const int32_t i : {r.top - 1, r.top + r.rows}) {
            for (const int32_t j : {r.left - 1, r.left + r.cols}) {
              if (i >= 0 && i < h && j >= 0 && j < w) {
                EXPECT_TRUE(holds(t, i, j)) << "level " << level;
              }
            }
          }
        }
      }
      EXPECT_EQ(layout.total, offset);
    }
  }
}

TEST(EngineBudget, PlentyOnSmallImagesAboutSixWholePlanesOnLargeOnes) {
  const engine::Budget small = engine::engine_budget(512, 2, size_t{512} * 512, 2);
  EXPECT_EQ(small.planes, engine::kMaxPlanesPerKind);
  const size_t large_plane = size_t{1843} * 1843;
  const engine::Budget large = engine::engine_budget(512, 2, large_plane, 4);
  EXPECT_LE(large.planes * engine::kPlaneKinds, 6u);
  EXPECT_GE(large.planes, engine::kMinPlanesPerKind);
  // A batch's histograms stay within their budget unless one unit alone
  // exceeds it.
  for (const int32_t range : {256, 1024, 65536, 262144}) {
    const engine::Budget b = engine::engine_budget(range, 2, 1000, 2);
    EXPECT_EQ(b.hist_values, 4u * static_cast<size_t>(range));
    const size_t bytes = b.batch * b.hist_values * 4 * sizeof(int32_t) * 2;
    EXPECT_TRUE(b.batch == 1 || bytes <= engine::kHistogramBudgetBytes) << "range " << range;
    EXPECT_LE(b.batch, engine::kMaxBatch);
  }
}

}  // namespace
}  // namespace lumasift::test
