// What the fast engine knows of a transform (engine_structure.h): the keys
// of step outputs and filtered planes, how the steps feed each other, and
// the assignments it models.
#include "search/engine_structure.h"

#include "denoise/smoothing_rule.h"

namespace lumasift::engine {

namespace {

// Names each step output by its step and just the filters that influence it, so trials that differ
// elsewhere share one result. The Structure constructor walks the steps in order to gather those
// dependencies; step_key packs the filters and key_assignment unpacks them when a state must be
// recomputed. models has to accept an assignment before its keys are used.
constexpr bool modelled(const DenoiseParams& p) {
  if (p.kind == FilterKind::copy || p.kind == FilterKind::zeros) return true;
  return is_3x3_smoothing(p) && smoothing_kernel_index(p.centerweight) >= 0;
}

// The engine models every filter of the table.
static_assert([] {
  for (const DenoiseParams& p : DENOISE_PARAMS) {
    if (!modelled(p)) return false;
  }
  return true;
}());

}  // namespace

Key step_key(int s, uint32_t deps, const FilterAssignment& fa) {
  // s + 1 keeps step 0 apart from input keys. Filter 5 at position 4 of step 1 adds 5 << 12 to 2
  // << 40.
  Key k = Key(s + 1) << 40;
  for (int p = 0; p < 9; ++p) {
    if (((deps >> p) & 1U) != 0) k |= Key(fa[p / 3][p % 3]) << (kKeyFilterBits * p);
  }
  return k;
}

int key_step(Key k) { return static_cast<int>(k >> 40) - 1; }

FilterAssignment key_assignment(Key k) {
  constexpr Key kMask = (Key{1} << kKeyFilterBits) - 1;
  FilterAssignment fa;
  for (int p = 0; p < 9; ++p) fa[p / 3][p % 3] = static_cast<int32_t>((k >> (kKeyFilterBits * p)) & kMask);
  return fa;
}

bool models_filter(const DenoiseParams& p) { return modelled(p); }

Structure::Structure(const ColorTransform& t) {
  int replaced_by[3] = {-1, -1, -1};
  for (int s = 0; s < 3; ++s) {
    const LiftingStep& st = t.step[s];
    r[s] = st.replaced;
    // A failure leaves later entries at their defaults, so ok must be tested first.
    if (!valid_step(st) || replaced_by[st.replaced] >= 0) {
      ok = false;
      return;
    }
    for (int c = 0; c < 3; ++c) {
      before[s][c] = replaced_by[c];
      if (!st.operand(c)) continue;
      if (nops[s] == 2) {
        ok = false;
        return;
      }
      operands[s][nops[s]++] = c;
      deps[s] |= 1u << (3 * s + c);
      // Earlier masks are complete by now, so indirect inputs count too: if step 2 reads what step
      // 0 replaced, step 0's positions join deps[2].
      if (replaced_by[c] >= 0) deps[s] |= deps[replaced_by[c]];
    }
    replaced_by[st.replaced] = s;
  }
  for (int c = 0; c < 3; ++c) ok = ok && (t.expansion[c] == 0 || t.expansion[c] == 1);
}

void Structure::operand_keys(int s, const FilterAssignment& fa, FKey* out) const {
  for (int o = 0; o < nops[s]; ++o) {
    const int c = operands[s][o];
    out[o] = FKey{state_id(s, c, fa), fa[s][c], s};
  }
}

// Needs ok: the three replaced components then differ, so step 2 is the answer once 0 and 1 fail.
int Structure::step_of(int c) const {
  int s = 0;
  while (s < 2 && r[s] != c) ++s;
  return s;
}

bool models(const Structure& st, const FilterAssignment& fa) {
  if (!st.ok) return false;
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) {
      const int32_t f = fa[s][c];
      // The range tests must precede the table lookup; a number above 7 would spill into the next
      // position's key bits.
      if (f < 0 || f >= kFilterCount || f >= (1 << kKeyFilterBits) || !models_filter(DENOISE_PARAMS[f])) return false;
    }
    if (fa[s][st.r[s]] != 0) return false;
  }
  return true;
}

}  // namespace lumasift::engine
