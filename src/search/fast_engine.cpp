#include "search/fast_engine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/big_alloc.h"
#include "core/diagnostics.h"
#include "denoise/denoise.h"
#include "estimate/entropy.h"
#include "estimate/estimator.h"
#include "estimate/select_pixels.h"
#include "search/engine_kernels.h"
#include "search/worker_pool.h"
#include "transform/unit_mul.h"

namespace lumasift {

namespace {

// ---------------------------------------------------------------------------
// Keys. Position p = 3 (s - 1) + (c - 1) of a (step, component) pair.

using Key = uint64_t;

// A step's output is identified by the step and the filters at the
// positions that feed it; originals by their component number alone.
Key step_key(int s, uint32_t deps, const FilterAssignment& fa) {
  Key k = Key(s) << 40;
  for (int p = 0; p < 9; ++p) {
    if ((deps >> p) & 1u) k |= Key(fa[p / 3 + 1][p % 3 + 1]) << (3 * p);
  }
  return k;
}

int key_step(Key k) { return static_cast<int>(k >> 40); }

// The assignment a step key stands for: its filters, zeros elsewhere.
FilterAssignment key_assignment(Key k) {
  FilterAssignment fa;
  for (int p = 0; p < 9; ++p) fa[p / 3 + 1][p % 3 + 1] = static_cast<int32_t>((k >> (3 * p)) & 7u);
  return fa;
}

// A filtered operand plane: a state read through a filter, laid out for
// the step that reads it.
struct FKey {
  Key state = 0;
  int filter = 0;
  int level = 0;
  friend auto operator<=>(const FKey&, const FKey&) = default;
};

// ---------------------------------------------------------------------------
// Layouts: which pixels a plane holds. The whole image as one tile, or, for
// the subset estimates, small tiles around the selected positions (with
// what their predictions, the later steps' filters and the earlier steps
// read), each stored densely one after another.

struct Tile {
  int32_t top, left, rows, cols;
  size_t offset;
};

struct Layout {
  std::vector<Tile> tiles;
  size_t total = 0;
};

// ---------------------------------------------------------------------------
// Planes of samples stored as T. Buffers are left uninitialised.

template <typename T>
struct Buffer {
  explicit Buffer(size_t n) : data(static_cast<T*>(big_allocate(n * sizeof(T)))), size(n) {}
  ~Buffer() { big_deallocate(data, size * sizeof(T)); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  T* data;
  size_t size;
};
template <typename T>
using BufferPtr = std::shared_ptr<Buffer<T>>;

// Read access to a plane: nullptr data reads as zeros; without a layout the
// plane is a whole image of `stride` columns.
template <typename T>
struct View {
  const T* data = nullptr;
  const Layout* layout = nullptr;
  int32_t stride = 0;
  std::shared_ptr<const void> keep;

