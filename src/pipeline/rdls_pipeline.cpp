// The RDLS pipeline (rdls_pipeline.h): the search, the transform in place
// and the reversibility check on copies.
#include "pipeline/rdls_pipeline.h"

#include <limits>

#include "core/diagnostics.h"
#include "search/search.h"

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
double choose_filters(const RunPlan& plan, const ColorTransform& t, const RunPlanes& run, FilterAssignment& fa,
                      RunContext& context, Progress& progress) {
  if (plan.search() == Search::none) return std::numeric_limits<double>::quiet_NaN();
  const SearchInput in(run.sample_range, t, *plan.estimate(), *run.planes[0], *run.planes[1], *run.planes[2], context,
                       progress, plan.compressor());
  return find_filters(plan, in, fa);
}

void transform_all(const ColorTransform& t, const RunPlanes& run, const FilterAssignment& fa, Progress& progress) {
  Plane& p0 = *run.planes[0];
  transform_planes(run.sample_range, t, p0.rows(), p0.cols(), p0, *run.planes[1], *run.planes[2], fa, progress);
}

}  // namespace

double transform_rdls(const RunPlan& plan, const ColorTransform& t, const RunPlanes& run, FilterAssignment& fa,
                      RunContext& context, Progress& progress) {
  const double bits = choose_filters(plan, t, run, fa, context, progress);
  // Since the search leaves the planes as they came, the input is copied
  // only now, which keeps these copies out of the search's memory peak.
  const InputCopy original[3] = {InputCopy(*run.planes[0]), InputCopy(*run.planes[1]), InputCopy(*run.planes[2])};
  transform_all(t, run, fa, progress);

  Plane copy[3] = {*run.planes[0], *run.planes[1], *run.planes[2]};
  const RunPlanes back{run.sample_range, {&copy[0], &copy[1], &copy[2]}};
  transform_all(inverse_transform(t), back, reorder_for_inverse(fa), progress);
  for (int c = 0; c < 3; ++c) {
    if (!original[c].equals(copy[c])) fail(ErrorCode::internal, "In transform_rdls() reveribility check fails!");
  }
  progress.line("Transform reversibility check ok.\n");
  return bits;
}

}  // namespace lumasift
