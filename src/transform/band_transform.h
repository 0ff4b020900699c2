// A colour transform with RDLS over a band of rows at a time, for samples
// stored in 16 or 32 bits: the same values as transform_planes() gives the
// whole planes, so that a run can transform, check and write its image in
// bands, on several threads at once, without a plane of intermediate
// values. A step that reads a component through a smoothing filter needs
// the rows around those it computes, so a band's transform reads halo()
// rows of the input beyond the band on either side (within the image) and
// computes them again as part of the band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/plane.h"
#include "transform/color_transform.h"
#include "transform/transform_planes.h"

namespace lumasift {

// Rows of one component held in memory: image row y starts at
// data + (y - first) * stride.
template <typename T>
struct RowWindow {
  T* data = nullptr;
  size_t stride = 0;
  int32_t first = 0;

  [[nodiscard]] T* row(int32_t y) const noexcept {
    return data + static_cast<ptrdiff_t>(y - first) * static_cast<ptrdiff_t>(stride);
  }
};

// The rows of a whole plane.
template <typename T>
[[nodiscard]] RowWindow<T> window_of(BasicPlane<T>& p) noexcept {
  return {p.data(), static_cast<size_t>(p.cols()), 0};
}
template <typename T>
[[nodiscard]] RowWindow<const T> window_of(const BasicPlane<T>& p) noexcept {
  return {p.data(), static_cast<size_t>(p.cols()), 0};
}

// Transform t (forward or inverse, as t.forward says) with the assignment
// fa over an image of height x width, a band at a time. Fails with "In
// denoise() bad filter_nr" on a filter number outside the table.
template <typename T>
class BandTransform {
 public:
  BandTransform(int32_t sample_range, const ColorTransform& t, const FilterAssignment& fa, int32_t height,
                int32_t width);

  // Rows of the input read beyond a band on either side.
  [[nodiscard]] int32_t halo() const noexcept { return halo_; }
  [[nodiscard]] int32_t height() const noexcept { return height_; }
  [[nodiscard]] int32_t width() const noexcept { return width_; }

  // What one thread transforms its bands with; sized by the first band.
  struct Work {
    std::vector<T> rows[3];
    std::vector<T> filtered[3];
  };

  // Components 0..2 of image rows [y0, y1) into out[c]: in[c] holds the
  // input's rows [y0 - halo(), y1 + halo()) that lie in the image. Without
  // a halo, in and out may be the same rows (transformed in place).
  void run(int32_t y0, int32_t y1, const RowWindow<const T> (&in)[3], const RowWindow<T> (&out)[3],
           Work& work) const;

 private:
  // The steps over rows [y0 - halo, y1 + halo) of w (within the image),
  // leaving rows [y0, y1) transformed.
  void steps(int32_t y0, int32_t y1, const RowWindow<T> (&w)[3], Work& work) const;
  void add_offsets(int32_t sign, int32_t y0, int32_t y1, const RowWindow<T> (&w)[3]) const;

  ColorTransform t_;
  FilterAssignment fa_;
  int32_t height_;
  int32_t width_;
  int32_t offset_[3] = {0, 0, 0};
  int32_t value_offset_[3] = {0, 0, 0};
  int32_t reach_[3] = {0, 0, 0};  // rows around its own that step s reads
  int32_t halo_ = 0;
};

extern template class BandTransform<int16_t>;
extern template class BandTransform<int32_t>;

}  // namespace lumasift