  // Row i of tile k; first_col is the image column of its element 0.
  const T* row(size_t k, int32_t i, int32_t& first_col) const {
    if (layout == nullptr) {
      first_col = 0;
      return data + static_cast<size_t>(i) * static_cast<size_t>(stride);
    }
    const Tile& t = layout->tiles[k];
    first_col = t.left;
    return data + t.offset + static_cast<size_t>(i - t.top) * static_cast<size_t>(t.cols);
  }
};

template <typename T>
T* tile_row(T* base, const Tile& t, int32_t i) {
  return base + t.offset + static_cast<size_t>(i - t.top) * static_cast<size_t>(t.cols);
}

// ---------------------------------------------------------------------------
// Row passes.

// Smoothing with centre weight CW over the clipped 3 x 3 window, exactly as
// the filter of the same number, for n columns from image column j0 of row i.
template <typename T, int CW>
void smooth_row(const View<T>& src, size_t k, int32_t i, int32_t j0, int32_t n, int32_t value_offset, int32_t height,
                int32_t width, T* out) {
  int32_t fm = 0, fu = 0, fd = 0;
  const T* mid = src.row(k, i, fm);
  const T* up = i > 0 ? src.row(k, i - 1, fu) : nullptr;
  const T* dn = i + 1 < height ? src.row(k, i + 1, fd) : nullptr;
  auto generic = [&](int32_t j) {
    int32_t s = 0;
    int32_t count = 0;
    for (const auto& [r, f] : {std::pair{up, fu}, std::pair{mid, fm}, std::pair{dn, fd}}) {
      if (r == nullptr) continue;
      for (int32_t x = std::max(0, j - 1); x <= std::min(width - 1, j + 1); ++x) {
        s += r[x - f];
        ++count;
      }
    }
    return static_cast<T>(smooth_mean(s, mid[j - fm], count, CW, 1, value_offset));
  };
  const int32_t j1 = j0 + n;
  if (up == nullptr || dn == nullptr) {
    for (int32_t j = j0; j < j1; ++j) out[j - j0] = generic(j);
    return;
  }
  const int32_t a = std::max(j0, 1);
  const int32_t b = std::min(j1, width - 1);
  for (int32_t j = j0; j < std::min(a, j1); ++j) out[j - j0] = generic(j);
  if (a < b) {
    constexpr int kIndex = CW == 1 ? 0 : CW == 4 ? 1 : CW == 16 ? 2 : CW == 64 ? 3 : 4;
    kernels::table().of<T>().smooth[kIndex](up + (a - fu), mid + (a - fm), dn + (a - fd), b - a, value_offset,
                                            out + (a - j0));
  }
  for (int32_t j = std::max(b, a); j < j1; ++j) out[j - j0] = generic(j);
}

template <typename T>
using SmoothRowFn = void (*)(const View<T>&, size_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, T*);

template <typename T>
SmoothRowFn<T> smooth_for(int filter) {
  switch (DENOISE_PARAMS[filter].centerweight) {
    case 1:
      return smooth_row<T, 1>;
    case 4:
      return smooth_row<T, 4>;
    case 16:
      return smooth_row<T, 16>;
    case 64:
      return smooth_row<T, 64>;
    case 256:
      return smooth_row<T, 256>;
    default:
      return nullptr;
  }
}

// One lifting step as the engine runs it: at most two operand terms.
template <typename T>
struct Term {
  const View<T>* src = nullptr;
  int32_t mul = 0;
  int32_t shift = 0;
  bool ceil_half = false;
};

template <typename T>
struct StepPlan {
  int replaced = 0;
  int32_t sign = 1;
  int32_t out_mul = 0;
  int32_t out_shift = 0;
  Term<T> terms[2];
  int nterms = 0;
};

// New values of the replaced component along n columns from image column j0
// of image row i: sign * old + (sum of terms >> out_shift) * out_mul.
template <typename T>
void lift_row(const StepPlan<T>& sp, size_t k, int32_t i, int32_t j0, int32_t n, const T* old, T* out,
              int32_t* sum) {
  // Operands read as zeros add nothing (a zero's term is 0 in every form).
  const Term<T>* live[2];
  const T* rows[2];
  int nlive = 0;
  bool unit = UnitMul::fits(sp.sign) && UnitMul::fits(sp.out_mul);
  for (int t = 0; t < sp.nterms; ++t) {
    const Term<T>& term = sp.terms[t];
    if (term.src->data == nullptr) continue;
    int32_t first = 0;
    rows[nlive] = term.src->row(k, i, first) + (j0 - first);
    live[nlive++] = &term;
    unit = unit && (term.ceil_half || UnitMul::fits(term.mul));
  }
  const int32_t s0 = sp.out_shift & 31;
  if (unit && (nlive < 2 || !live[0]->ceil_half)) {
    const bool ceil_last = nlive > 0 && live[nlive - 1]->ceil_half;
    const UnitMul ma(nlive > 0 && !live[0]->ceil_half ? live[0]->mul : 0);
    const UnitMul mb(nlive > 1 && !live[1]->ceil_half ? live[1]->mul : 0);
    const int32_t sa = nlive > 0 ? live[0]->shift & 31 : 0;
    const int32_t sb = nlive > 1 ? live[1]->shift & 31 : 0;
    kernels::table().of<T>().lift[nlive][ceil_last ? 1 : 0](nlive > 0 ? rows[0] : nullptr, sa, ma,
                                                            nlive > 1 ? rows[1] : nullptr, sb, mb, old,
                                                            UnitMul(sp.sign), s0, UnitMul(sp.out_mul), n, out);
    return;
  }
  std::fill_n(sum, n, 0);
  for (int t = 0; t < nlive; ++t) {
    const T* p = rows[t];
    if (live[t]->ceil_half) {
      for (int32_t j = 0; j < n; ++j) sum[j] -= (p[j] + 1) >> 1;
    } else {
      const int32_t sh = live[t]->shift & 31;
      const int32_t mul = live[t]->mul;
      for (int32_t j = 0; j < n; ++j) sum[j] += (p[j] >> sh) * mul;
    }
  }
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<T>(sp.sign * old[j] + (sum[j] >> s0) * sp.out_mul);
}

// The same lift over a whole small tile, in plain loops: the subset layouts
// hold thousands of tiles of a few pixels, where per-row dispatch would cost
// more than the arithmetic.
template <typename T>
void lift_tile(const StepPlan<T>& sp, size_t k, const Tile& t, const View<T>& old, T* out) {
  const T* rows[2] = {nullptr, nullptr};
  size_t strides[2] = {0, 0};
  int32_t shifts[2] = {0, 0};
  int32_t muls[2] = {0, 0};
  bool ceil_half[2] = {false, false};
  int nlive = 0;
  for (int q = 0; q < sp.nterms; ++q) {
    const Term<T>& term = sp.terms[q];
    if (term.src->data == nullptr) continue;
    int32_t first = 0;
    rows[nlive] = term.src->row(k, t.top, first) + (t.left - first);
    strides[nlive] = term.src->layout == nullptr ? static_cast<size_t>(term.src->stride)
                                                 : static_cast<size_t>(term.src->layout->tiles[k].cols);
    shifts[nlive] = term.shift & 31;
    muls[nlive] = term.mul;
    ceil_half[nlive] = term.ceil_half;
    ++nlive;
  }
  int32_t first = 0;
  const T* o = old.row(k, t.top, first) + (t.left - first);
  const size_t old_stride = old.layout == nullptr ? static_cast<size_t>(old.stride)
                                                  : static_cast<size_t>(old.layout->tiles[k].cols);
  const int32_t s0 = sp.out_shift & 31;
  for (int32_t y = 0; y < t.rows; ++y) {
    T* dst = out + static_cast<size_t>(y) * static_cast<size_t>(t.cols);
    const T* src_old = o + static_cast<size_t>(y) * old_stride;
    for (int32_t x = 0; x < t.cols; ++x) {
      int32_t sum = 0;
      for (int q = 0; q < nlive; ++q) {
        const int32_t v = rows[q][static_cast<size_t>(y) * strides[q] + static_cast<size_t>(x)];
        sum += ceil_half[q] ? -((v + 1) >> 1) : (v >> shifts[q]) * muls[q];
      }
      dst[x] = static_cast<T>(sp.sign * src_old[x] + (sum >> s0) * sp.out_mul);
    }
  }
}

// Histogram of one thread: counters for values in [-half, half), and the
// range of indices touched since the last clear. Each value has kWays
// adjacent counters, used in turn along a row, so that runs of equal values
// do not wait on one counter's previous increment.
constexpr size_t kWays = 4;

struct Histogram {
  std::vector<int32_t> counts;  // kWays counters per value
  size_t lo = SIZE_MAX;
  size_t hi = 0;

