// The forward run over planes of 16- or 32-bit samples, as the image's
// values need (run_sample_bits): what forward() runs once it has narrowed
// the caller's image, what a run that reads its input itself runs on the
// planes it read, and what each candidate of a choice runs on the one
// image the choice holds.
#pragma once

#include <array>
#include <cstdint>
#include <new>

#include "core/diagnostics.h"
#include "core/plane.h"
#include "lumasift/context.h"
#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/log_line.h"
#include "lumasift/plan.h"

namespace lumasift {

// An input image held in samples of type T.
template <typename T>
struct SampleImage {
  std::array<BasicPlane<T>, 3> planes;
  int32_t bit_depth = 8;
};

// The image's planes as a run reads them.
template <typename T>
[[nodiscard]] std::array<const BasicPlane<T>*, 3> planes_of(const SampleImage<T>& image) noexcept {
  return {&image.planes[0], &image.planes[1], &image.planes[2]};
}

// A forward run's outcome with its components in samples of type T.
template <typename T>
struct SampleResult {
  std::array<BasicPlane<T>, 3> components;  // signed values, as ForwardResult's
  std::array<int32_t, 3> depth{};
  std::array<int32_t, 3> offset{};
  LogRecord record;  // input_path left empty
  double bits = 0;
};

// The bits of the samples a run of `plan` holds an image of bit_depth bits
// in (16 or 32).
[[nodiscard]] int plan_sample_bits(const RunPlan& plan, int32_t bit_depth);

// forward() on `input`, whose samples (0 to 2^bit_depth - 1, in planes of
// one size) are only read: the depth checked ("Output component would
// exceed 16 bits per sample"), the compressor held, the search, the
// transform and the check, the layout of each component.
template <typename T>
[[nodiscard]] SampleResult<T> forward_samples(const std::array<const BasicPlane<T>*, 3>& input, int32_t bit_depth,
                                              const RunPlan& plan, RunContext& context);

extern template SampleResult<int16_t> forward_samples(const std::array<const BasicPlane<int16_t>*, 3>&, int32_t,
                                                      const RunPlan&, RunContext&);
extern template SampleResult<int32_t> forward_samples(const std::array<const BasicPlane<int32_t>*, 3>&, int32_t,
                                                      const RunPlan&, RunContext&);

// The planes of `image` (checked as forward() checks them) in samples of
// type T, each of the image's planes given up as soon as it is converted;
// on the context's threads.
template <typename T>
[[nodiscard]] SampleImage<T> sample_image(RgbImage&& image, RunContext& context);

extern template SampleImage<int16_t> sample_image(RgbImage&&, RunContext&);
extern template SampleImage<int32_t> sample_image(RgbImage&&, RunContext&);

// The planes of `image` checked as forward() checks them, in 16-bit samples,
// the image left as it was (it must hold the samples of a run of 16 bits).
[[nodiscard]] SampleImage<int16_t> narrow_image(const RgbImage& image, RunContext& context);

// A copy of `image` whose planes take the context's blocks; on its threads.
[[nodiscard]] RgbImage image_copy(const RgbImage& image, RunContext& context);

// A run's components as the interface holds them (32-bit samples).
template <typename T>
[[nodiscard]] ForwardResult forward_result(SampleResult<T>&& result, RunContext& context);

extern template ForwardResult forward_result(SampleResult<int16_t>&&, RunContext&);
extern template ForwardResult forward_result(SampleResult<int32_t>&&, RunContext&);

// Where `plan` describes its transform by steps, the record of its run on
// `input` sealed by the input's checksum, as forward() seals it: the
// self-describing record proves the restore by it.
void seal_described(ForwardResult& result, const RunPlan& plan, const RgbImage& input, RunContext& context);

// Runs `fn`; running out of memory is an Error ("Out of memory").
template <typename Fn>
auto out_of_memory_as_error(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, "Out of memory");
  }
}

}  // namespace lumasift
