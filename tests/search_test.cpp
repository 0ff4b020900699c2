// The filter searches against a scripted engine whose totals are known, and
// the reference engine on small planes whose totals can be worked out.
#include "search/search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

// A (lifting step, component) position as the progress lines print it,
// both counted from 1.
using Position = std::pair<int, int>;

// Every transform with its candidate positions in search order.
struct TransformPositions {
  int number;
  std::vector<Position> positions;
};

const std::vector<TransformPositions>& transform_positions() {
  static const std::vector<TransformPositions> table = {
      {0, {}},
      {1, {{1, 2}, {2, 2}, {3, 1}, {3, 3}}},
      {2, {{1, 3}, {2, 1}, {2, 2}, {3, 3}}},
      {3, {{2, 2}, {3, 1}}},
      {5, {{1, 1}, {2, 2}, {3, 1}}},
  };
  return table;
}

const std::vector<Position>& positions_of(int transform) {
  for (const TransformPositions& tp : transform_positions()) {
    if (tp.number == transform) return tp.positions;
  }
  throw std::invalid_argument("no such transform");
}

ColorTransform transform(int number) { return *get_color_transform(number); }

// An assignment from (step, component, filter) entries, step and component
// as printed, zero elsewhere.
FilterAssignment assignment(std::initializer_list<std::array<int, 3>> entries) {
  FilterAssignment fa;
  for (const auto& e : entries) fa[e[0] - 1][e[1] - 1] = e[2];
  return fa;
}

std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

template <typename Fn>
std::string captured_stdout(Fn&& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// Prices assignments by a script and records what the search asks for.
// Each trial prints "trial N" so the output shows where it ran relative to
// the search's own lines. When `watched` is set, the assignment it points
// to must keep its value for the whole search.
class ScriptedEngine final : public TrialEngine {
 public:
  using Script = std::function<double(const FilterAssignment&)>;
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}

  double trial(const FilterAssignment& fa) override {
    std::printf("trial %zu\n", trials.size());
    if (watched != nullptr) {
      EXPECT_EQ(*watched, watched_value) << "caller's assignment changed before the end";
    }
    trials.push_back(fa);
    return script_(fa);
  }
  void expect(const std::vector<FilterAssignment>& upcoming) override {
    announced.push_back({trials.size(), upcoming});
  }

  void watch(const FilterAssignment* fa) {
    watched = fa;
    watched_value = *fa;
  }

  // Every announced assignment is tried, in the announced order, before the
  // next announcement: an engine that computes them ahead wastes nothing.
  [[nodiscard]] testing::AssertionResult announcements_kept() const {
    for (size_t a = 0; a < announced.size(); ++a) {
      const size_t end = a + 1 < announced.size() ? announced[a + 1].first : trials.size();
      size_t t = announced[a].first;
      for (size_t k = 0; k < announced[a].second.size(); ++k, ++t) {
        while (t < end && !(trials[t] == announced[a].second[k])) ++t;
        if (t == end) {
          return testing::AssertionFailure()
                 << "announcement " << a << " (at trial " << announced[a].first << "): entry " << k << " never tried";
        }
      }
    }
    return testing::AssertionSuccess();
  }

  std::vector<FilterAssignment> trials;
  std::vector<std::pair<size_t, std::vector<FilterAssignment>>> announced;

 private:
  Script script_;
  const FilterAssignment* watched = nullptr;
  FilterAssignment watched_value;
};

ScriptedEngine::Script constant_total(double total) {
  return [total](const FilterAssignment&) { return total; };
}

// RDgDb: totals by the filters at (2,2) and (3,1); `otherwise` elsewhere.
ScriptedEngine::Script rdgdb_totals(std::map<Position, double> totals, double otherwise) {
  return [totals = std::move(totals), otherwise](const FilterAssignment& fa) {
    const auto it = totals.find({fa[1][1], fa[2][0]});
    return it == totals.end() ? otherwise : it->second;
  };
}

TEST(CandidatePositions, FollowTheOperandsOfEveryStep) {
  for (const TransformPositions& tp : transform_positions()) {
    std::vector<Position> got;
    for (const CandidatePosition& p : candidate_positions(transform(tp.number))) {
      got.emplace_back(p.step + 1, p.component + 1);
    }
    EXPECT_EQ(got, tp.positions) << "transform " << tp.number;
  }
}