  void resize(size_t values) { counts.assign(values * kWays, 0); }
  void touch(size_t a, size_t b) {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  // Adds this histogram's counts into `into` (one counter per value) and clears it.
  void drain(int32_t* into) {
    if (lo > hi) return;
    for (size_t x = lo; x <= hi; ++x) {
      const int32_t* c = counts.data() + x * kWays;
      into[x] += (c[0] + c[1]) + (c[2] + c[3]);
    }
    std::fill(counts.begin() + static_cast<long>(lo * kWays), counts.begin() + static_cast<long>((hi + 1) * kWays), 0);
    lo = SIZE_MAX;
    hi = 0;
  }
};

// Counts the prediction errors (or the values, kind 1) of row i from the
// values of that row and the row above, both before `offset` is added.
template <typename T>
void count_row(int kind, int32_t VAL_Range, int32_t offset, int32_t i, const T* cur, const T* up, int32_t n,
               int32_t* err, Histogram& h) {
  const kernels::Table& kt = kernels::table();
  int32_t lo = 0;
  int32_t hi = 0;
  kt.of<T>().errors(kind, VAL_Range, offset, cur, i == 0 ? nullptr : up, n, err, lo, hi);
  const int32_t half = 2 * VAL_Range;
  LS_ASSERT(lo >= -half && hi < half);
  kt.count(err, n, h.counts.data() + static_cast<size_t>(half) * kWays);
  h.touch(static_cast<size_t>(lo + half), static_cast<size_t>(hi + half));
}

// The error at one position of a tile (values before `offset`).
template <typename T>
int32_t error_at(int kind, int32_t VAL_Range, int32_t offset, const T* base, const Tile& t, int32_t i, int32_t j) {
  auto at = [&](int32_t y, int32_t x) -> int32_t { return tile_row(base, t, y)[x - t.left]; };
  const int32_t v = at(i, j);
  if (kind == 1) return v + offset;
  if (i == 0 && j == 0) return v + offset;
  if (i == 0) return v - at(i, j - 1);
  if (j == 0) return v - at(i - 1, j);
  if (kind == 2) return (v + offset) - avg_prediction(VAL_Range, at(i - 1, j) + offset, at(i, j - 1) + offset);
  return v - med_prediction(at(i - 1, j), at(i, j - 1), at(i - 1, j - 1));
}

// ---------------------------------------------------------------------------
// What is fixed for a search: the transform's structure and the layouts.

// How a transform's steps feed each other. Every table transform replaces
// each component exactly once; anything else is left to the reference.
struct Structure {
  bool ok = true;
  int r[4] = {0, 0, 0, 0};            // component replaced by step s
  uint32_t deps[4] = {0, 0, 0, 0};    // positions whose filters feed step s
  int before[4][4] = {};              // step that produced component c before step s (0: the input)
  int operands[4][2] = {};
  int nops[4] = {0, 0, 0, 0};

  explicit Structure(const ColorTransform& t) {
    int replaced_by[4] = {0, 0, 0, 0};
    for (int s = 1; s <= 3; ++s) {
      const LiftingStep& st = t.step[s];
      r[s] = st.replaced;
      if (st.replaced < 1 || st.replaced > 3 || replaced_by[st.replaced] != 0 || st.com[st.replaced].mul != 0 ||
          (st.sign != 1 && st.sign != -1)) {
        ok = false;
        return;
      }
      for (int c = 1; c <= 3; ++c) {
        before[s][c] = replaced_by[c];
        if (!st.operand(c)) continue;
        if ((st.com[c].mul == kCeilHalfMarker && c != 3) || nops[s] == 2) {
          ok = false;
          return;
        }
        operands[s][nops[s]++] = c;
        deps[s] |= 1u << (3 * (s - 1) + (c - 1));
        if (replaced_by[c] != 0) deps[s] |= deps[replaced_by[c]];
      }
      replaced_by[st.replaced] = s;
    }
    for (int c = 1; c <= 3; ++c) ok = ok && (t.expansion[c] == 0 || t.expansion[c] == 1);
  }
};

// ---------------------------------------------------------------------------

constexpr size_t kChunkUnits = 4096;

template <typename T>
class FastEngine final : public TrialEngine {
 public:
  FastEngine(const SearchInput& in, const Structure& st);
  double trial(const FilterAssignment& fa) override;
  void expect(const std::vector<FilterAssignment>& upcoming) override {
    upcoming_ = upcoming;
    cursor_ = 0;
  }

 private:
  // One step output to price: its key and the filtered planes it reads.
  struct Unit {
    Key key;
    FKey op[2];
  };

