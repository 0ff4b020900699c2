#include "pipeline/forward.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "estimate/estimator.h"
#include "pipeline/log_line.h"
#include "pipeline/rdls_pipeline.h"
#include "pnm/pnm.h"
#include "transform/color_transform.h"

namespace lumasift {

namespace {

constexpr const char* kBadTransform = "In main() bad TRANSF_TYPE";
constexpr const char* kBadMode = "estimate_bits_component_RDLS_MODE() bad RDLS_MODE";
constexpr int32_t kMaxLevels = int32_t{1} << 17;  // a 16-bit input with its expansion bit

ColorTransform transform_for(const ForwardSettings& settings) {
  const std::optional<ColorTransform> selected = get_color_transform(settings.transform);
  if (!selected) fail(kBadTransform);
  if (!is_known_rdls_mode(settings.rdls_mode)) fail(kBadMode);
  if (settings.compressor_jobs < 1 || settings.compressor_jobs > kMaxCompressorJobs) {
    fail("compressor_jobs must be from 1 to " + std::to_string(kMaxCompressorJobs));
  }
  if (settings.compressor_timeout_seconds < 0 || settings.compressor_timeout_seconds > kMaxCompressorTimeout) {
    fail("compressor_timeout_seconds must be from 0 (no limit) to " + std::to_string(kMaxCompressorTimeout));
  }
  ColorTransform t = *selected;
  if (settings.rdls_mode == 0) {
    for (int c = 1; c <= 3; ++c) t.rdls_expansion[c] = 0;
  }
  return t;
}

void check_image(const RgbImage& image) {
  if (image.bit_depth < 1 || image.bit_depth > 16) fail("Bit depth must be 1 to 16");
  const Plane* planes[3] = {&image.r, &image.g, &image.b};
  if (image.r.empty()) fail("Image is empty");
  const int32_t max_sample = (int32_t{1} << image.bit_depth) - 1;
  for (const Plane* p : planes) {
    if (p->rows() != image.r.rows() || p->cols() != image.r.cols()) fail("Image planes differ in size");
    if (std::any_of(p->data(), p->data() + p->size(), [&](int32_t v) { return v < 0 || v > max_sample; })) {
      fail("Read val out of bpp");
    }
  }
}

// Runs `fn` with the observer in place; running out of memory is an Error.
template <typename Fn>
auto observed(Observer* observer, Fn&& fn) {
  const ObserverScope scope(observer);
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    fail("Out of memory");
  }
}

}  // namespace

bool is_known_rdls_mode(int32_t mode) noexcept {
  return mode == 0 || mode == kExternalCompressorMode || is_entropy_mode(mode);
}

std::string transform_name(int32_t transform) {
  const std::optional<ColorTransform> t = get_color_transform(transform);
  if (!t) fail(kBadTransform);
  return t->name;
}

ForwardResult forward_planes(RgbImage&& image, const ForwardSettings& settings) {
  const ColorTransform t = transform_for(settings);
  const int32_t bpp = image.bit_depth;
  for (int c = 1; c <= 3; ++c) {
    if (bpp + t.expansion[c] > 16) fail("Output component would exceed 16 bits per sample");
  }
  const int32_t height = image.r.rows();
  const int32_t width = image.r.cols();
  const EngineKind kind = settings.engine == Engine::fast ? EngineKind::fast : EngineKind::reference;
  FilterAssignment fa;
  ForwardResult result;
  std::optional<CompressorTurn> turn;
  if (settings.rdls_mode == kExternalCompressorMode) turn.emplace();
  result.bits = transform_rdls(int32_t{1} << bpp, t, settings.rdls_mode, height, width, image.r, image.g, image.b, fa,
                               settings.iterations, kind,
                               {settings.compressor_jobs, settings.compressor_timeout_seconds});
  turn.reset();
  result.components = {std::move(image.r), std::move(image.g), std::move(image.b)};
  int32_t extrabits[4] = {0, 0, 0, 0};
  for (int c = 1; c <= 3; ++c) {
    const ComponentLayout layout = component_layout(result.components[c - 1], height, width, settings.rdls_mode,
                                                    bpp + t.expansion[c], t.rdls_expansion[c]);
    extrabits[c] = layout.extrabits;
    result.depth[c - 1] = layout.depth;
    result.offset[c - 1] = layout.offset;
  }
  result.record = make_log_record("", settings.transform, settings.rdls_mode, settings.iterations, extrabits, fa);
  return result;
}

ForwardResult forward(RgbImage image, const ForwardSettings& settings, Observer* observer) {
  return observed(observer, [&] {
    (void)transform_for(settings);
    check_image(image);
    return forward_planes(std::move(image), settings);
  });
}

std::array<WrittenComponent, 3> written_components(const ForwardResult& result) {
  return observed(nullptr, [&] {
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

double estimate_bits(const Plane& component, int32_t rdls_mode, int32_t levels, int32_t extra_bits) {
  return observed(nullptr, [&] {
    if (rdls_mode != kExternalCompressorMode && !is_entropy_mode(rdls_mode)) fail(kBadMode);
    if (levels < 2 || levels > kMaxLevels || (levels & (levels - 1)) != 0) {
      fail("levels must be a power of two from 2 to " + std::to_string(kMaxLevels));
    }
    if (extra_bits < 0 || extra_bits > 2) fail("extra bits must be 0 to 2");
    if (component.empty()) fail("Image is empty");
    const int32_t bound = levels << extra_bits;
    if (std::any_of(component.data(), component.data() + component.size(),
                    [&](int32_t v) { return v <= -bound || v >= bound; })) {
      fail("Sample outside the range of levels and extra bits");
    }
    std::optional<CompressorTurn> turn;
    if (rdls_mode == kExternalCompressorMode) turn.emplace();
    return estimate_bits_component_RDLS_MODE(levels, extra_bits, rdls_mode, component.rows(), component.cols(),
                                             component);
  });
}

}  // namespace lumasift
