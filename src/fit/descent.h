// The working parts of the fit (fit_search.h): the moves from a member to
// its neighbours in one step, and a descent over a sample set that keeps
// the current member's step outputs, so that a neighbour is priced by
// computing only the steps and components its change reaches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fit/family.h"
#include "fit/fit_search.h"
#include "fit/sample_bits.h"
#include "lumasift/context.h"

namespace lumasift {

// The members that differ from m in step s alone: that step at the finest
// shift, each operand's multiplier over the whole range, both multipliers
// by up to 2 together, the sign turned, the coarser shifts. In a fixed
// order, each once, m itself not among them.
[[nodiscard]] std::vector<FamilyMember> step_moves(const FamilyMember& m, int s);

// m's description with its bits derived, where its bounds admit it.
[[nodiscard]] std::optional<ColorTransform> admitted(const FamilyMember& m, int32_t bit_depth, bool rdls);

struct PricedMember {
  FamilyMember member;
  double bits = 0;
};

class Descent {
 public:
  Descent(const SampleSet& set, Measure measure, int32_t bit_depth, bool rdls, RunContext& context, FitStats& stats);
  ~Descent();
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;

  // The prices of admitted members on the set, each computed in full, on
  // the context's threads; nullopt for a member its bounds refuse.
  [[nodiscard]] std::vector<std::optional<double>> price(const std::vector<FamilyMember>& members);

  // Makes m (admitted) the current member.
  void start(const FamilyMember& m);

  // Prices the moves of step s and takes the lowest where it is below the
  // current price (the first of equals). Every member priced goes to `seen`.
  bool improve_step(int s, std::vector<PricedMember>& seen);

  [[nodiscard]] const FamilyMember& member() const noexcept { return member_; }
  [[nodiscard]] double bits() const noexcept { return bits_; }

 private:
  struct Scratch;
  struct Trial {
    FamilyMember member;
    ColorTransform transform;
  };
  // Prices trials on the context's threads. With `from_step` -1 each is
  // computed in full; else each differs from the current member in step
  // from_step alone, and only what that reaches is computed.
  std::vector<double> price_trials(const std::vector<Trial>& trials, int from_step);
  double price_one(const Trial& trial, int from_step, Scratch& scratch) const;

  const SampleSet& set_;
  Measure measure_;
  int32_t bit_depth_;
  bool rdls_;
  RunContext& context_;
  FitStats& stats_;
  std::vector<Scratch> scratch_;  // by part number
  FamilyMember member_;
  ColorTransform transform_;
  std::array<UninitVector<int32_t>, 3> step_out_;  // each step's output: its replaced component's values
  std::array<double, 3> component_bits_{};
  double bits_ = 0;
};

}  // namespace lumasift
