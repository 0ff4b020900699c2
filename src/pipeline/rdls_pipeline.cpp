// The RDLS pipeline (rdls_pipeline.h): the search, then the forward
// transform and the check, each in bands of rows on the context's threads.
#include "pipeline/rdls_pipeline.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "search/search.h"
#include "transform/band_transform.h"

namespace lumasift {

namespace {

// Samples of a band: about a quarter of a million, which keeps a band's
// rows and its work within the cache of a core, and the rows a halo adds a
// few per cent.
constexpr int64_t kBandSamples = int64_t{1} << 18;

// The search half of the dispatch. The searches read the planes and leave
// them as they were.
template <typename T>
double choose_filters(const RunPlan& plan, const ColorTransform& t, int32_t sample_range,
                      const std::array<const BasicPlane<T>*, 3>& input, FilterAssignment& fa, RunContext& context,
                      Progress& progress) {
  if (plan.search() == Search::none) return std::numeric_limits<double>::quiet_NaN();
  const SearchInput in(sample_range, t, *plan.estimate(), *input[0], *input[1], *input[2], context, progress,
                       plan.compressor());
  return find_filters(plan, in, fa);
}

// Runs fn(part, y0, y1) over the bands of an image of `height` rows, in as
// many parts as the context has threads; each part takes the next band
// left until none is. What a band computes never depends on its part.
template <typename Fn>
void for_bands(RunContext& context, int32_t height, int32_t rows_per_band, Fn&& fn) {
  const long bands = (static_cast<long>(height) + rows_per_band - 1) / rows_per_band;
  const int parts = static_cast<int>(std::min<long>(bands, context.threads()));
  std::atomic<long> next{0};
  run_parts(context, parts, [&](int part) {
    for (long k = next++; k < bands; k = next++) {
      const auto y0 = static_cast<int32_t>(k * rows_per_band);
      fn(part, y0, static_cast<int32_t>(std::min<long>(height, y0 + static_cast<long>(rows_per_band))));
    }
  });
}

template <typename T>
std::array<RowWindow<const T>, 3> windows(const std::array<const BasicPlane<T>*, 3>& planes) {
  return {window_of(*planes[0]), window_of(*planes[1]), window_of(*planes[2])};
}

}  // namespace

int run_sample_bits(int32_t sample_range, const ColorTransform& t) noexcept {
  for (int c = 0; c < 3; ++c) {
    const int64_t widest = int64_t{component_value_offset(sample_range, t, c)} + expansion_offset(sample_range, t, c);
    if (widest > 32768) return 32;
  }
  return 16;
}

int32_t band_rows(int32_t width) noexcept {
  return static_cast<int32_t>(std::clamp<int64_t>(kBandSamples / std::max<int32_t>(width, 1), 1, INT32_MAX));
}

template <typename T>
Transformed<T> transform_rdls(const RunPlan& plan, const ColorTransform& t, int32_t sample_range,
                              const std::array<const BasicPlane<T>*, 3>& input, FilterAssignment& fa,
                              RunContext& context, Progress& progress) {
  Transformed<T> out;
  out.bits = choose_filters(plan, t, sample_range, input, fa, context, progress);
  const int32_t height = input[0]->rows();
  const int32_t width = input[0]->cols();
  const int32_t rows = band_rows(width);
  const int parts = context.threads();

  // The forward transform, band by band, into the components; the extremes
  // of each part's bands, then of all.
  const BandTransform<T> forward(sample_range, t, fa, height, width);
  for (int s = 0; s < 3; ++s) print_step_line(t.step[s].replaced, progress);
  for (int c = 0; c < 3; ++c) out.components[c] = BasicPlane<T>::uninitialized(height, width, blocks_of(context));
  const RowWindow<T> to[3] = {window_of(out.components[0]), window_of(out.components[1]),
                              window_of(out.components[2])};
  const std::array<RowWindow<const T>, 3> from = windows(input);
  std::vector<std::array<int32_t, 6>> extremes(static_cast<size_t>(parts),
                                               {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN});
  std::vector<typename BandTransform<T>::Work> work(static_cast<size_t>(parts));
  for_bands(context, height, rows, [&](int part, int32_t y0, int32_t y1) {
    const RowWindow<const T> in[3] = {from[0], from[1], from[2]};
    forward.run(y0, y1, in, to, work[static_cast<size_t>(part)]);
    std::array<int32_t, 6>& e = extremes[static_cast<size_t>(part)];
    for (int c = 0; c < 3; ++c) {
      int32_t lo = e[c];
      int32_t hi = e[3 + c];
      for (int32_t y = y0; y < y1; ++y) {
        const T* v = to[c].row(y);
        for (int32_t j = 0; j < width; ++j) {
          lo = std::min<int32_t>(lo, v[j]);
          hi = std::max<int32_t>(hi, v[j]);
        }
      }
      e[c] = lo;
      e[3 + c] = hi;
    }
  });
  for (int c = 0; c < 3; ++c) {
    out.lo[c] = INT32_MAX;
    out.hi[c] = INT32_MIN;
    for (const std::array<int32_t, 6>& e : extremes) {
      out.lo[c] = std::min(out.lo[c], e[c]);
      out.hi[c] = std::max(out.hi[c], e[3 + c]);
    }
  }

  // The check: each band of the components transformed back and compared
  // with the input's rows.
  const ColorTransform inverse = inverse_transform(t);
  const FilterAssignment back = reorder_for_inverse(fa);
  const BandTransform<T> restore(sample_range, inverse, back, height, width);
  for (int s = 0; s < 3; ++s) print_step_line(inverse.step[s].replaced, progress);
  const std::array<const BasicPlane<T>*, 3> components = {&out.components[0], &out.components[1],
                                                           &out.components[2]};
  const std::array<RowWindow<const T>, 3> made = windows(components);
  std::atomic<bool> differs{false};
  std::vector<std::array<std::vector<T>, 3>> restored(static_cast<size_t>(parts));
  for_bands(context, height, rows, [&](int part, int32_t y0, int32_t y1) {
    RowWindow<T> back_rows[3];
    for (int c = 0; c < 3; ++c) {
      std::vector<T>& rows_back = restored[static_cast<size_t>(part)][c];
      rows_back.resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
      back_rows[c] = {rows_back.data(), static_cast<size_t>(width), y0};
    }
    const RowWindow<const T> in[3] = {made[0], made[1], made[2]};
    restore.run(y0, y1, in, back_rows, work[static_cast<size_t>(part)]);
    for (int c = 0; c < 3; ++c) {
      for (int32_t y = y0; y < y1; ++y) {
        if (std::memcmp(back_rows[c].row(y), from[c].row(y), static_cast<size_t>(width) * sizeof(T)) != 0) {
          differs.store(true, std::memory_order_relaxed);
        }
      }
    }
  });
  if (differs.load()) fail(ErrorCode::internal, "In transform_rdls() reveribility check fails!");
  progress.line("Transform reversibility check ok.\n");
  return out;
}

template Transformed<int16_t> transform_rdls(const RunPlan&, const ColorTransform&, int32_t,
                                             const std::array<const BasicPlane<int16_t>*, 3>&, FilterAssignment&,
                                             RunContext&, Progress&);
template Transformed<int32_t> transform_rdls(const RunPlan&, const ColorTransform&, int32_t,
                                             const std::array<const BasicPlane<int32_t>*, 3>&, FilterAssignment&,
                                             RunContext&, Progress&);

}  // namespace lumasift
