// The fast engine against the reference engine, in process: the totals they
// return must be the same doubles and their progress lines the same, for
// every transform, the whole-image and both subset estimates, 16- and
// 32-bit planes, and assignments that the fast engine computes itself or
// hands to the reference, asked in and out of their announced order.
#include "search/fast_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "search/search.h"
#include "test_images.h"
#include "test_support.h"
#include "transform/color_transform.h"

namespace lumasift::test {
namespace {

// Widest input depth the tool accepts for transform t: every component
// must fit in 16 bits.
int widest_depth(const ColorTransform& t) { return 16 - *std::max_element(t.expansion, t.expansion + 3); }

// The assignments of one case: for the transform's candidate positions
// (operands of a step), the other components of each step, and the
// component each step replaces.
std::vector<FilterAssignment> assignments(const ColorTransform& t) {
  const std::vector<CandidatePosition> positions = candidate_positions(t);
  auto with = [&](auto filter_at) {
    FilterAssignment fa;
    for (size_t p = 0; p < positions.size(); ++p) fa[positions[p].step][positions[p].component] = filter_at(p);
    return fa;
  };
  std::vector<FilterAssignment> list;
  list.push_back(FilterAssignment{});
  for (int f = 1; f <= 6; ++f) list.push_back(with([f](size_t) { return f; }));
  list.push_back(with([](size_t p) { return static_cast<int>(1 + p % 5); }));
  list.push_back(with([](size_t p) { return p == 0 ? 6 : 5 - static_cast<int>(p % 3); }));
  // A filter at a component the step neither reads nor replaces changes
  // nothing; one at the replaced component is the reference engine's to run.
  FilterAssignment unread = with([](size_t p) { return static_cast<int>(3 + p % 2); });
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) {
      if (!t.step[s].operand(c) && c != t.step[s].replaced) unread[s][c] = 2;
    }
  }
  list.push_back(unread);
  FilterAssignment replaced = with([](size_t p) { return static_cast<int>(2 + p % 4); });
  replaced[1][t.step[1].replaced] = 3;
  list.push_back(replaced);
  return list;
}

struct Outcome {
  double bits = 0;
  std::string lines;
};

Outcome trial(TrialEngine& engine, const FilterAssignment& fa) {
  Outcome o;
  testing::internal::CaptureStdout();
  o.bits = engine.trial(fa);
  o.lines = testing::internal::GetCapturedStdout();
  return o;
}

struct EngineCase {
  int transform;
  int mode;
  bool widest;  // the widest depth the transform takes, else 8 or 13 bits
  int depth;
};

void PrintTo(const EngineCase& c, std::ostream* os) {
  *os << "transform " << c.transform << ", mode " << c.mode << ", depth ";
  if (c.widest) {
    *os << "the widest";
  } else {
    *os << c.depth;
  }
}

class FastEngineAgrees : public testing::TestWithParam<EngineCase> {};

TEST_P(FastEngineAgrees, WithTheReferenceOnEveryTrial) {
  const EngineCase& c = GetParam();
  const ColorTransform t = *get_color_transform(c.transform);
  const int depth = c.widest ? widest_depth(t) : c.depth;
  // At least 200 x 200, so that the subset modes take their subset path.
  const std::array<Plane, 3> rgb = gradient_planes(203, 211, (1 << depth) - 1, 17u + static_cast<uint32_t>(depth));
  const SearchInput in(1 << depth, t, estimate_of_rdls_mode(c.mode).value(), rgb[0], rgb[1], rgb[2], printing_context(),
                       printing_progress());
  // Up to 13 bits every value of every transform fits 16-bit planes; the
  // widest depths need 32 bits.
  EXPECT_EQ(fast_engine_sample_bits(in), depth <= 13 ? 16 : 32) << "depth " << depth;

  const std::unique_ptr<TrialEngine> fast = make_fast_engine(in);
  const std::unique_ptr<TrialEngine> reference = make_reference_engine(in);
  const std::vector<FilterAssignment> list = assignments(t);
  // The first trial comes before any announcement; then all but it and the
  // last are announced, and all are asked out of that order: one from the
  // middle first (the engine computes the rest of the list with it), the
  // earlier ones after it, the last one unannounced, and one again.
  const std::vector<FilterAssignment> announced(list.begin() + 1, list.end() - 1);
  std::vector<size_t> order = {0, list.size() / 2};
  for (size_t k = 1; k < list.size(); ++k) {
    if (k != list.size() / 2) order.push_back(k);
  }
  order.push_back(list.size() / 2);
  for (size_t step = 0; step < order.size(); ++step) {
    const FilterAssignment& fa = list[order[step]];
    if (step == 1) fast->expect(announced);
    SCOPED_TRACE(testing::Message() << "assignment " << order[step] << ", asked " << step + 1 << "th");
    const Outcome want = trial(*reference, fa);
    const Outcome got = trial(*fast, fa);
    EXPECT_EQ(got.bits, want.bits);
    EXPECT_EQ(got.lines, want.lines);
    if (HasFailure()) return;
  }
}

std::vector<EngineCase> engine_cases() {
  std::vector<EngineCase> cases;
  for (const int transform : {0, 1, 2, 3, 5}) {
    for (const int mode : {2, 103, 203}) {
      cases.push_back({transform, mode, false, 8});
      cases.push_back({transform, mode, false, 13});
      cases.push_back({transform, mode, true, 0});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FastEngineAgrees, testing::ValuesIn(engine_cases()),
                         [](const testing::TestParamInfo<EngineCase>& info) {
                           const EngineCase& c = info.param;
                           return "T" + std::to_string(c.transform) + "_mode" + std::to_string(c.mode) + "_" +
                                  (c.widest ? std::string("widest") : std::to_string(c.depth) + "bit");
                         });

}  // namespace
}  // namespace lumasift::test
