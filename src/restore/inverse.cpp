// The inverse of a run (lumasift/inverse.h): the record and the components
// checked against each other, the offsets taken off, the inverse transform,
// and the checksums where given.
#include "restore/inverse.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "core/context_state.h"
#include "core/diagnostics.h"
#include "pnm/pnm.h"
#include "record/log_line.h"

namespace lumasift {

int32_t restored_depth(const LogRecord& record, const std::array<ComponentShape, 3>& components) {
  const ColorTransform t = logged_transform(record);
  for (const ComponentShape& c : components) {
    if (c.height != components[0].height || c.width != components[0].width)
      fail(ErrorCode::bad_input, "Components differ in size");
  }

  // Written depth = input depth + expansion + extra bits, for every component.
  int32_t input_depth[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const int32_t maxval = components[c].maxval;
    const int32_t depth = bpp_for_val(maxval + 1);
    if (maxval + 1 != (int32_t{1} << depth)) {
      fail(ErrorCode::bad_input,
           "Component " + std::to_string(c + 1) + ": maxval " + std::to_string(maxval) + " is not 2^depth - 1");
    }
    input_depth[c] = depth - t.expansion[c] - record.extra_bits[c];
  }
  if (input_depth[0] != input_depth[1] || input_depth[0] != input_depth[2]) {
    fail(ErrorCode::bad_input, "Inconsistent component depths: they give input depths of " +
                                   std::to_string(input_depth[0]) + ", " + std::to_string(input_depth[1]) + " and " +
                                   std::to_string(input_depth[2]) + " bits");
  }
  const int32_t bpp = input_depth[0];
  if (bpp < 1 || bpp > kMaxSampleBits) {
    fail(ErrorCode::bad_input,
         "Inconsistent component depths: they give an input depth of " + std::to_string(bpp) + " bits");
  }
  return bpp;
}

std::string restored_sample_message(int32_t sample_range) {
  return "Restored sample outside 0 to " + std::to_string(sample_range - 1) +
         ": the components do not match the log line";
}

int32_t restore_planes(const LogRecord& record, std::array<WrittenComponent, 3>& components, Progress& progress) {
  const ColorTransform t = logged_transform(record);
  Plane& p0 = components[0].samples;
  const int32_t width = p0.cols();
  const int32_t height = p0.rows();
  std::array<ComponentShape, 3> shapes;
  for (int c = 0; c < 3; ++c) {
    shapes[c] = {components[c].samples.cols(), components[c].samples.rows(), components[c].maxval};
  }
  const int32_t bpp = restored_depth(record, shapes);
  const int32_t sample_range = int32_t{1} << bpp;

  // Back to the values the forward transform computed. Any stored sample
  // (0 to maxval) then lies within the bound of the component's filters,
  // sample_range << (expansion + rdls_expansion), since the extra bits are
  // at most rdls_expansion: every readable component is safe to run
  // through the inverse.
  for (int c = 0; c < 3; ++c) {
    const int32_t k = record.extra_bits[c];
    if (k == 0) continue;
    Plane& plane = components[c].samples;
    const int32_t outbpp = bpp + t.expansion[c];
    const int32_t offset = component_offset(outbpp, k);
    int32_t* v = plane.data();
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    for (size_t i = 0; i < plane.size(); ++i) {
      v[i] -= offset;
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
    }
    // The writer takes an extra bit only when the values do not fit
    // without it: a component whose values fit k - 1 bits is not the one
    // that the log line describes.
    const int32_t narrower = component_offset(outbpp, k - 1);
    if (lo >= -narrower && hi <= (int32_t{1} << outbpp) - 1 + narrower) {
      fail(ErrorCode::bad_input,
           "Component " + std::to_string(c + 1) + " fits fewer extra bits than the log line records");
    }
  }

  transform_planes(sample_range, inverse_transform(t), height, width, p0, components[1].samples, components[2].samples,
                   reorder_for_inverse(logged_filters(record)), progress);

  for (const WrittenComponent& c : components) {
    const int32_t* v = c.samples.data();
    for (size_t k = 0; k < c.samples.size(); ++k) {
      if (v[k] < 0 || v[k] >= sample_range) {
        fail(ErrorCode::bad_input, restored_sample_message(sample_range));
      }
    }
  }
  return bpp;
}

namespace {

constexpr std::string_view kRecord = "the record";

RgbImage checked_inverse(std::array<WrittenComponent, 3>& components, const LogRecord& record,
                         const RunChecksums* check, RunContext& context) {
  Progress progress(context);
  try {
    check_cancelled(context);
    // The record may come from anywhere: check it as a log line is checked.
    const LogRecord checked = parse_log_line(format_log_line(record));
    for (int c = 0; c < 3; ++c) {
      const int32_t maxval = components[c].maxval;
      if (maxval < 1 || maxval > 65535)
        fail(ErrorCode::bad_input, "Component " + std::to_string(c + 1) + ": maxval outside 1 to 65535");
      const Plane& p = components[c].samples;
      if (std::any_of(p.data(), p.data() + p.size(), [&](int32_t v) { return v < 0 || v > maxval; })) {
        fail(ErrorCode::bad_input, "Read val above maxval");
      }
    }
    if (check != nullptr) check_components(components, *check, context);
    // The self-describing record proves the result by itself.
    if (checked.checksums) check_components_of(components, *checked.checksums, kRecord, context);
    RgbImage image;
    image.bit_depth = restore_planes(checked, components, progress);
    image.r = std::move(components[0].samples);
    image.g = std::move(components[1].samples);
    image.b = std::move(components[2].samples);
    if (checked.packing) {
      const int32_t packed = checked.packing->packed_depth();
      if (image.bit_depth != packed) {
        fail(ErrorCode::bad_input, "Components give a packed depth of " + std::to_string(image.bit_depth) +
                                       " bits, the record's packing tables one of " + std::to_string(packed));
      }
      unpack_levels(image, *checked.packing);
    }
    if (checked.checksums) {
      image.maxval = checked.checksums->input_maxval;
      check_restored_image_of(image, *checked.checksums, kRecord);
    }
    if (check != nullptr) check_restored_image(image, *check);
    return image;
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, "Out of memory");
  }
}

}  // namespace

RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record, RunContext& context) {
  return checked_inverse(components, record, nullptr, context);
}

RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record, Observer* observer) {
  RunContext context(kAutomaticThreads, observer);
  return checked_inverse(components, record, nullptr, context);
}

RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record, const RunChecksums& check,
                 RunContext& context) {
  return checked_inverse(components, record, &check, context);
}

RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record, const RunChecksums& check,
                 Observer* observer) {
  RunContext context(kAutomaticThreads, observer);
  return checked_inverse(components, record, &check, context);
}

}  // namespace lumasift