// With every total equal, a sweep from all zeros tries filters 1..6 at each
// position in turn and keeps filter 0 everywhere; every sweep runs its
// trials where converged sweeps are not replayed.
TEST(HeuristicSearch, SweepsPositionsAndFiltersInOrder) {
  struct Case {
    int transform;
    int iterations;
  };
  for (const Case c : {Case{3, 1}, Case{1, 1}, Case{2, 1}, Case{5, 1}, Case{0, 1}, Case{0, 5}, Case{3, 2}}) {
    SCOPED_TRACE(testing::Message() << "transform " << c.transform << ", iterations " << c.iterations);
    ScriptedEngine engine(constant_total(1000.2));
    FilterAssignment fa;
    const std::string out = captured_stdout(
        [&] { find_filters_heuristic(engine, transform(c.transform), fa, c.iterations, printing_progress(), false); });

    std::string expected = "trial 0\n";
    std::vector<FilterAssignment> expected_trials = {FilterAssignment{}};
    for (int i = 0; i < c.iterations; ++i) {
      for (const auto& [s, comp] : positions_of(c.transform)) {
        for (int f = 1; f <= 6; ++f) {
          expected += format("trial %zu\nafter iter %d step %d component %d filter %d bits 1000 best_bits 1000\n",
                             expected_trials.size(), i, s, comp, f);
          expected_trials.push_back(assignment({{s, comp, f}}));
        }
      }
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(engine.trials, expected_trials);
    EXPECT_EQ(fa, FilterAssignment{});
    EXPECT_TRUE(engine.announcements_kept());
  }
}

TEST(HeuristicSearch, RdgdbFirstIterationIsTwelveTrialsAfterTheBaseline) {
  ScriptedEngine engine(constant_total(5.0));
  FilterAssignment fa;
  const std::string out =
      captured_stdout([&] { find_filters_heuristic(engine, transform(3), fa, 1, printing_progress()); });
  std::string lines;
  for (size_t at = out.find("after"); at != std::string::npos; at = out.find("after", at + 1)) {
    lines += out.substr(at, out.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(lines,
            "after iter 0 step 2 component 2 filter 1 bits 5 best_bits 5\n"
            "after iter 0 step 2 component 2 filter 2 bits 5 best_bits 5\n"
            "after iter 0 step 2 component 2 filter 3 bits 5 best_bits 5\n"
            "after iter 0 step 2 component 2 filter 4 bits 5 best_bits 5\n"
            "after iter 0 step 2 component 2 filter 5 bits 5 best_bits 5\n"
            "after iter 0 step 2 component 2 filter 6 bits 5 best_bits 5\n"
            "after iter 0 step 3 component 1 filter 1 bits 5 best_bits 5\n"
            "after iter 0 step 3 component 1 filter 2 bits 5 best_bits 5\n"
            "after iter 0 step 3 component 1 filter 3 bits 5 best_bits 5\n"
            "after iter 0 step 3 component 1 filter 4 bits 5 best_bits 5\n"
            "after iter 0 step 3 component 1 filter 5 bits 5 best_bits 5\n"
            "after iter 0 step 3 component 1 filter 6 bits 5 best_bits 5\n");
  EXPECT_EQ(engine.trials.size(), 13u);
}

TEST(HeuristicSearch, NoIterationsRunsOnlyTheBaselineAndKeepsTheAssignment) {
  for (const int iterations : {0, -5}) {
    SCOPED_TRACE(testing::Message() << "iterations " << iterations);
    const FilterAssignment start = assignment({{2, 2, 3}, {1, 3, 1}});
    ScriptedEngine engine(rdgdb_totals({{{0, 0}, 1.0}}, 1000.0));
    FilterAssignment fa = start;
    EXPECT_EQ(
        captured_stdout([&] { find_filters_heuristic(engine, transform(3), fa, iterations, printing_progress()); }),
        "trial 0\n");
    EXPECT_EQ(engine.trials, std::vector<FilterAssignment>{start});
    EXPECT_EQ(fa, start);
  }
}

struct Line {
  int iter, step, component, filter;
  double bits, best;
};

std::string trials_and_lines(const std::vector<Line>& lines) {
  std::string s = "trial 0\n";
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    s += format("trial %zu\nafter iter %d step %d component %d filter %d bits %.0f best_bits %.0f\n", k + 1, l.iter,
                l.step, l.component, l.filter, l.bits, l.best);
  }
  return s;
}

// The skip test reads the best assignment when a filter comes up: once
// filter 0 has beaten the sweep's starting filter 4, filter 4 is tried again.
TEST(HeuristicSearch, LowerFilterBeatingTheStartingOneGetsSevenTrials) {
  ScriptedEngine engine(rdgdb_totals({{{4, 0}, 900}, {{4, 2}, 800}, {{0, 2}, 700}}, 1000));
  FilterAssignment fa;
  const std::string out =
      captured_stdout([&] { find_filters_heuristic(engine, transform(3), fa, 2, printing_progress()); });
  const std::vector<Line> lines = {
      {0, 2, 2, 1, 1000, 1000},
      {0, 2, 2, 2, 1000, 1000},
      {0, 2, 2, 3, 1000, 1000},
      {0, 2, 2, 4, 900, 900},
      {0, 2, 2, 5, 1000, 900},
      {0, 2, 2, 6, 1000, 900},
      {0, 3, 1, 1, 1000, 900},
      {0, 3, 1, 2, 800, 800},
      {0, 3, 1, 3, 1000, 800},
      {0, 3, 1, 4, 1000, 800},
      {0, 3, 1, 5, 1000, 800},
      {0, 3, 1, 6, 1000, 800},
      // seven trials: filter 4, the sweep's starting filter, comes up after 0 won
      {1, 2, 2, 0, 700, 700},
      {1, 2, 2, 1, 1000, 700},
      {1, 2, 2, 2, 1000, 700},
      {1, 2, 2, 3, 1000, 700},
      {1, 2, 2, 4, 800, 700},
      {1, 2, 2, 5, 1000, 700},
      {1, 2, 2, 6, 1000, 700},
      // six again: filter 2 stays the best throughout
      {1, 3, 1, 0, 1000, 700},
      {1, 3, 1, 1, 1000, 700},
      {1, 3, 1, 3, 1000, 700},
      {1, 3, 1, 4, 1000, 700},
      {1, 3, 1, 5, 1000, 700},
      {1, 3, 1, 6, 1000, 700},
  };
  EXPECT_EQ(out, trials_and_lines(lines));
  // Each trial is the best so far with only the position under trial changed.
  ASSERT_EQ(engine.trials.size(), lines.size() + 1);
  const std::vector<Position> tried_pairs = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {4, 1}, {4, 2},
                                             {4, 3}, {4, 4}, {4, 5}, {4, 6}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2},
                                             {5, 2}, {6, 2}, {0, 0}, {0, 1}, {0, 3}, {0, 4}, {0, 5}, {0, 6}};
  for (size_t k = 0; k < engine.trials.size(); ++k) {
    EXPECT_EQ(engine.trials[k], assignment({{2, 2, tried_pairs[k].first}, {3, 1, tried_pairs[k].second}}))
        << "trial " << k;
  }
  EXPECT_EQ(fa, assignment({{2, 2, 0}, {3, 1, 2}}));
  EXPECT_TRUE(engine.announcements_kept());
}

