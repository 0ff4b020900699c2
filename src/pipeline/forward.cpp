// The public forward run (lumasift/forward.h): the image checked, the plan
// carried out (rdls_pipeline.h), and how each component is to be written.
#include "lumasift/forward.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "core/progress.h"
#include "estimate/estimator.h"
#include "pipeline/packed_run.h"
#include "pipeline/rdls_pipeline.h"
#include "pnm/pnm.h"
#include "record/log_line.h"
#include "transform/color_transform.h"

namespace lumasift {

namespace {

constexpr int32_t kMaxLevels = int32_t{1} << (kMaxSampleBits + 1);  // the widest input with its expansion bit

void check_image(const RgbImage& image) {
  if (image.bit_depth < 1 || image.bit_depth > kMaxSampleBits) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  const Plane* planes[3] = {&image.r, &image.g, &image.b};
  if (image.r.empty()) fail(ErrorCode::bad_arguments, "Image is empty");
  if (image.maxval != 0 && (image.maxval < 1 || image.maxval > 65535 || sample_bits(image.maxval) != image.bit_depth)) {
    fail(ErrorCode::bad_arguments, "maxval " + std::to_string(image.maxval) + " is not of a " +
                                       std::to_string(image.bit_depth) + "-bit image");
  }
  // A sample outside 0 to 2^depth - 1 has a bit outside the mask.
  const auto outside = static_cast<uint32_t>(~((int32_t{1} << image.bit_depth) - 1));
  for (const Plane* p : planes) {
    if (p->rows() != image.r.rows() || p->cols() != image.r.cols())
      fail(ErrorCode::bad_arguments, "Image planes differ in size");
    uint32_t bits = 0;
    const int32_t* v = p->data();
    for (size_t k = 0; k < p->size(); ++k) bits |= static_cast<uint32_t>(v[k]);
    if ((bits & outside) != 0) fail(ErrorCode::bad_input, "Read val out of bpp");
  }
}

// What the plan's external compressor holds for the call (the script: the
// current folder's turn); nothing where it has none. A plan that prices
// externally without a compressor is refused.
std::shared_ptr<void> hold_compressor(const RunPlan& plan, RunContext& context) {
  if (!plan.prices_externally()) return nullptr;
  if (!plan.compressor().external) fail(ErrorCode::bad_arguments, kNoCompressorMessage);
  return plan.compressor().external->hold(context);
}

// Runs `fn`; running out of memory is an Error.
template <typename Fn>
auto out_of_memory_as_error(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, "Out of memory");
  }
}

// Components of every depth beyond the input's fit a PNM sample.
void check_depth(const ColorTransform& t, int32_t bit_depth) {
  if (bit_depth > widest_input_depth(t)) fail(ErrorCode::too_wide, kTooWideMessage);
}

// The search, the transform in place and the check, then the layout of
// each component: `image`'s planes become the result's components.
ForwardResult run_forward(RgbImage&& image, const RunPlan& plan, RunContext& context) {
  const ColorTransform t = run_transform(plan.transform(), plan.rdls());
  const int32_t bpp = image.bit_depth;
  check_depth(t, bpp);
  FilterAssignment fa;
  ForwardResult result;
  {
    const std::shared_ptr<void> held = hold_compressor(plan, context);
    Progress progress(context);
    result.bits =
        transform_rdls(plan, t, RunPlanes{int32_t{1} << bpp, {&image.r, &image.g, &image.b}}, fa, context, progress);
  }
  result.components = {std::move(image.r), std::move(image.g), std::move(image.b)};
  std::array<int32_t, 3> extra_bits{};
  for (int c = 0; c < 3; ++c) {
    const Plane& p = result.components[c];
    const ComponentLayout layout =
        component_layout(p, p.rows(), p.cols(), plan.rdls(), bpp + t.expansion[c], t.rdls_expansion[c]);
    extra_bits[c] = layout.extrabits;
    result.depth[c] = layout.depth;
    result.offset[c] = layout.offset;
  }
  result.record = make_log_record(plan, extra_bits, fa);
  return result;
}

}  // namespace

void check_input_depth(const RunPlan& plan, int32_t bit_depth) {
  check_depth(run_transform(plan.transform(), plan.rdls()), bit_depth);
}

ForwardResult forward(RgbImage image, const RunPlan& plan, RunContext& context) {
  return out_of_memory_as_error([&] {
    check_image(image);
    if (plan.packing() != Packing::off) {
      return forward_with_packing(std::move(image), plan, context, [&](RgbImage&& image, const RunPlan& plain) {
        return run_forward(std::move(image), plain, context);
      });
    }
    return run_forward(std::move(image), plan, context);
  });
}

ForwardResult forward(RgbImage image, const RunPlan& plan, Observer* observer) {
  RunContext context(kAutomaticThreads, observer);
  return forward(std::move(image), plan, context);
}

std::array<WrittenComponent, 3> written_components(const ForwardResult& result) {
  return out_of_memory_as_error([&] {
    std::array<WrittenComponent, 3> written;
    for (int c = 0; c < 3; ++c) {
      const Plane& p = result.components[c];
      written[c].samples = Plane::uninitialized(p.rows(), p.cols());
      const int32_t offset = result.offset[c];
      const int32_t* src = p.data();
      int32_t* dst = written[c].samples.data();
      for (size_t k = 0; k < p.size(); ++k) dst[k] = src[k] + offset;
      written[c].maxval = (int32_t{1} << result.depth[c]) - 1;
    }
    return written;
  });
}

double estimate_bits(const Plane& component, int32_t rdls_mode, int32_t levels, int32_t extra_bits,
                     const CompressorSettings& compressor, RunContext& context) {
  return out_of_memory_as_error([&] {
    RunPlan plan(0);
    plan.set_rdls_mode(rdls_mode);
    plan.set_compressor(compressor);
    const std::optional<Estimate>& estimate = plan.estimate();
    if (!estimate) fail(ErrorCode::bad_arguments, "estimate_bits_component_RDLS_MODE() bad RDLS_MODE");
    if (levels < 2 || levels > kMaxLevels || (levels & (levels - 1)) != 0) {
      fail(ErrorCode::bad_arguments, "levels must be a power of two from 2 to " + std::to_string(kMaxLevels));
    }
    if (extra_bits < 0 || extra_bits > 2) fail(ErrorCode::bad_arguments, "extra bits must be 0 to 2");
    if (component.empty()) fail(ErrorCode::bad_arguments, "Image is empty");
    const int32_t bound = levels << extra_bits;
    if (std::any_of(component.data(), component.data() + component.size(),
                    [&](int32_t v) { return v <= -bound || v >= bound; })) {
      fail(ErrorCode::bad_arguments, "Sample outside the range of levels and extra bits");
    }
    check_cancelled(context);
    const std::shared_ptr<void> held = hold_compressor(plan, context);
    return estimate_bits_component(*estimate, levels, extra_bits, component.rows(), component.cols(), component,
                                   compressor, &context);
  });
}

double estimate_bits(const Plane& component, int32_t rdls_mode, int32_t levels, int32_t extra_bits,
                     const CompressorSettings& compressor) {
  RunContext context(1);
  return estimate_bits(component, rdls_mode, levels, extra_bits, compressor, context);
}

}  // namespace lumasift