  TrialEngine& reference() {
    if (!reference_) reference_ = make_reference_engine(in_);
    return *reference_;
  }
  bool modeled(const FilterAssignment& fa) const;
  void setup();
  double compressed_trial(const FilterAssignment& fa);
  void build_layouts();
  void compute_chunk(const FilterAssignment& fa);
  Key state_id(int s, int c, const FilterAssignment& fa) const {
    const int b = st_.before[s][c];
    return b != 0 ? step_key(b, st_.deps[b], fa) : Key(c);
  }
  void operand_keys(int s, const FilterAssignment& fa, FKey* out) const;
  View<T> state_view(Key id);
  std::vector<View<T>> filtered_many(const std::vector<FKey>& keys);
  View<T> compute_state(Key id);
  StepPlan<T> plan(int s, const View<T>* operand_views) const;
  void run_units(int s, const std::vector<const Unit*>& batch, const std::vector<StepPlan<T>>& plans,
                 const std::unordered_set<Key>& read_later);
  void remember_state(Key id, View<T> v) {
    states_.emplace_front(id, std::move(v));
    if (states_.size() > limit_) states_.pop_back();
  }
  template <typename Fn>
  void for_parts(const Layout& layout, Fn&& fn);

  SearchInput in_;
  Structure st_;
  int32_t h_, w_;
  std::unique_ptr<TrialEngine> reference_;
  int32_t offset_[4] = {0, 0, 0, 0};
  int32_t value_offset_[4] = {0, 0, 0, 0};
  int32_t val_range_[4] = {0, 0, 0, 0};
  int kind_ = 0;
  bool subset_ = false;
  bool ready_ = false;

  Layout layout_[4];
  std::vector<size_t> est_begin_;  // per tile: first of its positions in est_pos_
  std::vector<PixelPos> est_pos_;  // subset positions, grouped by tile
  View<T> original_[4];

  std::unordered_map<Key, double> bits_;
  std::list<std::pair<Key, View<T>>> states_;  // most recently used first
  std::vector<FilterAssignment> upcoming_;
  size_t cursor_ = 0;