// Only a strictly smaller total wins, compared at full precision although
// every line prints the same rounded number: the start's filter 3 survives
// a tie, filter 4 wins by 0.4 bits, and 5 and 6 tie with 4 and lose.
TEST(HeuristicSearch, TiesKeepTheIncumbentAndTotalsCompareUnrounded) {
  ScriptedEngine engine(rdgdb_totals(
      {{{3, 0}, 1000}, {{0, 0}, 1000}, {{1, 0}, 1000}, {{2, 0}, 1000.4}, {{4, 0}, 999.6}, {{5, 0}, 999.6}}, 999.6));
  FilterAssignment fa = assignment({{2, 2, 3}});
  const std::string out =
      captured_stdout([&] { find_filters_heuristic(engine, transform(3), fa, 1, printing_progress()); });
  const std::vector<Line> lines = {
      {0, 2, 2, 0, 1000, 1000},   {0, 2, 2, 1, 1000, 1000},   {0, 2, 2, 2, 1000.4, 1000}, {0, 2, 2, 4, 999.6, 999.6},
      {0, 2, 2, 5, 999.6, 999.6}, {0, 2, 2, 6, 999.6, 999.6}, {0, 3, 1, 1, 999.6, 999.6}, {0, 3, 1, 2, 999.6, 999.6},
      {0, 3, 1, 3, 999.6, 999.6}, {0, 3, 1, 4, 999.6, 999.6}, {0, 3, 1, 5, 999.6, 999.6}, {0, 3, 1, 6, 999.6, 999.6},
  };
  EXPECT_EQ(out, trials_and_lines(lines));
  EXPECT_NE(out.find("bits 1000 best_bits 1000\n"), std::string::npos);
  EXPECT_EQ(fa, assignment({{2, 2, 4}}));
}

