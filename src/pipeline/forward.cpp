// The public forward run (lumasift/forward.h): the image checked and held
// in the narrowest samples its run's values fit, the plan carried out
// (rdls_pipeline.h), and how each component is to be written.
#include "lumasift/forward.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "core/progress.h"
#include "estimate/estimator.h"
#include "pipeline/packed_run.h"
#include "pipeline/rdls_pipeline.h"
#include "pipeline/sample_forward.h"
#include "pnm/pnm.h"
#include "record/log_line.h"
#include "transform/color_transform.h"
#include "transform/transform_steps.h"

namespace lumasift {

namespace {

constexpr int32_t kMaxLevels = int32_t{1} << (kMaxSampleBits + 1);  // the widest input with its expansion bit

// The checks of an image that read no sample: its depth, size and maxval.
void check_shape(const RgbImage& image) {
  if (image.bit_depth < 1 || image.bit_depth > kMaxSampleBits) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  if (image.r.empty()) fail(ErrorCode::bad_arguments, "Image is empty");
  if (image.maxval != 0 && (image.maxval < 1 || image.maxval > 65535 || sample_bits(image.maxval) != image.bit_depth)) {
    fail(ErrorCode::bad_arguments, "maxval " + std::to_string(image.maxval) + " is not of a " +
                                       std::to_string(image.bit_depth) + "-bit image");
  }
  for (const Plane* p : {&image.g, &image.b}) {
    if (p->rows() != image.r.rows() || p->cols() != image.r.cols())
      fail(ErrorCode::bad_arguments, "Image planes differ in size");
  }
}

// Every check of an image, its samples included (the plain run's
// conversion to its sample type reads them on the way).
void check_image(const RgbImage& image) {
  check_shape(image);
  // A sample outside 0 to 2^depth - 1 has a bit outside the mask.
  const auto outside = static_cast<uint32_t>(~((int32_t{1} << image.bit_depth) - 1));
  for (const Plane* p : {&image.r, &image.g, &image.b}) {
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

// Components of every depth beyond the input's fit a PNM sample.
void check_depth(const ColorTransform& t, int32_t bit_depth) {
  if (bit_depth > widest_input_depth(t)) fail(ErrorCode::too_wide, kTooWideMessage);
}

// The transform as the plan runs it on input of bit_depth bits: a table
// entry, or steps with their bits derived for that depth.
ColorTransform plan_transform(const RunPlan& plan, int32_t bit_depth) {
  if (plan.steps()) return described_run_transform(*plan.steps(), bit_depth, plan.rdls());
  return run_transform(plan.transform(), plan.rdls());
}

// Runs fn(part, begin, end) over [0, count) in parts on the context's
// threads, a part for every million or so.
template <typename Fn>
void in_parts(RunContext& context, size_t count, Fn&& fn) {
  constexpr size_t kPartSamples = size_t{1} << 20;
  const int parts = static_cast<int>(std::clamp<size_t>(count / kPartSamples, 1, static_cast<size_t>(context.threads())));
  run_parts(context, parts, [&](int part) {
    long b = 0;
    long e = 0;
    TaskPool::part_range(static_cast<long>(count), part, parts, b, e);
    fn(part, static_cast<size_t>(b), static_cast<size_t>(e));
  });
}

}  // namespace

int plan_sample_bits(const RunPlan& plan, int32_t bit_depth) {
  const ColorTransform t = plan_transform(plan, bit_depth);
  // The derived bits bound a described transform's outputs alone. Where
  // each component is replaced once, every value a step stores is an input
  // sample or an output; a component replaced twice holds a value between
  // that no bound covers, so such a run keeps 32-bit samples.
  if (plan.steps()) {
    bool replaced[3] = {false, false, false};
    for (const LiftingStep& s : t.step) {
      if (replaced[s.replaced]) return 32;
      replaced[s.replaced] = true;
    }
  }
  return run_sample_bits(int32_t{1} << bit_depth, t);
}

namespace {

// The planes of `image` checked and in samples of type T; where `consume`,
// each of the image's planes is taken over (T = int32_t) or given up as
// soon as it is converted, else the image is left as it was.
template <typename T, bool consume>
SampleImage<T> checked_samples(std::conditional_t<consume, RgbImage&, const RgbImage&> image, RunContext& context) {
  static_assert(consume || !std::is_same_v<T, int32_t>, "a plane of the image's own samples is taken over");
  if (image.bit_depth < 1 || image.bit_depth > kMaxSampleBits) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  if (image.r.empty()) fail(ErrorCode::bad_arguments, "Image is empty");
  SampleImage<T> out;
  out.bit_depth = image.bit_depth;
  using PlaneOf = std::conditional_t<consume, Plane, const Plane>;
  PlaneOf* planes[3] = {&image.r, &image.g, &image.b};
  const int32_t rows = image.r.rows();
  const int32_t cols = image.r.cols();
  // A sample outside 0 to 2^depth - 1 has a bit outside the mask.
  const auto outside = static_cast<uint32_t>(~((int32_t{1} << image.bit_depth) - 1));
  for (int c = 0; c < 3; ++c) {
    PlaneOf& p = *planes[c];
    if (p.rows() != rows || p.cols() != cols) fail(ErrorCode::bad_arguments, "Image planes differ in size");
    BasicPlane<T>& to = out.planes[c];
    if constexpr (!std::is_same_v<T, int32_t>) to = BasicPlane<T>::uninitialized(p.rows(), p.cols(), blocks_of(context));
    std::atomic<uint32_t> seen{0};
    in_parts(context, p.size(), [&](int, size_t b, size_t e) {
      uint32_t bits = 0;
      const int32_t* v = p.data();
      if constexpr (std::is_same_v<T, int32_t>) {
        for (size_t k = b; k < e; ++k) bits |= static_cast<uint32_t>(v[k]);
      } else {
        T* dst = to.data();
        for (size_t k = b; k < e; ++k) {
          bits |= static_cast<uint32_t>(v[k]);
          dst[k] = static_cast<T>(v[k]);
        }
      }
      seen.fetch_or(bits, std::memory_order_relaxed);
    });
    if ((seen.load() & outside) != 0) fail(ErrorCode::bad_input, "Read val out of bpp");
    if constexpr (consume && std::is_same_v<T, int32_t>) {
      to = std::move(p);
    } else if constexpr (consume) {
      p = Plane();
    }
  }
  return out;
}

}  // namespace

template <typename T>
SampleImage<T> sample_image(RgbImage&& image, RunContext& context) {
  return checked_samples<T, true>(image, context);
}

SampleImage<int16_t> narrow_image(const RgbImage& image, RunContext& context) {
  return checked_samples<int16_t, false>(image, context);
}

RgbImage image_copy(const RgbImage& image, RunContext& context) {
  RgbImage copy;
  copy.bit_depth = image.bit_depth;
  copy.maxval = image.maxval;
  const Plane* from[3] = {&image.r, &image.g, &image.b};
  Plane* to[3] = {&copy.r, &copy.g, &copy.b};
  for (int c = 0; c < 3; ++c) {
    const Plane& f = *from[c];
    Plane& t = *to[c] = Plane::uninitialized(f.rows(), f.cols(), blocks_of(context));
    in_parts(context, f.size(), [&](int, size_t b, size_t e) { std::copy(f.data() + b, f.data() + e, t.data() + b); });
  }
  return copy;
}

template <typename T>
SampleResult<T> forward_samples(const std::array<const BasicPlane<T>*, 3>& input, int32_t bit_depth,
                                const RunPlan& plan, RunContext& context) {
  const ColorTransform t = plan_transform(plan, bit_depth);
  check_depth(t, bit_depth);
  FilterAssignment fa;
  Transformed<T> made;
  {
    const std::shared_ptr<void> held = hold_compressor(plan, context);
    Progress progress(context);
    made = transform_rdls(plan, t, int32_t{1} << bit_depth, input, fa, context, progress);
  }
  SampleResult<T> result;
  result.components = std::move(made.components);
  std::array<int32_t, 3> extra_bits{};
  for (int c = 0; c < 3; ++c) {
    const ComponentLayout layout = component_layout_of(made.lo[c], made.hi[c], plan.rdls(),
                                                       bit_depth + t.expansion[c], t.rdls_expansion[c]);
    extra_bits[c] = layout.extrabits;
    result.depth[c] = layout.depth;
    result.offset[c] = layout.offset;
  }
  result.record = make_log_record(plan, extra_bits, fa);
  result.bits = made.bits;
  return result;
}

template <typename T>
ForwardResult forward_result(SampleResult<T>&& result, RunContext& context) {
  ForwardResult out;
  for (int c = 0; c < 3; ++c) {
    BasicPlane<T>& from = result.components[c];
    if constexpr (std::is_same_v<T, int32_t>) {
      out.components[c] = std::move(from);
    } else {
      Plane& to = out.components[c];
      to = Plane::uninitialized(from.rows(), from.cols(), blocks_of(context));
      in_parts(context, from.size(), [&](int, size_t b, size_t e) { std::copy(from.data() + b, from.data() + e, to.data() + b); });
      from = BasicPlane<T>();
    }
  }
  out.depth = result.depth;
  out.offset = result.offset;
  out.record = std::move(result.record);
  out.bits = result.bits;
  return out;
}

template SampleImage<int16_t> sample_image(RgbImage&&, RunContext&);
template SampleImage<int32_t> sample_image(RgbImage&&, RunContext&);
template SampleResult<int16_t> forward_samples(const std::array<const BasicPlane<int16_t>*, 3>&, int32_t,
                                               const RunPlan&, RunContext&);
template SampleResult<int32_t> forward_samples(const std::array<const BasicPlane<int32_t>*, 3>&, int32_t,
                                               const RunPlan&, RunContext&);
template ForwardResult forward_result(SampleResult<int16_t>&&, RunContext&);
template ForwardResult forward_result(SampleResult<int32_t>&&, RunContext&);

void seal_described(ForwardResult& result, const RunPlan& plan, const RgbImage& input, RunContext& context) {
  if (!plan.steps()) return;
  const int32_t maxval = record_maxval(input);
  seal_record(result, image_checksum(input, maxval), maxval, context);
}

void check_input_depth(const RunPlan& plan, int32_t bit_depth) {
  check_depth(plan_transform(plan, bit_depth), bit_depth);
}

namespace {

// The plain run of an image whose shape is checked: in 16-bit samples
// where the plan's run holds them. The input is given up before the
// components are widened.
template <typename T>
ForwardResult run_forward_in(RgbImage&& image, const RunPlan& plan, RunContext& context) {
  SampleResult<T> result;
  {
    const SampleImage<T> input = sample_image<T>(std::move(image), context);
    result = forward_samples(planes_of(input), input.bit_depth, plan, context);
  }
  return forward_result(std::move(result), context);
}

ForwardResult run_forward(RgbImage&& image, const RunPlan& plan, RunContext& context) {
  const bool narrow = plan_sample_bits(plan, image.bit_depth) == 16;
  // A described transform travels in the self-describing record, which
  // proves the restore by the input's checksum (a packed run's record gets
  // the unpacked input's in its place).
  const int32_t maxval = record_maxval(image);
  std::optional<Sha256Digest> input_sum;
  if (plan.steps()) input_sum = image_checksum(image, maxval);
  ForwardResult result = narrow ? run_forward_in<int16_t>(std::move(image), plan, context)
                                : run_forward_in<int32_t>(std::move(image), plan, context);
  if (input_sum) seal_record(result, *input_sum, maxval, context);
  return result;
}

}  // namespace

ForwardResult forward(RgbImage image, const RunPlan& plan, RunContext& context) {
  const ContextBlocks blocks(context);
  return out_of_memory_as_error([&] {
    check_shape(image);
    if (plan.packing() != Packing::off) {
      check_image(image);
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
