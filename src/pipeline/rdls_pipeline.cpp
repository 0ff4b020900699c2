#include "pipeline/rdls_pipeline.h"

#include <limits>

#include "core/diagnostics.h"
#include "core/progress.h"

namespace lumasift {

namespace {

// The input as the reversibility check compares it: 16-bit samples while
// every sample fits (image samples always do), the full width otherwise.
class InputCopy {
 public:
  explicit InputCopy(const Plane& p) : rows_(p.rows()), cols_(p.cols()) {
    narrow_.resize(p.size());
    const int32_t* src = p.data();
    uint32_t any_high = 0;
    for (size_t k = 0; k < p.size(); ++k) {
      any_high |= static_cast<uint32_t>(src[k]) & 0xFFFF0000u;
      narrow_[k] = static_cast<uint16_t>(src[k]);
    }
    if (any_high != 0) {
      narrow_ = {};
      wide_ = p;
      is_wide_ = true;
    }
  }

  [[nodiscard]] bool equals(const Plane& p) const {
    if (p.rows() != rows_ || p.cols() != cols_) return false;
    if (is_wide_) return p == wide_;
    const int32_t* v = p.data();
    uint32_t diff = 0;
    for (size_t k = 0; k < narrow_.size(); ++k) diff |= static_cast<uint32_t>(v[k]) ^ narrow_[k];
    return diff == 0;
  }

 private:
  int32_t rows_;
  int32_t cols_;
  bool is_wide_ = false;
  UninitVector<uint16_t> narrow_;
  Plane wide_;
};

// The search half of the dispatch. The searches read the planes and leave
// them as they were.
double choose_filters(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE, int32_t height,
                      int32_t width, const Plane& p1, const Plane& p2, const Plane& p3, FilterAssignment& fa,
                      int32_t ITERATIONS, EngineKind kind, const CompressorSettings& compressor) {
  if (RDLS_MODE == 0) return std::numeric_limits<double>::quiet_NaN();
  if (ITERATIONS == kExhaustiveIterations) {
    return find_filters_exhaustive(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, kind, compressor);
  }
  return find_filters_heuristic(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, ITERATIONS, kind,
                                compressor);
}

}  // namespace

double find_filters_and_transform(int32_t sample_range, const ColorTransform& t, int32_t RDLS_MODE,
                                  int32_t height, int32_t width, Plane& p1, Plane& p2, Plane& p3, FilterAssignment& fa,
                                  int32_t ITERATIONS, EngineKind kind, const CompressorSettings& compressor) {
  const double bits =
      choose_filters(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, ITERATIONS, kind, compressor);
  transform_planes(sample_range, t, height, width, p1, p2, p3, fa);
  return bits;
}

double transform_rdls(int32_t sample_range, ColorTransform t, int32_t RDLS_MODE, int32_t height, int32_t width,
                      Plane& p1, Plane& p2, Plane& p3, FilterAssignment& fa, int32_t ITERATIONS, EngineKind kind,
                      const CompressorSettings& compressor) {
  const double bits =
      choose_filters(sample_range, t, RDLS_MODE, height, width, p1, p2, p3, fa, ITERATIONS, kind, compressor);
  // Since the search leaves the planes as they came, the input is copied
  // only now, which keeps these copies out of the search's memory peak.
  const InputCopy o1(p1);
  const InputCopy o2(p2);
  const InputCopy o3(p3);
  transform_planes(sample_range, t, height, width, p1, p2, p3, fa);

  Plane t1 = p1;
  Plane t2 = p2;
  Plane t3 = p3;
  const FilterAssignment reordered = reorder_for_inverse(fa);
  const ColorTransform inverse = inverse_transform(t);
  transform_planes(sample_range, inverse, height, width, t1, t2, t3, reordered);
  if (!o1.equals(t1) || !o2.equals(t2) || !o3.equals(t3)) fail("In transform_rdls() reveribility check fails!");
  emit_progress("Transform reversibility check ok.\n");
  return bits;
}

}  // namespace lumasift
