#include "pipeline/inverse.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "core/diagnostics.h"
#include "core/progress.h"
#include "pipeline/log_line.h"
#include "pnm/pnm.h"

namespace lumasift {

int32_t restore_planes(const LogRecord& record, const int32_t maxval[4], Plane& p1, Plane& p2, Plane& p3) {
  const ColorTransform t = logged_transform(record);
  const int32_t width = p1.cols();
  const int32_t height = p1.rows();
  if (p2.rows() != height || p2.cols() != width || p3.rows() != height || p3.cols() != width) {
    fail("Components differ in size");
  }
  const int32_t extrabits[4] = {0, record.extra_bits[0], record.extra_bits[1], record.extra_bits[2]};

  // Written depth = input depth + expansion + extra bits, for every component.
  int32_t depth[4] = {0, 0, 0, 0};
  int32_t input_depth[4] = {0, 0, 0, 0};
  for (int c = 1; c <= 3; ++c) {
    depth[c] = bpp_for_val(maxval[c] + 1);
    if (maxval[c] + 1 != (int32_t{1} << depth[c])) {
      fail("Component " + std::to_string(c) + ": maxval " + std::to_string(maxval[c]) +
           " is not 2^depth - 1");
    }
    input_depth[c] = depth[c] - t.expansion[c] - extrabits[c];
  }
  if (input_depth[1] != input_depth[2] || input_depth[1] != input_depth[3]) {
    fail("Inconsistent component depths: they give input depths of " + std::to_string(input_depth[1]) + ", " +
         std::to_string(input_depth[2]) + " and " + std::to_string(input_depth[3]) + " bits");
  }
  const int32_t bpp = input_depth[1];
  if (bpp < 1 || bpp > 16) {
    fail("Inconsistent component depths: they give an input depth of " + std::to_string(bpp) + " bits");
  }
  const int32_t sample_range = int32_t{1} << bpp;

  // Back to the values the forward transform computed. Any stored sample
  // (0 to maxval) then lies within the bound of the component's filters,
  // sample_range << (expansion + rdls_expansion), since the extra bits are
  // at most rdls_expansion: every readable component is safe to run
  // through the inverse.
  Plane* planes[4] = {nullptr, &p1, &p2, &p3};
  for (int c = 1; c <= 3; ++c) {
    const int32_t k = extrabits[c];
    if (k == 0) continue;
    const int32_t outbpp = bpp + t.expansion[c];
    const int32_t offset = component_offset(outbpp, k);
    int32_t* v = planes[c]->data();
    int32_t lo = INT32_MAX;
    int32_t hi = INT32_MIN;
    for (size_t i = 0; i < planes[c]->size(); ++i) {
      v[i] -= offset;
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
    }
    // The writer takes an extra bit only when the values do not fit
    // without it: a component whose values fit k - 1 bits is not the one
    // that the log line describes.
    const int32_t narrower = component_offset(outbpp, k - 1);
    if (lo >= -narrower && hi <= (int32_t{1} << outbpp) - 1 + narrower) {
      fail("Component " + std::to_string(c) + " fits fewer extra bits than the log line records");
    }
  }

  transform_planes(sample_range, inverse_transform(t), height, width, p1, p2, p3, reorder_for_inverse(logged_filters(record)));

  for (int c = 1; c <= 3; ++c) {
    const int32_t* v = planes[c]->data();
    for (size_t k = 0; k < planes[c]->size(); ++k) {
      if (v[k] < 0 || v[k] >= sample_range) {
        fail("Restored sample outside 0 to " + std::to_string(sample_range - 1) +
             ": the components do not match the log line");
      }
    }
  }
  return bpp;
}

RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record, Observer* observer) {
  const ObserverScope scope(observer);
  try {
    // The record may come from anywhere: check it as a log line is checked.
    const LogRecord checked = parse_log_line(format_log_line(record));
    const int32_t maxval[4] = {0, components[0].maxval, components[1].maxval, components[2].maxval};
    for (int c = 1; c <= 3; ++c) {
      if (maxval[c] < 1 || maxval[c] > 65535) fail("Component " + std::to_string(c) + ": maxval outside 1 to 65535");
      const Plane& p = components[c - 1].samples;
      if (std::any_of(p.data(), p.data() + p.size(), [&](int32_t v) { return v < 0 || v > maxval[c]; })) {
        fail("Read val above maxval");
      }
    }
    RgbImage image;
    image.r = std::move(components[0].samples);
    image.g = std::move(components[1].samples);
    image.b = std::move(components[2].samples);
    image.bit_depth = restore_planes(checked, maxval, image.r, image.g, image.b);
    return image;
  } catch (const std::bad_alloc&) {
    fail("Out of memory");
  }
}

}  // namespace lumasift
