// The fast engine's orchestrator: it answers trials from the bits of step
// outputs priced before, and computes the missing ones a chunk at a time
// (chunk_planner.h) with the row passes (row_passes.h) over the planes of
// the search's layouts (tile_layout.h), every pass split over the cores.
// Computed states (step outputs that later steps read) stay in a small
// cache, most recently used first.
#include "search/fast_engine.h"

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "estimate/entropy.h"
#include "estimate/estimator.h"
#include "search/chunk_planner.h"
#include "search/compressed_sizes.h"
#include "search/engine_budget.h"
#include "search/engine_structure.h"
#include "search/plane_view.h"
#include "search/row_passes.h"
#include "search/tile_layout.h"

namespace lumasift {

namespace {

using engine::Budget;
using engine::BufferPtr;
using engine::ChunkPlan;
using engine::FKey;
using engine::Histogram;
using engine::Key;
using engine::Layout;
using engine::Layouts;
using engine::StepPlan;
using engine::Structure;
using engine::Tile;
using engine::Unit;
using engine::View;

template <typename T>
class FastEngine final : public TrialEngine {
 public:
  FastEngine(const SearchInput& in, const Structure& st);
  double trial(const FilterAssignment& fa) override;
  void expect(const std::vector<FilterAssignment>& upcoming) override {
    upcoming_ = upcoming;
    cursor_ = 0;
    if (compressed_) compressed_->restart();
  }

 private:
  TrialEngine& reference() {
    if (!reference_) reference_ = make_reference_engine(in_);
    return *reference_;
  }
  void setup();
  double compressed_trial(const FilterAssignment& fa);
  Plane written_component(Key id, int c);
  void compute_chunk(const FilterAssignment& fa);
  View<T> state_view(Key id);
  std::vector<View<T>> filtered_many(const std::vector<FKey>& keys);
  View<T> compute_state(Key id);
  StepPlan<T> plan(int s, const View<T>* operand_views) const {
    return engine::step_plan(in_.transform.step[s], st_.operands[s], st_.nops[s], operand_views);
  }
  struct Scratch {
    std::vector<Histogram> hists;  // one per unit of a batch
    std::vector<int32_t> merged, sum, err;
    std::vector<T> prev;
  };
  void run_batch(int s, const engine::StepWork& work, const engine::Batch& b, const std::map<FKey, View<T>>& made,
                 const std::unordered_set<Key>& read_later);
  void run_units(int s, const std::vector<const Unit*>& batch, const std::vector<StepPlan<T>>& plans,
                 const std::unordered_set<Key>& read_later);
  void lift_and_count(const StepPlan<T>& sp, const engine::CountSpec& cs, size_t k, const Tile& t, int32_t i0,
                      int32_t i1, T* out, Scratch& sc, Histogram& hist);
  double price(size_t u, std::vector<int32_t>& merged);
  void remember_state(Key id, View<T> v) {
    states_.emplace_front(id, std::move(v));
    if (states_.size() > budget_.planes) states_.pop_back();
  }
  template <typename Fn>
  void for_parts(const Layout& layout, Fn&& fn);
  [[nodiscard]] int parts_now() const noexcept;

  SearchInput in_;
  Structure st_;
  int32_t h_, w_;
  std::unique_ptr<TrialEngine> reference_;
  int32_t offset_[3] = {0, 0, 0};
  int32_t value_offset_[3] = {0, 0, 0};
  int32_t val_range_[3] = {0, 0, 0};
  bool subset_ = false;
  bool ready_ = false;

  Layouts layouts_;
  View<T> original_[3];

  std::unordered_map<Key, double> bits_;
  std::list<std::pair<Key, View<T>>> states_;  // most recently used first
  std::vector<FilterAssignment> upcoming_;
  size_t cursor_ = 0;
  std::unique_ptr<engine::CompressedSizes> compressed_;  // RDLS_MODE 1000