// Prints the three "component" lines of a transform pass for every trial,
// as the engines do, prices assignments by a script and counts the trials.
class PassEngine final : public TrialEngine {
 public:
  explicit PassEngine(ScriptedEngine::Script script, Progress& progress = printing_progress())
      : script_(std::move(script)), progress_(progress) {}
  double trial(const FilterAssignment& fa) override {
    ++trials;
    for (const int c : {1, 3, 2}) progress_.linef("component: %d \n", c);
    return script_(fa);
  }
  int trials = 0;

 private:
  ScriptedEngine::Script script_;
  Progress& progress_;
};

// Drops the lines, as a library call that asks for no progress.
class QuietObserver final : public Observer {
 public:
  void progress(std::string_view) override { ++lines; }
  bool wants_progress() override { return false; }
  int lines = 0;
};

// A sweep that changes no filter is the last one computed: the later sweeps'
// lines are printed from it, byte for byte those of computing them, and
// without anyone taking the lines nothing more is done.
TEST(HeuristicSearch, ConvergedSweepsAreReplayedNotComputed) {
  struct Case {
    const char* name;
    int transform;
    ScriptedEngine::Script script;
    int computed_sweeps;  // of 5
  };
  const auto by_sum = [](std::map<int, double> totals) {
    return [totals](const FilterAssignment& fa) {
      int sum = 0;
      for (int step = 0; step < 3; ++step) {
        for (int c = 0; c < 3; ++c) sum += fa[step][c];
      }
      const auto it = totals.find(sum);
      return it == totals.end() ? 1000.0 + sum : it->second;
    };
  };
  const Case cases[] = {
      {"RDgDb, nothing better than the start", 3, constant_total(500), 1},
      {"RDgDb, better filters in sweep 0", 3, rdgdb_totals({{{4, 0}, 900}, {{4, 2}, 800}}, 1000), 2},
      {"RDgDb, changes in sweeps 0 and 1", 3, rdgdb_totals({{{4, 0}, 900}, {{4, 2}, 800}, {{0, 2}, 700}}, 1000), 3},
      {"RCT, a filter at every position", 1, by_sum({{1, 90}, {2, 80}, {3, 70}, {4, 60}}), 2},
      {"LDgEb, ties everywhere", 5, constant_total(7.5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColorTransform t = transform(c.transform);
    const int per_sweep = 6 * static_cast<int>(positions_of(c.transform).size());

    PassEngine computing(c.script);
    FilterAssignment fa_computed;
    double bits_computed = 0;
    const std::string computed = captured_stdout(
        [&] { bits_computed = find_filters_heuristic(computing, t, fa_computed, 5, printing_progress(), false); });

    PassEngine replaying(c.script);
    FilterAssignment fa_replayed;
    double bits_replayed = 0;
    const std::string replayed = captured_stdout(
        [&] { bits_replayed = find_filters_heuristic(replaying, t, fa_replayed, 5, printing_progress()); });
    EXPECT_EQ(replayed, computed);
    EXPECT_EQ(fa_replayed, fa_computed);
    EXPECT_EQ(bits_replayed, bits_computed);
    EXPECT_EQ(computing.trials, 1 + 5 * per_sweep + (c.computed_sweeps == 3 ? 1 : 0));
    EXPECT_LT(replaying.trials, computing.trials);
    EXPECT_GE(replaying.trials, 1 + c.computed_sweeps * per_sweep);
    EXPECT_LE(replaying.trials, 1 + c.computed_sweeps * (per_sweep + 1));

    // No observer, or one that takes no lines: the same result, nothing printed.
    QuietObserver quiet;
    for (Observer* observer : {static_cast<Observer*>(nullptr), static_cast<Observer*>(&quiet)}) {
      const RunContext context(1, observer);
      Progress progress(context);
      PassEngine alone(c.script, progress);
      FilterAssignment fa;
      double bits = 0;
      const std::string out = captured_stdout([&] { bits = find_filters_heuristic(alone, t, fa, 5, progress); });
      EXPECT_EQ(out, "");
      EXPECT_EQ(alone.trials, replaying.trials);
      EXPECT_EQ(fa, fa_computed);
      EXPECT_EQ(bits, bits_computed);
    }
  }
}

// Combination k (from 0) tries the base-7 digits of k, first position
// fastest; with equal totals the first combination stays the best.
TEST(ExhaustiveSearch, CountsThroughEveryCombinationLikeAnOdometer) {
  for (const TransformPositions& tp : transform_positions()) {
    SCOPED_TRACE(testing::Message() << "transform " << tp.number);
    ScriptedEngine engine(constant_total(1234.4));
    FilterAssignment fa;
    const std::string out =
        captured_stdout([&] { find_filters_exhaustive(engine, transform(tp.number), fa, printing_progress()); });

    const size_t n = tp.positions.size();
    size_t combinations = 1;
    for (size_t p = 0; p < n; ++p) combinations *= 7;
    std::string expected;
    std::vector<FilterAssignment> expected_trials;
    for (size_t k = 0; k < combinations; ++k) {
      std::string digits;
      std::string zeros;
      FilterAssignment tried;
      for (size_t p = 0, rest = k; p < n; ++p, rest /= 7) {
        digits += format(" %d", static_cast<int>(rest % 7));
        zeros += " 0";
        tried[tp.positions[p].first - 1][tp.positions[p].second - 1] = static_cast<int>(rest % 7);
      }
      expected += format("trial %zu\nafter combination %zu (%s ) bits 1234 best_bits 1234 (%s )\n", k, k + 1,
                         digits.c_str(), zeros.c_str());
      expected_trials.push_back(tried);
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(engine.trials, expected_trials);
    EXPECT_EQ(fa, FilterAssignment{});
    EXPECT_TRUE(engine.announcements_kept());
  }
}

TEST(ExhaustiveSearch, RgbHasOneCombinationWithEmptyDigitGroups) {
  ScriptedEngine engine(constant_total(77.5));
  FilterAssignment fa = assignment({{1, 2, 5}, {3, 3, 1}});
  const FilterAssignment start = fa;
  EXPECT_EQ(captured_stdout([&] { find_filters_exhaustive(engine, transform(0), fa, printing_progress()); }),
            "trial 0\nafter combination 1 ( ) bits 78 best_bits 78 ( )\n");
  EXPECT_EQ(engine.trials, std::vector<FilterAssignment>{start});
  EXPECT_EQ(fa, start);
}

// The minimum is first reached at (3, 5) and tied later at (6, 6): the
// earlier combination stays. The caller's entries at the candidate
// positions are ignored and overwritten; its others pass through, and its
// assignment is written only at the end.
TEST(ExhaustiveSearch, KeepsTheEarliestMinimumAndOverwritesOnlyCandidatePositions) {
  ScriptedEngine engine(rdgdb_totals({{{4, 1}, 700}, {{3, 5}, 500}, {{2, 6}, 600}, {{6, 6}, 500}}, 1000));
  FilterAssignment fa = assignment({{2, 2, 6}, {3, 1, 2}, {1, 2, 4}, {3, 3, 1}});
  engine.watch(&fa);
  const std::string out =
      captured_stdout([&] { find_filters_exhaustive(engine, transform(3), fa, printing_progress()); });

  EXPECT_EQ(fa, assignment({{2, 2, 3}, {3, 1, 5}, {1, 2, 4}, {3, 3, 1}}));
  ASSERT_EQ(engine.trials.size(), 49u);
  EXPECT_EQ(engine.trials.front(), assignment({{1, 2, 4}, {3, 3, 1}}));
  for (const FilterAssignment& tried : engine.trials) {
    EXPECT_EQ(tried[0][1], 4);
    EXPECT_EQ(tried[2][2], 1);
  }
  std::vector<std::string> lines;
  for (size_t at = out.find("after"); at != std::string::npos; at = out.find("after", at + 1)) {
    lines.push_back(out.substr(at, out.find('\n', at) - at));
  }
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_EQ(lines[0], "after combination 1 ( 0 0 ) bits 1000 best_bits 1000 ( 0 0 )");
  EXPECT_EQ(lines[1], "after combination 2 ( 1 0 ) bits 1000 best_bits 1000 ( 0 0 )");
  EXPECT_EQ(lines[11], "after combination 12 ( 4 1 ) bits 700 best_bits 700 ( 4 1 )");
  EXPECT_EQ(lines[12], "after combination 13 ( 5 1 ) bits 1000 best_bits 700 ( 4 1 )");
  EXPECT_EQ(lines[38], "after combination 39 ( 3 5 ) bits 500 best_bits 500 ( 3 5 )");
  EXPECT_EQ(lines[44], "after combination 45 ( 2 6 ) bits 600 best_bits 500 ( 3 5 )");
  EXPECT_EQ(lines[48], "after combination 49 ( 6 6 ) bits 500 best_bits 500 ( 3 5 )");
  EXPECT_TRUE(engine.announcements_kept());
}

struct RgbPlanes {
  Plane r, g, b;
};

// A 1 x 4 image for RDgDb in mode 1 (entropy of the samples), with totals
// worked out by hand: R = 0 2 0 2 costs 4 bits, G = 0 and B = 1 nothing;
// Dg = R - G costs 4 bits unless R is read through filter 6 (zeros); Db =
// G - B is constant whatever G is read through.
RgbPlanes small_rdgdb_image() {
  return {make_plane({{0, 2, 0, 2}}), make_plane({{0, 0, 0, 0}}), make_plane({{1, 1, 1, 1}})};
}

TEST(ReferenceEngine, TrialPricesFreshlyTransformedCopies) {
  const RgbPlanes in = small_rdgdb_image();
  const RgbPlanes before = in;
  const SearchInput search(256, transform(3), Estimate{Measure::samples, Subset::all}, in.r, in.g, in.b,
                           printing_context(), printing_progress());
  const std::unique_ptr<TrialEngine> engine = make_reference_engine(search);
  struct Case {
    FilterAssignment fa;
    double total;
  };
  const Case cases[] = {
      {FilterAssignment{}, 8.0},      {assignment({{3, 1, 6}}), 4.0},
      {assignment({{2, 2, 6}}), 8.0}, {assignment({{2, 2, 6}, {3, 1, 6}}), 4.0},
      {FilterAssignment{}, 8.0},  // nothing of an earlier trial lingers
  };
  for (const Case& c : cases) {
    double total = -1;
    EXPECT_EQ(captured_stdout([&] { total = engine->trial(c.fa); }), "component: 1 \ncomponent: 3 \ncomponent: 2 \n");
    EXPECT_EQ(total, c.total);
  }
  EXPECT_EQ(in.r, before.r);
  EXPECT_EQ(in.g, before.g);
  EXPECT_EQ(in.b, before.b);
}

// A grey image costs 0 bits in mode 1 whatever the filters (smoothing a
// constant keeps it, zeros make the differences constant too), so every
// trial ties and both searches keep all zeros; each trial's three progress
// lines come right before its own line.
TEST(ReferenceEngine, SearchesOverAGreyImageTieEverywhere) {
  const Plane grey(5, 4, 77);
  const std::string steps = "component: 1 \ncomponent: 3 \ncomponent: 2 \n";

  FilterAssignment fa;
  std::string expected = steps;
  for (const auto& [s, c] : positions_of(3)) {
    for (int f = 1; f <= 6; ++f)
      expected += steps + format("after iter 0 step %d component %d filter %d bits 0 best_bits 0\n", s, c, f);
  }
  RunPlan plan(3);
  plan.set_rdls_mode(1);
  plan.set_iterations(1);
  plan.set_engine(Engine::reference);
  const SearchInput search(256, transform(3), *plan.estimate(), grey, grey, grey, printing_context(),
                           printing_progress());
  EXPECT_EQ(captured_stdout([&] { find_filters(plan, search, fa); }), expected);
  EXPECT_EQ(fa, FilterAssignment{});

  expected.clear();
  for (int k = 0; k < 49; ++k) {
    expected += steps + format("after combination %d ( %d %d ) bits 0 best_bits 0 ( 0 0 )\n", k + 1, k % 7, k / 7);
  }
  plan.set_iterations(kExhaustiveIterations);
  EXPECT_EQ(captured_stdout([&] { find_filters(plan, search, fa); }), expected);
  EXPECT_EQ(fa, FilterAssignment{});
}

}  // namespace
}  // namespace lumasift::test