  std::unique_ptr<WorkerPool> pool_;
  struct Scratch {
    std::vector<Histogram> hists;  // one per unit of a batch
    std::vector<int32_t> merged, sum, err;
    std::vector<T> prev;
  };
  std::vector<Scratch> scratch_;
  size_t hist_values_ = 0;
  size_t batch_limit_ = 1;
  // Planes of each kind held at once: cached step outputs, shared filtered
  // planes of a step, step outputs kept by one batch.
  size_t limit_ = 2;
  BufferPtr<T> out_scratch_;
};

template <typename T>
FastEngine<T>::FastEngine(const SearchInput& in, const Structure& st)
    : in_(in), st_(st), h_(in.height), w_(in.width) {
  const ColorTransform& t = in_.transform;
  for (int c = 1; c <= 3; ++c) {
    offset_[c] = expansion_offset(in_.sample_range, t, c);
    value_offset_[c] = component_value_offset(in_.sample_range, t, c);
    val_range_[c] = (in_.sample_range << t.expansion[c]) << t.rdls_expansion[c];
  }
}

template <typename T>
bool FastEngine<T>::modeled(const FilterAssignment& fa) const {
  if (!st_.ok) return false;
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 3; ++c) {
      if (fa[s][c] < 0 || fa[s][c] >= kFilterCount) return false;
    }
    if (fa[s][st_.r[s]] != 0) return false;
  }
  return true;
}

template <typename T>
double FastEngine<T>::trial(const FilterAssignment& fa) {
  if (!modeled(fa)) return reference().trial(fa);
  for (int s = 1; s <= 3; ++s) print_step_line(st_.r[s]);
  if (in_.RDLS_MODE == kExternalCompressorMode) return compressed_trial(fa);
  if (!is_entropy_mode(in_.RDLS_MODE)) fail("estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
  setup();
  Key keys[4];
  bool missing = false;
  for (int s = 1; s <= 3; ++s) {
    keys[s] = step_key(s, st_.deps[s], fa);
    missing = missing || bits_.find(keys[s]) == bits_.end();
  }
  if (missing) compute_chunk(fa);
  double bits[4] = {0, 0, 0, 0};
  for (int s = 1; s <= 3; ++s) bits[st_.r[s]] = bits_.at(keys[s]);
  return (bits[1] + bits[2]) + bits[3];
}

// The external compressor measures whole components, one run at a time,
// three per trial as always; only the components themselves come from the
// cached step outputs.
template <typename T>
double FastEngine<T>::compressed_trial(const FilterAssignment& fa) {
  setup();
  double bits[4] = {0, 0, 0, 0};
  Plane component = Plane::uninitialized(h_, w_);
  for (int c = 1; c <= 3; ++c) {
    int s = 1;
    while (st_.r[s] != c) ++s;
    const View<T> v = state_view(step_key(s, st_.deps[s], fa));
    const int32_t offset = offset_[c];
    int32_t first = 0;
    for (int32_t i = 0; i < h_; ++i) {
      const T* src = v.row(0, i, first);
      int32_t* dst = component.row(i);
      for (int32_t j = 0; j < w_; ++j) dst[j] = src[j] + offset;
    }
    const ColorTransform& t = in_.transform;
    bits[c] = static_cast<double>(get_actual_compressed_file_size_in_bits(in_.sample_range << t.expansion[c],
                                                                          t.rdls_expansion[c], h_, w_, component));
  }
  return (bits[1] + bits[2]) + bits[3];
}

template <typename T>
void FastEngine<T>::setup() {
  if (ready_) return;
  ready_ = true;
  kind_ = in_.RDLS_MODE % 100;
  subset_ = is_entropy_mode(in_.RDLS_MODE) && uses_subset(in_.RDLS_MODE, h_, w_);
  build_layouts();
  const int threads = WorkerPool::available_cores();
  pool_ = std::make_unique<WorkerPool>(threads);

  // The input planes as the engine reads them: as they are, or narrowed;
  // for the subset layouts, gathered once into tiles around everything the
  // steps read, so that no later pass reaches across the whole image.
  const Plane* planes[4] = {nullptr, in_.p1, in_.p2, in_.p3};
  for (int c = 1; c <= 3; ++c) {
    original_[c].stride = planes[c]->cols();
    if (subset_) {
      const Layout& l0 = layout_[0];
      auto buf = std::make_shared<Buffer<T>>(l0.total);
      for (const Tile& t : l0.tiles) {
        for (int32_t i = t.top; i < t.top + t.rows; ++i) {
          const int32_t* src = planes[c]->row(i) + t.left;
          T* dst = tile_row(buf->data, t, i);
          for (int32_t j = 0; j < t.cols; ++j) dst[j] = static_cast<T>(src[j]);
        }
      }
      original_[c].data = buf->data;
      original_[c].layout = &l0;
      original_[c].keep = std::move(buf);
    } else if constexpr (sizeof(T) == sizeof(int32_t)) {
      original_[c].data = planes[c]->data();
    } else {
      auto buf = std::make_shared<Buffer<T>>(planes[c]->size());
      const int32_t* src = planes[c]->data();
      for (size_t k = 0; k < planes[c]->size(); ++k) buf->data[k] = static_cast<T>(src[k]);
      original_[c].data = buf->data;
      original_[c].keep = std::move(buf);
    }
  }

  int32_t max_range = 0;
  for (int c = 1; c <= 3; ++c) max_range = std::max(max_range, val_range_[c]);
  int32_t max_cols = 0;
  size_t max_total = 0;
  for (int s = 1; s <= 3; ++s) {
    for (const Tile& t : layout_[s].tiles) max_cols = std::max(max_cols, t.cols);
    max_total = std::max(max_total, layout_[s].total);
  }
  // Units run in batches whose histograms stay within a few megabytes.
  hist_values_ = 4 * static_cast<size_t>(max_range);
  const size_t hist_bytes = hist_values_ * kWays * sizeof(int32_t);
  batch_limit_ = std::clamp<size_t>((size_t{2} << 20) / (hist_bytes * static_cast<size_t>(threads)), 1, 8);
  // Planes of its own that the engine holds at once (beyond its input copies
  // and one scratch plane): plenty on small images; on large ones about six
  // whole-image planes of 32-bit samples, which keeps the peak near the
  // straightforward engine's.
  const size_t narrow_planes = std::max<size_t>(12, (size_t{24} << 20) / (2 * std::max<size_t>(max_total, 1)));
  limit_ = std::clamp<size_t>(narrow_planes * 2 / sizeof(T) / 3, 2, 7);
  scratch_.resize(static_cast<size_t>(threads));
  for (Scratch& sc : scratch_) {
    sc.merged.assign(hist_values_, 0);
    sc.sum.resize(static_cast<size_t>(max_cols));
    sc.err.resize(static_cast<size_t>(max_cols));
    sc.prev.resize(static_cast<size_t>(max_cols));
  }
  out_scratch_ = std::make_shared<Buffer<T>>(max_total);
}

template <typename T>
void FastEngine<T>::build_layouts() {
  auto finish = [](Layout& l) {
    l.total = 0;
    for (Tile& t : l.tiles) {
      t.offset = l.total;
      l.total += static_cast<size_t>(t.rows) * static_cast<size_t>(t.cols);
    }
  };
  if (!subset_) {
    for (int s = 1; s <= 3; ++s) {
      layout_[s].tiles = {Tile{0, 0, h_, w_, 0}};
      finish(layout_[s]);
    }
    return;
  }
  const int32_t select_mode = select_mode_for(in_.RDLS_MODE);
  const std::vector<PixelPos> positions = select_positions(select_mode, 10, 10, 10, 10, h_, w_);
  // One tile per position, or per 10 x 10 field, around what its errors read.
  const size_t per_tile = select_mode == 0 ? 1 : 100;
  struct Box {
    int32_t top, left, bottom, right;  // inclusive
  };
  std::vector<Box> est;
  for (size_t b = 0; b < positions.size(); b += per_tile) {
    Box box{positions[b].row, positions[b].col, positions[b].row, positions[b].col};
    est_begin_.push_back(est_pos_.size());
    for (size_t q = b; q < b + per_tile; ++q) {
      const PixelPos& p = positions[q];
      box.top = std::min(box.top, p.row);
      box.left = std::min(box.left, p.col);
      box.bottom = std::max(box.bottom, p.row);
      box.right = std::max(box.right, p.col);
      est_pos_.push_back(p);
    }
    if (kind_ != 1) {
      box.top = std::max(0, box.top - 1);
      box.left = std::max(0, box.left - 1);
    }
    est.push_back(box);
  }
  est_begin_.push_back(est_pos_.size());
  // Grows b to cover the 3 x 3 filter windows around every pixel of d.
  auto cover_window = [this](Box& b, const Box& d) {
    b.top = std::min(b.top, std::max(0, d.top - 1));
    b.left = std::min(b.left, std::max(0, d.left - 1));
    b.bottom = std::max(b.bottom, std::min(h_ - 1, d.bottom + 1));
    b.right = std::max(b.right, std::min(w_ - 1, d.right + 1));
  };
  // Step s must be computed wherever its own estimate reads and wherever a
  // later step's filters read its output.
  const ColorTransform& t = in_.transform;
  std::vector<Box> q[4];
  for (int s = 3; s >= 1; --s) {
    q[s] = est;
    for (int later = s + 1; later <= 3; ++later) {
      if (!t.step[later].operand(st_.r[s])) continue;
      for (size_t k = 0; k < est.size(); ++k) cover_window(q[s][k], q[later][k]);
    }
    for (const Box& b : q[s]) {
      layout_[s].tiles.push_back(Tile{b.top, b.left, b.bottom - b.top + 1, b.right - b.left + 1, 0});
    }
    finish(layout_[s]);
  }
  // The input is read wherever a step lifts and a filter's window around it.
  for (size_t k = 0; k < est.size(); ++k) {
    Box b = q[1][k];
    for (int s = 1; s <= 3; ++s) cover_window(b, q[s][k]);
    layout_[0].tiles.push_back(Tile{b.top, b.left, b.bottom - b.top + 1, b.right - b.left + 1, 0});
  }
  finish(layout_[0]);
}

// Runs fn(thread, tile, first row, end row) over the layout, split between
// the threads by rows (one tile) or by tiles.
template <typename T>
template <typename Fn>
void FastEngine<T>::for_parts(const Layout& layout, Fn&& fn) {
  const int n = pool_->size();
  if (layout.tiles.size() == 1) {
    const Tile& t = layout.tiles[0];
    pool_->run([&](int th) {
      long b = 0, e = 0;
      WorkerPool::part(t.rows, th, n, b, e);
      if (b < e) fn(th, size_t{0}, t.top + static_cast<int32_t>(b), t.top + static_cast<int32_t>(e));
    });
  } else {
    pool_->run([&](int th) {
      long b = 0, e = 0;
      WorkerPool::part(static_cast<long>(layout.tiles.size()), th, n, b, e);
      for (long k = b; k < e; ++k) {
        const Tile& t = layout.tiles[static_cast<size_t>(k)];
        fn(th, static_cast<size_t>(k), t.top, t.top + t.rows);
      }
    });
  }
}

template <typename T>
void FastEngine<T>::operand_keys(int s, const FilterAssignment& fa, FKey* out) const {
  for (int o = 0; o < st_.nops[s]; ++o) {
    const int c = st_.operands[s][o];
    out[o] = FKey{state_id(s, c, fa), fa[s][c], s};
  }
}

template <typename T>
View<T> FastEngine<T>::state_view(Key id) {
  if (key_step(id) == 0) return original_[static_cast<int>(id)];
  for (auto it = states_.begin(); it != states_.end(); ++it) {
    if (it->first == id) {
      states_.splice(states_.begin(), states_, it);
      return it->second;
    }
  }
  return compute_state(id);
}

template <typename T>
std::vector<View<T>> FastEngine<T>::filtered_many(const std::vector<FKey>& keys) {
  std::vector<View<T>> views(keys.size());
  struct Pending {
    View<T> src;
    SmoothRowFn<T> smooth;
    int32_t value_offset;
    T* out;
  };
  std::vector<Pending> pending;
  const Layout* layout = nullptr;
  for (size_t q = 0; q < keys.size(); ++q) {
    const FKey& fk = keys[q];
    const int mode = DENOISE_PARAMS[fk.filter].filter_mode;
    if (mode == 5) continue;  // zeros
    View<T> src = state_view(fk.state);
    if (mode == 0) {
      views[q] = std::move(src);
      continue;
    }
    LS_ASSERT(mode == 1 && DENOISE_PARAMS[fk.filter].radius == 1);
    layout = &layout_[fk.level];
    LS_ASSERT(pending.empty() || layout == &layout_[keys[0].level]);
    BufferPtr<T> buf = std::make_shared<Buffer<T>>(layout->total);
    // The component a state belongs to fixes the filter's value offset.
    const int c = key_step(fk.state) == 0 ? static_cast<int>(fk.state) : st_.r[key_step(fk.state)];
    pending.push_back(Pending{std::move(src), smooth_for<T>(fk.filter), value_offset_[c], buf->data});
    views[q].data = buf->data;
    views[q].layout = layout;
    views[q].keep = std::move(buf);
  }
  if (pending.empty()) return views;
  for_parts(*layout, [&](int, size_t k, int32_t i0, int32_t i1) {
    const Tile& t = layout->tiles[k];
    for (const Pending& p : pending) {
      for (int32_t i = i0; i < i1; ++i) {
        p.smooth(p.src, k, i, t.left, t.cols, p.value_offset, h_, w_, tile_row(p.out, t, i));
      }
    }
  });
  return views;
}

template <typename T>
StepPlan<T> FastEngine<T>::plan(int s, const View<T>* operand_views) const {
  const LiftingStep& step = in_.transform.step[s];
  StepPlan<T> sp;
  sp.replaced = step.replaced;
  sp.sign = step.sign;
  sp.out_mul = step.com[0].mul;
  sp.out_shift = step.com[0].shift;
  for (int o = 0; o < st_.nops[s]; ++o) {
    const int c = st_.operands[s][o];
    Term<T>& term = sp.terms[sp.nterms++];
    term.src = &operand_views[o];
    term.mul = step.com[c].mul;
    term.shift = step.com[c].shift;
    term.ceil_half = step.com[c].mul == kCeilHalfMarker;
  }
  return sp;
}

template <typename T>
View<T> FastEngine<T>::compute_state(Key id) {
  const int s = key_step(id);
  const FilterAssignment fa = key_assignment(id);
  FKey ops[2];
  operand_keys(s, fa, ops);
  const std::vector<View<T>> views = filtered_many(std::vector<FKey>(ops, ops + st_.nops[s]));
  const StepPlan<T> sp = plan(s, views.data());
  const Layout& layout = layout_[s];
  BufferPtr<T> buf = std::make_shared<Buffer<T>>(layout.total);
  const View<T>& old = original_[sp.replaced];
  for_parts(layout, [&](int th, size_t k, int32_t i0, int32_t i1) {
    const Tile& t = layout.tiles[k];
    if (subset_) {
      lift_tile(sp, k, t, old, buf->data + t.offset);
      return;
    }
    for (int32_t i = i0; i < i1; ++i) {
      lift_row(sp, k, i, t.left, t.cols, old.data + static_cast<size_t>(i) * old.stride + t.left,
               tile_row(buf->data, t, i), scratch_[static_cast<size_t>(th)].sum.data());
    }
  });
  View<T> v;
  v.data = buf->data;
  v.layout = &layout;
  v.keep = std::move(buf);
  remember_state(id, v);
  return v;
}

template <typename T>
void FastEngine<T>::run_units(int s, const std::vector<const Unit*>& batch, const std::vector<StepPlan<T>>& plans,
                              const std::unordered_set<Key>& read_later) {
  const Layout& layout = layout_[s];
  const int r = st_.r[s];
  const View<T>& old = original_[r];
  const int32_t offset = offset_[r];
  const int32_t range = val_range_[r];
  const int kind = kind_;
  const size_t n = batch.size();
  std::vector<BufferPtr<T>> outputs(n);
  for (size_t u = 0; u < n; ++u) {
    outputs[u] = read_later.count(batch[u]->key) != 0 ? std::make_shared<Buffer<T>>(layout.total) : out_scratch_;
  }
  for (Scratch& sc : scratch_) {
    if (sc.hists.size() < n) sc.hists.resize(n);
    for (size_t u = 0; u < n; ++u) {
      if (sc.hists[u].counts.empty()) sc.hists[u].resize(hist_values_);
    }
  }
  // Each thread lifts and counts its part of every unit of the batch.
  for_parts(layout, [&](int th, size_t k, int32_t i0, int32_t i1) {
    Scratch& sc = scratch_[static_cast<size_t>(th)];
    const Tile& t = layout.tiles[k];
    auto old_row = [&](int32_t i) { return old.data + static_cast<size_t>(i) * old.stride + t.left; };
    for (size_t u = 0; u < n; ++u) {
      const StepPlan<T>& sp = plans[u];
      T* out = outputs[u]->data;
      Histogram& hist = sc.hists[u];
      if (!subset_) {
        // Whole image: lift and count row by row; the row above this
        // part's first row is lifted again privately.
        const T* up = nullptr;
        if (i0 > 0) {
          lift_row(sp, k, i0 - 1, t.left, t.cols, old_row(i0 - 1), sc.prev.data(), sc.sum.data());
          up = sc.prev.data();
        }
        for (int32_t i = i0; i < i1; ++i) {
          T* cur = tile_row(out, t, i);
          lift_row(sp, k, i, t.left, t.cols, old_row(i), cur, sc.sum.data());
          count_row(kind, range, offset, i, cur, up, t.cols, sc.err.data(), hist);
          up = cur;
        }
        continue;
      }
      lift_tile(sp, k, t, old, out + t.offset);
      const int32_t half = 2 * range;
      for (size_t q = est_begin_[k]; q < est_begin_[k + 1]; ++q) {
        const int32_t e = error_at(kind, range, offset, out, t, est_pos_[q].row, est_pos_[q].col);
        LS_ASSERT(e >= -half && e < half);
        const size_t index = static_cast<size_t>(e + half);
        ++hist.counts[index * kWays];
        hist.touch(index, index);
      }
    }
  });
  // Then each thread merges and prices its share of the units.
  std::vector<double> bits(n, 0.0);
  const double pixels = subset_ ? 100.0 * 100.0 : static_cast<double>(h_) * w_;
  const int threads = pool_->size();
  pool_->run([&](int th) {
    std::vector<int32_t>& merged = scratch_[static_cast<size_t>(th)].merged;
    for (size_t u = static_cast<size_t>(th); u < n; u += static_cast<size_t>(threads)) {
      size_t lo = SIZE_MAX;
      size_t hi = 0;
      for (Scratch& sc : scratch_) {
        lo = std::min(lo, sc.hists[u].lo);
        hi = std::max(hi, sc.hists[u].hi);
      }
      LS_ASSERT(lo <= hi);
      std::fill(merged.begin() + static_cast<long>(lo), merged.begin() + static_cast<long>(hi) + 1, 0);
      for (Scratch& sc : scratch_) sc.hists[u].drain(merged.data());
      bits[u] = h0_bits_from_counts(merged.data() + lo, hi - lo + 1, pixels);
    }
  });
  for (size_t u = 0; u < n; ++u) {
    bits_[batch[u]->key] = bits[u];
    if (outputs[u] == out_scratch_) continue;
    View<T> v;
    v.data = outputs[u]->data;
    v.layout = &layout;
    v.keep = outputs[u];
    remember_state(batch[u]->key, std::move(v));
  }
}

template <typename T>
void FastEngine<T>::compute_chunk(const FilterAssignment& fa) {
  // The chunk: this trial, then the announced ones after it, as long as each
  // step's widely shared operand planes stay few.
  std::vector<const FilterAssignment*> candidates{&fa};
  for (size_t i = cursor_; i < upcoming_.size(); ++i) {
    if (upcoming_[i] == fa) {
      for (size_t j = i + 1; j < upcoming_.size(); ++j) candidates.push_back(&upcoming_[j]);
      cursor_ = i + 1;
      break;
    }
  }
  std::vector<Unit> units[4];
  std::unordered_set<Key> seen[4];
  std::set<FKey> slot[4][2];
  size_t total_units = 0;
  for (const FilterAssignment* cand : candidates) {
    Unit fresh[4];
    bool is_new[4] = {false, false, false, false};
    bool fits = true;
    for (int s = 1; s <= 3; ++s) {
      const Key key = step_key(s, st_.deps[s], *cand);
      if (bits_.count(key) != 0 || seen[s].count(key) != 0) continue;
      is_new[s] = true;
      fresh[s].key = key;
      operand_keys(s, *cand, fresh[s].op);
      if (st_.nops[s] == 2) {
        const size_t a = slot[s][0].size() + (slot[s][0].count(fresh[s].op[0]) == 0 ? 1 : 0);
        const size_t b = slot[s][1].size() + (slot[s][1].count(fresh[s].op[1]) == 0 ? 1 : 0);
        fits = fits && std::min(a, b) <= limit_;
      }
    }
    if (cand != &fa && (!fits || total_units >= kChunkUnits)) break;
    for (int s = 1; s <= 3; ++s) {
      if (!is_new[s]) continue;
      seen[s].insert(fresh[s].key);
      for (int o = 0; o < st_.nops[s]; ++o) slot[s][o].insert(fresh[s].op[o]);
      units[s].push_back(fresh[s]);
      ++total_units;
    }
  }

  // States that later steps of this chunk read.
  std::unordered_set<Key> read_later;
  for (int s = 2; s <= 3; ++s) {
    for (const Unit& u : units[s]) {
      for (int o = 0; o < st_.nops[s]; ++o) {
        if (DENOISE_PARAMS[u.op[o].filter].filter_mode != 5) read_later.insert(u.op[o].state);
      }
    }
  }

  for (int s = 1; s <= 3; ++s) {
    std::vector<Unit>& list = units[s];
    if (list.empty()) continue;
    // With two operands, the one with fewer distinct planes is "broad": all
    // its planes are made first. The other's are made all at once too when
    // few; otherwise the units are grouped by them, one plane at a time.
    const int nops = st_.nops[s];
    int broad = -1;
    if (nops == 2) broad = slot[s][0].size() <= slot[s][1].size() ? 0 : 1;
    const int narrow = nops == 0 ? -1 : (broad == 0 ? 1 : 0);
    std::map<FKey, View<T>> made;
    auto make = [&](const std::set<FKey>& keys) {
      std::vector<FKey> todo(keys.begin(), keys.end());
      std::vector<View<T>> views = filtered_many(todo);
      for (size_t q = 0; q < todo.size(); ++q) made[todo[q]] = std::move(views[q]);
    };
    if (broad >= 0) make(slot[s][broad]);
    const bool all_narrow =
        narrow >= 0 && slot[s][narrow].size() + (broad >= 0 ? slot[s][broad].size() : 0) <= limit_;
    if (all_narrow) make(slot[s][narrow]);
    if (narrow >= 0) {
      std::stable_sort(list.begin(), list.end(),
                       [narrow](const Unit& a, const Unit& b) { return a.op[narrow] < b.op[narrow]; });
    }
    for (size_t g = 0; g < list.size();) {
      size_t end = g + 1;
      if (all_narrow || narrow < 0) {
        end = list.size();
      } else {
        while (end < list.size() && list[end].op[narrow] == list[g].op[narrow]) ++end;
        if (g > 0) made.erase(list[g - 1].op[narrow]);
        make({list[g].op[narrow]});
      }
      // A batch keeps the outputs that later steps read: bound it too.
      const size_t batch_size = s < 3 ? std::min(batch_limit_, limit_) : batch_limit_;
      for (size_t b0 = g; b0 < end; b0 += batch_size) {
        const size_t b1 = std::min(end, b0 + batch_size);
        std::vector<const Unit*> batch;
        std::vector<StepPlan<T>> plans;
        std::vector<std::array<View<T>, 2>> views(b1 - b0);
        for (size_t i = b0; i < b1; ++i) {
          for (int o = 0; o < nops; ++o) views[i - b0][static_cast<size_t>(o)] = made.at(list[i].op[o]);
          batch.push_back(&list[i]);
          plans.push_back(plan(s, views[i - b0].data()));
        }
        run_units(s, batch, plans, read_later);
      }
      g = end;
    }
  }
}

}  // namespace

std::unique_ptr<TrialEngine> make_fast_engine(const SearchInput& in) {
  const Structure st(in.transform);
  // Planes are kept in 16 bits when every value of every component fits:
  // each lies strictly within +-(sample_range << (expansion + rdls_expansion)).
  bool narrow = st.ok;
  for (int c = 1; c <= 3; ++c) narrow = narrow && component_value_offset(in.sample_range, in.transform, c) <= 32768;
  if (narrow) return std::make_unique<FastEngine<int16_t>>(in, st);
  return std::make_unique<FastEngine<int32_t>>(in, st);
}

}  // namespace lumasift