  int parts_ = 1;                 // every pass is split into this many parts
  std::vector<Scratch> scratch_;  // one per part
  Budget budget_;
  BufferPtr<T> out_scratch_;
};

template <typename T>
FastEngine<T>::FastEngine(const SearchInput& in, const Structure& st) : in_(in), st_(st), h_(in.height), w_(in.width) {
  const ColorTransform& t = in_.transform;
  for (int c = 0; c < 3; ++c) {
    offset_[c] = expansion_offset(in_.sample_range, t, c);
    value_offset_[c] = component_value_offset(in_.sample_range, t, c);
    val_range_[c] = (in_.sample_range << t.expansion[c]) << t.rdls_expansion[c];
  }
}

template <typename T>
double FastEngine<T>::trial(const FilterAssignment& fa) {
  if (!engine::models(st_, fa)) return reference().trial(fa);
  for (int s = 0; s < 3; ++s) print_step_line(st_.r[s], *in_.progress);
  if (in_.estimate.measure == Measure::compressor) return compressed_trial(fa);
  setup();
  Key keys[3];
  bool missing = false;
  for (int s = 0; s < 3; ++s) {
    keys[s] = st_.output_key(s, fa);
    missing = missing || bits_.find(keys[s]) == bits_.end();
  }
  if (missing) compute_chunk(fa);
  double bits[3] = {0, 0, 0};
  for (int s = 0; s < 3; ++s) bits[st_.r[s]] = bits_.at(keys[s]);
  return (bits[0] + bits[1]) + bits[2];
}

// The external compressor measures whole components, each distinct one
// once (compressed_sizes.h); the components come from the cached step
// outputs.
template <typename T>
double FastEngine<T>::compressed_trial(const FilterAssignment& fa) {
  setup();
  if (!compressed_) {
    engine::CompressedSizes::Source source;
    source.key = [this](const FilterAssignment& trial, int c, Key& key) {
      if (!engine::models(st_, trial)) return false;
      key = st_.output_key(st_.step_of(c), trial);
      return true;
    };
    source.component = [this](Key id, int c) { return written_component(id, c); };
    for (int c = 0; c < 3; ++c) {
      source.levels[c] = in_.sample_range << in_.transform.expansion[c];
      source.extra_bits[c] = in_.transform.rdls_expansion[c];
    }
    source.pixels = static_cast<size_t>(h_) * static_cast<size_t>(w_);
    source.parts = parts_;
    compressed_ = std::make_unique<engine::CompressedSizes>(in_.compressor, std::move(source), upcoming_, *in_.context);
  }
  return compressed_->trial_bits(fa);
}

// Component c from step output `id`, with its value offset, as the
// compressor is given it.
template <typename T>
Plane FastEngine<T>::written_component(Key id, int c) {
  Plane component = Plane::uninitialized(h_, w_, blocks_of(*in_.context));
  const View<T> v = state_view(id);
  const int32_t offset = offset_[c];
  int32_t first = 0;
  for (int32_t i = 0; i < h_; ++i) {
    const T* src = v.row(0, i, first);
    int32_t* dst = component.row(i);
    for (int32_t j = 0; j < w_; ++j) dst[j] = src[j] + offset;
  }
  return component;
}

template <typename T>
void FastEngine<T>::setup() {
  if (ready_) return;
  ready_ = true;
  const Estimate& e = in_.estimate;
  subset_ = e.measure != Measure::compressor && e.uses_subset(h_, w_);
  if (subset_) {
    // One tile per position, or per field of the grid.
    const size_t per_tile = e.subset == Subset::fields ? size_t{kSubsetFieldSide} * kSubsetFieldSide : 1;
    layouts_ = engine::subset_layouts(st_, subset_positions(e.subset, h_, w_), per_tile, e.measure != Measure::samples,
                                      h_, w_);
  } else {
    layouts_ = engine::whole_image_layouts(h_, w_);
  }
  parts_ = engine::engine_parts(in_.context->threads());

  for (int c = 0; c < 3; ++c) {
    const Layout* tiles = subset_ ? &layouts_.input : nullptr;
    original_[c] = in_.narrow[c] != nullptr ? engine::input_view<T>(*in_.narrow[c], tiles, blocks_of(*in_.context))
                                            : engine::input_view<T>(*in_.planes[c], tiles, blocks_of(*in_.context));
  }

  int32_t max_range = 0;
  for (int c = 0; c < 3; ++c) max_range = std::max(max_range, val_range_[c]);
  int32_t max_cols = 0;
  size_t max_total = 0;
  for (const Layout& layout : layouts_.step) {
    for (const Tile& t : layout.tiles) max_cols = std::max(max_cols, t.cols);
    max_total = std::max(max_total, layout.total);
  }
  budget_ = engine::engine_budget(max_range, parts_, max_total, sizeof(T));
  scratch_.resize(static_cast<size_t>(parts_));
  for (Scratch& sc : scratch_) {
    sc.merged.assign(budget_.hist_values, 0);
    sc.sum.resize(static_cast<size_t>(max_cols));
    sc.err.resize(static_cast<size_t>(max_cols));
    sc.prev.resize(static_cast<size_t>(max_cols));
  }
  out_scratch_ = std::make_shared<engine::Buffer<T>>(max_total, blocks_of(*in_.context));
}

// Runs fn(part, tile, first row, end row) over the layout, split by rows
// (one tile) or by tiles into no more of the engine's parts than there are
// threads free for them now (beside this one, other candidates of a choice
// may be at work), on the context's threads. What a pass computes never
// depends on its parts: each part lifts the row above its first one itself,
// and the histograms of the parts add up.
template <typename T>
int FastEngine<T>::parts_now() const noexcept {
  return std::max(1, std::min(parts_, pool_of(*in_.context).free_threads()));
}

template <typename T>
template <typename Fn>
void FastEngine<T>::for_parts(const Layout& layout, Fn&& fn) {
  const int n = parts_now();
  if (layout.tiles.size() == 1) {
    const Tile& t = layout.tiles[0];
    run_parts(*in_.context, n, [&](int th) {
      long b = 0;
      long e = 0;
      TaskPool::part_range(t.rows, th, n, b, e);
      if (b < e) fn(th, size_t{0}, t.top + static_cast<int32_t>(b), t.top + static_cast<int32_t>(e));
    });
  } else {
    run_parts(*in_.context, n, [&](int th) {
      long b = 0;
      long e = 0;
      TaskPool::part_range(static_cast<long>(layout.tiles.size()), th, n, b, e);
      for (long k = b; k < e; ++k) {
        const Tile& t = layout.tiles[static_cast<size_t>(k)];
        fn(th, static_cast<size_t>(k), t.top, t.top + t.rows);
      }
    });
  }
}

template <typename T>
View<T> FastEngine<T>::state_view(Key id) {
  if (engine::is_input_key(id)) return original_[static_cast<int>(id)];
  for (auto it = states_.begin(); it != states_.end(); ++it) {
    if (it->first == id) {
      states_.splice(states_.begin(), states_, it);
      return it->second;
    }
  }
  return compute_state(id);
}

// The filtered planes of keys, all of one level: copies are the states
// themselves, zeros read as nullptr, and every smoothing is made in one
// pass over the layout.
template <typename T>
std::vector<View<T>> FastEngine<T>::filtered_many(const std::vector<FKey>& keys) {
  std::vector<View<T>> views(keys.size());
  struct Pending {
    View<T> src;
    engine::SmoothRowFn<T> smooth;
    int32_t value_offset;
    T* out;
  };
  std::vector<Pending> pending;
  if (keys.empty()) return views;
  const Layout& layout = layouts_.step[keys[0].step];
  for (size_t q = 0; q < keys.size(); ++q) {
    const FKey& fk = keys[q];
    LS_ASSERT(fk.step == keys[0].step);
    const FilterKind kind = DENOISE_PARAMS[fk.filter].kind;
    if (kind == FilterKind::zeros) continue;  // read as zeros
    View<T> src = state_view(fk.state);
    if (kind == FilterKind::copy) {
      views[q] = std::move(src);
      continue;
    }
    BufferPtr<T> buf = std::make_shared<engine::Buffer<T>>(layout.total, blocks_of(*in_.context));
    T* out = buf->data;
    views[q] = engine::tiled_view(std::move(buf), layout);
    // The component a state belongs to fixes the filter's value offset.
    const int c = st_.component_of(fk.state);
    pending.push_back(Pending{std::move(src), engine::smooth_row_for<T>(fk.filter), value_offset_[c], out});
  }
  if (pending.empty()) return views;
  for_parts(layout, [&](int, size_t k, int32_t i0, int32_t i1) {
    const Tile& t = layout.tiles[k];
    for (const Pending& p : pending) {
      for (int32_t i = i0; i < i1; ++i) {
        p.smooth(p.src, k, i, t.left, t.cols, p.value_offset, h_, w_, engine::tile_row(p.out, t, i));
      }
    }
  });
  return views;
}

template <typename T>
View<T> FastEngine<T>::compute_state(Key id) {
  const int s = engine::key_step(id);
  const FilterAssignment fa = engine::key_assignment(id);
  FKey ops[2];
  st_.operand_keys(s, fa, ops);
  const std::vector<View<T>> views = filtered_many(std::vector<FKey>(ops, ops + st_.nops[s]));
  const StepPlan<T> sp = plan(s, views.data());
  const Layout& layout = layouts_.step[s];
  BufferPtr<T> buf = std::make_shared<engine::Buffer<T>>(layout.total, blocks_of(*in_.context));
  T* out = buf->data;
  const View<T>& old = original_[sp.replaced];
  for_parts(layout, [&](int th, size_t k, int32_t i0, int32_t i1) {
    const Tile& t = layout.tiles[k];
    if (subset_) {
      engine::lift_tile(sp, k, t, old, out + t.offset);
      return;
    }
    for (int32_t i = i0; i < i1; ++i) {
      engine::lift_row(sp, k, i, t.left, t.cols, old.data + static_cast<size_t>(i) * old.stride + t.left,
                       engine::tile_row(out, t, i), scratch_[static_cast<size_t>(th)].sum.data());
    }
  });
  View<T> v = engine::tiled_view(std::move(buf), layout);
  remember_state(id, v);
  return v;
}

// Lifts and prices a batch of units of step s in one pass: each part lifts
// and counts its share of every unit's rows, then merges and prices its
// share of the units. Outputs that later steps read are kept as states.
template <typename T>
void FastEngine<T>::run_units(int s, const std::vector<const Unit*>& batch, const std::vector<StepPlan<T>>& plans,
                              const std::unordered_set<Key>& read_later) {
  const Layout& layout = layouts_.step[s];
  const int r = st_.r[s];
  const engine::CountSpec cs{in_.estimate.measure, val_range_[r], offset_[r]};
  const size_t n = batch.size();
  std::vector<BufferPtr<T>> outputs(n);
  for (size_t u = 0; u < n; ++u) {
    outputs[u] = read_later.contains(batch[u]->key) ? std::make_shared<engine::Buffer<T>>(layout.total, blocks_of(*in_.context)) : out_scratch_;
  }
  for (Scratch& sc : scratch_) {
    if (sc.hists.size() < n) sc.hists.resize(n);
    for (size_t u = 0; u < n; ++u) {
      if (sc.hists[u].counts.empty()) sc.hists[u].resize(budget_.hist_values);
    }
  }
  for_parts(layout, [&](int th, size_t k, int32_t i0, int32_t i1) {
    Scratch& sc = scratch_[static_cast<size_t>(th)];
    for (size_t u = 0; u < n; ++u) {
      lift_and_count(plans[u], cs, k, layout.tiles[k], i0, i1, outputs[u]->data, sc, sc.hists[u]);
    }
  });
  std::vector<double> bits(n, 0.0);
  const int threads = parts_now();
  run_parts(*in_.context, threads, [&](int th) {
    std::vector<int32_t>& merged = scratch_[static_cast<size_t>(th)].merged;
    for (auto u = static_cast<size_t>(th); u < n; u += static_cast<size_t>(threads)) bits[u] = price(u, merged);
  });
  for (size_t u = 0; u < n; ++u) {
    bits_[batch[u]->key] = bits[u];
    if (outputs[u] != out_scratch_) remember_state(batch[u]->key, engine::tiled_view(std::move(outputs[u]), layout));
  }
}

// One thread's part of one unit: rows i0..i1 of tile k lifted into out and
// counted into hist.
template <typename T>
void FastEngine<T>::lift_and_count(const StepPlan<T>& sp, const engine::CountSpec& cs, size_t k, const Tile& t,
                                   int32_t i0, int32_t i1, T* out, Scratch& sc, Histogram& hist) {
  const View<T>& old = original_[sp.replaced];
  if (subset_) {
    engine::lift_tile(sp, k, t, old, out + t.offset);
    const PixelPos* pos = layouts_.est_pos.data();
    engine::count_positions(cs, out, t, pos + layouts_.est_begin[k], pos + layouts_.est_begin[k + 1], hist);
    return;
  }
  // Whole image: lift and count row by row; the row above this part's first
  // row is lifted again privately.
  auto old_row = [&](int32_t i) { return old.data + static_cast<size_t>(i) * old.stride + t.left; };
  const T* up = nullptr;
  if (i0 > 0) {
    engine::lift_row(sp, k, i0 - 1, t.left, t.cols, old_row(i0 - 1), sc.prev.data(), sc.sum.data());
    up = sc.prev.data();
  }
  for (int32_t i = i0; i < i1; ++i) {
    T* cur = engine::tile_row(out, t, i);
    engine::lift_row(sp, k, i, t.left, t.cols, old_row(i), cur, sc.sum.data());
    engine::count_row(cs, i, cur, up, t.cols, sc.err.data(), hist);
    up = cur;
  }
}

// The bits of unit u of the batch: the threads' histograms merged (and
// cleared) into `merged`, at zero-order entropy.
template <typename T>
double FastEngine<T>::price(size_t u, std::vector<int32_t>& merged) {
  size_t lo = SIZE_MAX;
  size_t hi = 0;
  for (const Scratch& sc : scratch_) {
    lo = std::min(lo, sc.hists[u].lo);
    hi = std::max(hi, sc.hists[u].hi);
  }
  LS_ASSERT(lo <= hi);
  std::fill(merged.begin() + static_cast<long>(lo), merged.begin() + static_cast<long>(hi) + 1, 0);
  for (Scratch& sc : scratch_) sc.hists[u].drain(merged.data());
  const double pixels =
      subset_ ? static_cast<double>(kSubsetBlockSide) * kSubsetBlockSide : static_cast<double>(h_) * w_;
  return h0_bits_from_counts(merged.data() + lo, hi - lo + 1, pixels);
}

// Computes the chunk of fa as planned: per step, the kept planes, then each
// group's planes and its batches.
template <typename T>
void FastEngine<T>::compute_chunk(const FilterAssignment& fa) {
  const std::vector<const FilterAssignment*> candidates = engine::chunk_candidates(fa, upcoming_, cursor_);
  const ChunkPlan chunk = engine::plan_chunk(
      st_, candidates, [this](Key k) { return bits_.contains(k); },
      engine::ChunkLimits{engine::kChunkUnits, budget_.planes, budget_.batch});
  for (int s = 0; s < 3; ++s) {
    const engine::StepWork& work = chunk.step[s];
    if (work.units.empty()) continue;
    std::map<FKey, View<T>> made;
    auto make = [&](const std::vector<FKey>& keys) {
      std::vector<View<T>> views = filtered_many(keys);
      for (size_t q = 0; q < keys.size(); ++q) made[keys[q]] = std::move(views[q]);
    };
    if (!work.kept.empty()) make(work.kept);
    for (const engine::PlaneGroup& group : work.groups) {
      if (!group.planes.empty()) make(group.planes);
      for (const engine::Batch& b : group.batches) run_batch(s, work, b, made, chunk.read_later);
      for (const FKey& k : group.planes) made.erase(k);
    }
  }
}

// Runs one batch of step s's units with the planes they read, made.
template <typename T>
void FastEngine<T>::run_batch(int s, const engine::StepWork& work, const engine::Batch& b,
                              const std::map<FKey, View<T>>& made, const std::unordered_set<Key>& read_later) {
  std::vector<const Unit*> batch;
  std::vector<StepPlan<T>> plans;
  std::vector<std::array<View<T>, 2>> views(b.end - b.begin);
  for (size_t i = b.begin; i < b.end; ++i) {
    const Unit& unit = work.units[i];
    std::array<View<T>, 2>& v = views[i - b.begin];
    for (int o = 0; o < st_.nops[s]; ++o) v[static_cast<size_t>(o)] = made.at(unit.op[o]);
    batch.push_back(&unit);
    plans.push_back(plan(s, v.data()));
  }
  run_units(s, batch, plans, read_later);
}

}  // namespace

int fast_engine_sample_bits(const SearchInput& in) {
  // Planes are kept in 16 bits when every value of every component fits:
  // each lies strictly within +-(sample_range << (expansion + rdls_expansion)).
  for (int c = 0; c < 3; ++c) {
    if (component_value_offset(in.sample_range, in.transform, c) > 32768) return 32;
  }
  return 16;
}

std::unique_ptr<TrialEngine> make_fast_engine(const SearchInput& in) {
  const Structure st(in.transform);
  if (st.ok && fast_engine_sample_bits(in) == 16) return std::make_unique<FastEngine<int16_t>>(in, st);
  return std::make_unique<FastEngine<int32_t>>(in, st);
}

}  // namespace lumasift
