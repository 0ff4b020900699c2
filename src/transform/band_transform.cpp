// The banded transform (band_transform.h): a band's rows and its halo
// copied into the thread's work rows, the steps over the rows each still
// needs, the band's rows copied out.
#include "transform/band_transform.h"

#include <algorithm>
#include <cstring>

#include "core/diagnostics.h"
#include "denoise/smooth_row.h"
#include "transform/lift_row.h"

namespace lumasift {

namespace {

template <typename T>
void copy_rows(const RowWindow<const T>& from, const RowWindow<T>& to, int32_t y0, int32_t y1, int32_t width) {
  for (int32_t y = y0; y < y1; ++y) {
    const T* src = from.row(y);
    T* dst = to.row(y);
    if (src != dst) std::memcpy(dst, src, static_cast<size_t>(width) * sizeof(T));
  }
}

// A window over `buffer`, grown to `rows` rows of `width` samples, from
// image row `first`.
template <typename T>
RowWindow<T> window_in(std::vector<T>& buffer, int32_t first, int32_t rows, int32_t width) {
  const size_t need = static_cast<size_t>(rows) * static_cast<size_t>(width);
  if (buffer.size() < need) buffer.resize(need);
  return {buffer.data(), static_cast<size_t>(width), first};
}

// Whether step s reads component c: an operand, or the component it
// replaces, whose old value it reads through that component's filter.
bool reads(const LiftingStep& step, int c) { return step.operand(c) || c == step.replaced; }

}  // namespace

template <typename T>
BandTransform<T>::BandTransform(int32_t sample_range, const ColorTransform& t, const FilterAssignment& fa,
                                int32_t height, int32_t width)
    : t_(t), fa_(fa), height_(height), width_(width) {
  for (int c = 0; c < 3; ++c) {
    LS_ASSERT((t.expansion[c] == 0) || (t.expansion[c] == 1));
    offset_[c] = expansion_offset(sample_range, t, c);
    value_offset_[c] = component_value_offset(sample_range, t, c);
  }
  for (int s = 0; s < 3; ++s) {
    check_lifting_step(t.step[s]);
    for (int c = 0; c < 3; ++c) {
      if (fa[s][c] < 0 || fa[s][c] >= kFilterCount) fail(ErrorCode::internal, "In denoise() bad filter_nr");
      const DenoiseParams& p = DENOISE_PARAMS[fa[s][c]];
      if (reads(t.step[s], c) && p.kind == FilterKind::smoothing) reach_[s] = std::max(reach_[s], p.radius);
    }
    halo_ += reach_[s];
  }
}

template <typename T>
void BandTransform<T>::add_offsets(int32_t sign, int32_t y0, int32_t y1, const RowWindow<T> (&w)[3]) const {
  for (int c = 0; c < 3; ++c) {
    const int32_t d = sign * offset_[c];
    if (d == 0) continue;
    for (int32_t y = y0; y < y1; ++y) {
      T* row = w[c].row(y);
      for (int32_t j = 0; j < width_; ++j) row[j] = static_cast<T>(row[j] + d);
    }
  }
}

template <typename T>
void BandTransform<T>::steps(int32_t y0, int32_t y1, const RowWindow<T> (&w)[3], Work& work) const {
  int32_t m = halo_;
  if (!t_.forward) add_offsets(-1, std::max(0, y0 - m), std::min(height_, y1 + m), w);
  for (int s = 0; s < 3; ++s) {
    const LiftingStep& step = t_.step[s];
    const int r = step.replaced;
    m -= reach_[s];
    // The rows this step's output is still needed on.
    const int32_t lo = std::max(0, y0 - m);
    const int32_t hi = std::min(height_, y1 + m);
    // Each component as the step reads it: itself, its filtered rows, or
    // zeros (nullptr; the replaced component's zeros are a row of them).
    RowWindow<T> read[3];
    bool zeros[3] = {false, false, false};
    for (int c = 0; c < 3; ++c) {
      if (!reads(step, c)) continue;
      const DenoiseParams& p = DENOISE_PARAMS[fa_[s][c]];
      switch (p.kind) {
        case FilterKind::copy:
          read[c] = w[c];
          break;
        case FilterKind::zeros:
          zeros[c] = true;
          if (c == r) {
            read[c] = window_in(work.filtered[c], lo, hi - lo, width_);
            std::fill_n(read[c].data, static_cast<size_t>(hi - lo) * static_cast<size_t>(width_), T{0});
          }
          break;
        case FilterKind::smoothing: {
          read[c] = window_in(work.filtered[c], lo, hi - lo, width_);
          const auto interior = smoothing_interior<T>(p.radius, p.centerweight, 1);
          const RowWindow<T>& from = w[c];
          const auto row_at = [&from](int32_t y) -> const T* { return from.row(y); };
          for (int32_t y = lo; y < hi; ++y) {
            smooth_row(row_at, y, height_, width_, p.radius, p.centerweight, 1, value_offset_[c], interior,
                       read[c].row(y));
          }
          break;
        }
      }
    }
    for (int32_t y = lo; y < hi; ++y) {
      const T* src[3] = {nullptr, nullptr, nullptr};
      for (int c = 0; c < 3; ++c) {
        if (c != r && step.operand(c) && !zeros[c]) src[c] = read[c].row(y);
      }
      T* out = w[r].row(y);
      lift_row(step, src, read[r].row(y), width_, out);
    }
  }
  if (t_.forward) add_offsets(+1, y0, y1, w);
}

template <typename T>
void BandTransform<T>::run(int32_t y0, int32_t y1, const RowWindow<const T> (&in)[3], const RowWindow<T> (&out)[3],
                           Work& work) const {
  if (halo_ == 0) {
    for (int c = 0; c < 3; ++c) copy_rows(in[c], out[c], y0, y1, width_);
    steps(y0, y1, out, work);
    return;
  }
  const int32_t a = std::max(0, y0 - halo_);
  const int32_t b = std::min(height_, y1 + halo_);
  RowWindow<T> w[3];
  for (int c = 0; c < 3; ++c) {
    w[c] = window_in(work.rows[c], a, b - a, width_);
    copy_rows(in[c], w[c], a, b, width_);
  }
  steps(y0, y1, w, work);
  for (int c = 0; c < 3; ++c) {
    copy_rows(RowWindow<const T>{w[c].data, w[c].stride, w[c].first}, out[c], y0, y1, width_);
  }
}

template class BandTransform<int16_t>;
template class BandTransform<int32_t>;

}  // namespace lumasift
