// The moves of the fit and its descent over a sample set (descent.h).
#include "fit/descent.h"

#include <algorithm>
#include <cstdlib>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "fit/lift_rows.h"
#include "transform/transform_bounds.h"

namespace lumasift {

namespace {

// m * 2^k / 16 rounded to the nearest, halves away from 0, within the
// multipliers' range.
int32_t rescaled(int32_t m, int k) {
  // The magnitude is rounded and the sign put back after, so that m and -m stay mirrored: 5 at k =
  // 3 gives (40 + 8) >> 4 = 3, and -5 gives -3.
  const int32_t a = (std::abs(m) * (1 << k) + 8) >> 4;
  return std::clamp(m < 0 ? -a : a, -kFamilyMaxMul, kFamilyMaxMul);
}

// Step st (replacing r) at the finest shift: the terms' shifts folded into
// their multipliers, exactly where the multiplier stays in range.
FamilyStep finest(const FamilyStep& st, int r) {
  FamilyStep f = st;
  f.shift = kFamilyMaxShift;
  for (int c = 0; c < 3; ++c) {
    const FamilyTerm& t = st.term[c];
    // The replaced channel's term, an unread one and a ceil_half one are copied as they stand, so
    // a term may still carry its own shift after this.
    if (c == r || !t.reads() || t.ceil_half) continue;
    const int k = kFamilyMaxShift - st.shift - t.shift;
    // A negative k means that the two shifts together exceed the finest; rescaled() then
    // multiplies by 2^(4 + k) / 16 = 2^k with rounding, which needs k to be at least -4. For k =
    // -1, a multiplier of 5 becomes 3.
    const int32_t m = k >= 0 ? std::clamp(t.mul * (1 << k), -kFamilyMaxMul, kFamilyMaxMul) : rescaled(t.mul, 4 + k);
    f.term[c] = {m, 0, false};
  }
  return f;
}

// Keeps a move only if it is in range and, in canonical form, neither `from` nor one already
// listed. `from` is compared as it stands, so it has to be canonical itself to be recognised.
void add_move(std::vector<FamilyMember>& moves, const FamilyMember& move, const FamilyMember& from) {
  if (!in_family_ranges(move)) return;
  const FamilyMember m = canonical(move);
  if (m == from) return;
  if (std::find(moves.begin(), moves.end(), m) != moves.end()) return;
  moves.push_back(m);
}

}  // namespace

std::vector<FamilyMember> step_moves(const FamilyMember& m, int s) {
  std::vector<FamilyMember> moves;
  const int r = m.replaced[s];
  int ops[2];
  for (int c = 0, k = 0; c < 3; ++c) {
    // ops has room for exactly the two channels other than r, so r must be 0, 1 or 2.
    if (c != r) ops[k++] = c;
  }
  FamilyMember base = m;
  base.step[s] = finest(m.step[s], r);
  // Folding the shifts may round or clamp a multiplier and so give another member; where it does
  // not, add_move() drops this one as equal to m.
  add_move(moves, base, m);
  // Each operand's multiplier over its range, the other term as it stands.
  for (const int c : ops) {
    for (int32_t mul = -kFamilyMaxMul; mul <= kFamilyMaxMul; ++mul) {
      FamilyMember x = base;
      x.step[s].term[c] = {mul, 0, false};
      add_move(moves, x, m);
    }
    if (c == 2) {
      FamilyMember x = base;
      x.step[s].term[c] = {0, 0, true};
      add_move(moves, x, m);
    }
  }
  // Both multipliers at once, by up to 2 each.
  const FamilyTerm& ta = base.step[s].term[ops[0]];
  const FamilyTerm& tb = base.step[s].term[ops[1]];
  if (!ta.ceil_half && !tb.ceil_half && ta.shift == 0 && tb.shift == 0) {
    for (int32_t i = -2; i <= 2; ++i) {
      for (int32_t j = -2; j <= 2; ++j) {
        // With i or j at 0 only one multiplier moves, which the sweep above has covered; 16 of the
        // 25 pairs remain.
        if (i == 0 || j == 0) continue;
        FamilyMember x = base;
        x.step[s].term[ops[0]].mul += i;
        x.step[s].term[ops[1]].mul += j;
        add_move(moves, x, m);
      }
    }
  }
  // The sign turned, with the terms: the same differences, mirrored.
  const FamilyStep& st = m.step[s];
  if (!st.term[ops[0]].ceil_half && !st.term[ops[1]].ceil_half) {
    // Built from m rather than base, so the shifts stay as they are and no rounding can disturb
    // the mirror image.
    FamilyMember x = m;
    x.step[s].sign = -st.sign;
    for (const int c : ops) x.step[s].term[c].mul = -st.term[c].mul;
    add_move(moves, x, m);
  }
  // The coarser shifts, the multipliers rescaled.
  for (int k = 0; k < kFamilyMaxShift; ++k) {
    FamilyMember x = base;
    x.step[s].shift = k;
    for (const int c : ops) {
      FamilyTerm& t = x.step[s].term[c];
      // Scaling by 2^k / 16 keeps the ratio as near as rounding allows: 12 at k = 2 becomes (48 +
      // 8) >> 4 = 3, and 12/16 = 3/4.
      if (!t.ceil_half) t.mul = rescaled(t.mul, k);
    }
    add_move(moves, x, m);
  }
  return moves;
}

// Gives the member's transform with the derived expansions filled in, which pricing needs to size
// its counts, or nothing where the bounds do not hold at this bit depth.
std::optional<ColorTransform> admitted(const FamilyMember& m, int32_t bit_depth, bool rdls) {
  const ColorTransform t = member_transform(m);
  const TransformBounds b = derive_bounds(t, bit_depth, rdls);
  if (!b.ok()) return std::nullopt;
  ColorTransform d = t;
  for (int c = 0; c < 3; ++c) {
    d.expansion[c] = b.expansion[c];
    d.rdls_expansion[c] = b.rdls_expansion[c];
  }
  return d;
}

// Working memory of one part of price_trials(), filled at its first trial and reused after. out is
// indexed by step, not by channel.
struct Descent::Scratch {
  std::array<UninitVector<int32_t>, 3> out;
  std::optional<ValueCounts> counts;
};

Descent::Descent(const SampleSet& set, Measure measure, int32_t bit_depth, bool rdls, RunContext& context,
                 FitStats& stats)
    : set_(set),
      measure_(measure),
      bit_depth_(bit_depth),
      rdls_(rdls),
      context_(context),
      stats_(stats),
      scratch_(static_cast<size_t>(context.threads())) {}

Descent::~Descent() = default;

// Prices a trial by lifting the samples and counting each component. With from_step at 0 or above,
// the trial may differ from the current member in that step alone, since the other results are
// taken from what start() stored; a negative from_step uses nothing stored.
double Descent::price_one(const Trial& trial, int from_step, Scratch& scratch) const {
  const size_t n = set_.layout.size();
  if (!scratch.counts) {
    scratch.counts.emplace(bit_depth_);
    for (auto& out : scratch.out) out.resize(n);
  }
  const bool fresh = from_step < 0;
  const int32_t* slot[3] = {set_.channels[0].data(), set_.channels[1].data(), set_.channels[2].data()};
  bool changed[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    const LiftingStep& step = trial.transform.step[k];
    const int r = step.replaced;
    // A step is run again if it is the altered one, or if the channel it replaces or one it reads
    // has changed. With step 1 altered and replacing channel 0, step 0 is reused, and step 2 runs
    // only if it replaces or reads channel 0.
    bool needed = fresh || k == from_step || changed[r];
    for (int c = 0; c < 3; ++c) needed = needed || (step.operand(c) && changed[c]);
    if (needed) {
      lift_run(run_step(step), slot, scratch.out[k].data(), n);
      // Redirected only after the run, so the step reads the old channel and later steps the new
      // one; the samples themselves are never overwritten.
      slot[r] = scratch.out[k].data();
      changed[r] = true;
    } else {
      slot[r] = step_out_[k].data();
    }
  }
  std::array<double, 3> bits{};
  for (int c = 0; c < 3; ++c) {
    // The expansion sets the range handed to the count, so stored bits hold only while it is the
    // same too.
    if (!fresh && !changed[c] && trial.transform.expansion[c] == transform_.expansion[c]) {
      bits[c] = component_bits_[c];
      continue;
    }
    scratch.counts->clear();
    scratch.counts->count(measure_, slot[c], set_.layout, trial.transform.expansion[c] << bit_depth_);
    bits[c] = scratch.counts->bits();
  }
  return total_bits(bits);
}

std::vector<double> Descent::price_trials(const std::vector<Trial>& trials, int from_step) {
  std::vector<double> bits(trials.size(), 0.0);
  if (trials.empty()) return bits;
  const int parts = std::max(1, std::min<int>(pool_of(context_).free_threads(), static_cast<int>(trials.size())));
  run_parts(context_, parts, [&](int part) {
    long begin = 0;
    long end = 0;
    TaskPool::part_range(static_cast<long>(trials.size()), part, parts, begin, end);
    // Each part writes its own range of bits and uses its own scratch, so no lock is needed and
    // the results keep the order of the trials.
    for (long k = begin; k < end; ++k) bits[k] = price_one(trials[k], from_step, scratch_[part]);
  });
  stats_.priced += static_cast<int64_t>(trials.size());
  return bits;
}

// The result lines up with `members`, with nothing at the refused ones. Each is priced from the
// samples up, so no start() is needed before.
std::vector<std::optional<double>> Descent::price(const std::vector<FamilyMember>& members) {
  std::vector<Trial> trials;
  std::vector<size_t> index;
  for (size_t k = 0; k < members.size(); ++k) {
    ++stats_.tried;
    const std::optional<ColorTransform> t = admitted(members[k], bit_depth_, rdls_);
    if (!t) {
      ++stats_.refused;
      continue;
    }
    trials.push_back({members[k], *t});
    index.push_back(k);
  }
  const std::vector<double> bits = price_trials(trials, -1);
  std::vector<std::optional<double>> out(members.size());
  for (size_t k = 0; k < index.size(); ++k) out[index[k]] = bits[k];
  return out;
}

// Makes m the current member and stores its step outputs, component bits and total, the baseline
// that improve_step() prices against. m must be one that admitted() accepts.
void Descent::start(const FamilyMember& m) {
  const std::optional<ColorTransform> t = admitted(m, bit_depth_, rdls_);
  LS_ASSERT(t.has_value());
  member_ = m;
  transform_ = *t;
  const size_t n = set_.layout.size();
  const int32_t* slot[3] = {set_.channels[0].data(), set_.channels[1].data(), set_.channels[2].data()};
  for (int k = 0; k < 3; ++k) {
    step_out_[k].resize(n);
    lift_run(run_step(transform_.step[k]), slot, step_out_[k].data(), n);
    slot[transform_.step[k].replaced] = step_out_[k].data();
  }
  ValueCounts counts(bit_depth_);
  for (int c = 0; c < 3; ++c) {
    counts.clear();
    counts.count(measure_, slot[c], set_.layout, transform_.expansion[c] << bit_depth_);
    component_bits_[c] = counts.bits();
  }
  bits_ = total_bits(component_bits_);
}

// Moves to the cheapest move of step s, if it beats the current member. Every priced move goes
// into `seen`, even when none is better.
bool Descent::improve_step(int s, std::vector<PricedMember>& seen) {
  std::vector<Trial> trials;
  for (const FamilyMember& m : step_moves(member_, s)) {
    ++stats_.tried;
    const std::optional<ColorTransform> t = admitted(m, bit_depth_, rdls_);
    if (t) {
      trials.push_back({m, *t});
    } else {
      ++stats_.refused;
    }
  }
  const std::vector<double> bits = price_trials(trials, s);
  size_t best = trials.size();
  for (size_t k = 0; k < trials.size(); ++k) {
    seen.push_back({trials[k].member, bits[k]});
    // Strictly less on both sides: an equal price is no improvement, which keeps repeated calls
    // from circling among equals, and the first of equal moves wins.
    if (bits[k] < bits_ && (best == trials.size() || bits[k] < bits[best])) best = k;
  }
  if (best == trials.size()) return false;
  start(trials[best].member);
  return true;
}

}  // namespace lumasift
