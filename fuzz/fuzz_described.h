// Described transforms for the run target: three lifting steps decoded from
// a few input bytes (well-formed ones mostly, malformed and out-of-range
// ones as well), the properties every admitted description must have on an
// image (each output inside the range derived from its steps, the inverse
// steps giving the input back exactly), and the record line's reading
// (a line that reads must read the same once written again).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lumasift/log_line.h"
#include "lumasift/plan.h"
#include "transform/color_transform.h"
#include "transform/transform_bounds.h"
#include "transform/transform_planes.h"
#include "transform/transform_steps.h"

namespace lumasift::fuzz {

// Bytes a described transform takes from the input, 4 per step:
//   ctl     bits 0-1: the replaced component 1..3, or (3) a malformed 0 or 4
//                     by bit 7; bit 2: sign -1; bits 3-5: output shift 0..7;
//                     bit 6: output multiplier -1 (else 1); bit 7 with a
//                     well-formed component: the step also reads it
//   m1, m2  the multipliers of the two operands (the other components in
//           order) as signed bytes: -16..16 as they are, beyond +-100 times
//           4096 (past 32 bits at depth 16), else modulo 17
//   shifts  bits 0-2 and 4-6: the operands' shifts 0..7; bits 3 and 7: the
//           operand is read as -ceil(x / 2) instead
inline constexpr size_t kStepBytes = 12;

inline int32_t decoded_multiplier(uint8_t byte) {
  const int32_t m = static_cast<int8_t>(byte);
  if (m >= -16 && m <= 16) return m;
  if (m > 100 || m < -100) return m * 4096;
  return m % 17;
}

inline TransformSteps decode_steps(const uint8_t* b) {
  TransformSteps steps{};
  for (int k = 0; k < 3; ++k, b += 4) {
    std::array<int32_t, 13>& s = steps[static_cast<size_t>(k)];
    const uint8_t ctl = b[0];
    const int32_t replaced = ctl & 3;
    const bool malformed = replaced == 3;
    s[0] = malformed ? ((ctl & 0x80) != 0 ? 4 : 0) : replaced + 1;
    s[1] = (ctl & 4) != 0 ? -1 : 1;
    s[2] = (ctl & 0x40) != 0 ? -1 : 1;
    s[3] = (ctl >> 3) & 7;
    const int32_t own = malformed ? 2 : replaced;
    int operand = 0;
    for (int c = 0; c < 3; ++c) {
      int32_t* term = &s[static_cast<size_t>(4 + 3 * c)];
      if (c == own) {
        // A step that reads what it replaces is malformed.
        if (!malformed && (ctl & 0x80) != 0) term[0] = 1;
        continue;
      }
      const uint8_t shifts = static_cast<uint8_t>(b[3] >> (4 * operand));
      if ((shifts & 8) != 0) {
        term[2] = 1;
      } else {
        term[0] = decoded_multiplier(b[1 + operand]);
        term[1] = shifts & 7;
      }
      ++operand;
    }
  }
  return steps;
}

// Lifts every pixel of (r, g, b) by t, the description with its bits
// derived without RDLS at `bpp` bits: each output must lie in the range the
// derivation gives, and t's inverse steps must give the pixel back.
inline void check_plain_lifting(const ColorTransform& t, int32_t bpp, const Plane& r, const Plane& g, const Plane& b) {
  const TransformBounds bounds = derive_bounds(t, bpp, false);
  if (!bounds.ok()) finding("an admitted description's bounds are refused", bounds_message(bounds, bpp));
  const ColorTransform inv = inverse_transform(t);
  for (size_t k = 0; k < r.size(); ++k) {
    const int32_t in[3] = {r.data()[k], g.data()[k], b.data()[k]};
    int32_t x[3] = {in[0], in[1], in[2]};
    for (const LiftingStep& s : t.step) x[s.replaced] = lift_value(s, x[0], x[1], x[2]);
    for (int c = 0; c < 3; ++c) {
      if (x[c] < bounds.low[c] || x[c] > bounds.high[c]) {
        finding("a lifted output is outside its derived range",
                "component " + std::to_string(c + 1) + " value " + std::to_string(x[c]) + " for " +
                    std::to_string(bounds.low[c]) + " to " + std::to_string(bounds.high[c]));
      }
    }
    for (const LiftingStep& s : inv.step) x[s.replaced] = lift_value(s, x[0], x[1], x[2]);
    if (x[0] != in[0] || x[1] != in[1] || x[2] != in[2]) finding("the inverse steps do not restore a pixel");
  }
}

// Every value of a run's components, its expansion offset taken off, lies
// in the range derived for the run (the wider one where the run has RDLS);
// t is the description with its bits derived as the run derives them.
inline void check_run_within_bounds(const ColorTransform& t, int32_t bpp, bool rdls,
                                    const std::array<Plane, 3>& components) {
  const TransformBounds bounds = derive_bounds(t, bpp, rdls);
  if (!bounds.ok()) finding("a described run's bounds are refused", bounds_message(bounds, bpp));
  for (int c = 0; c < 3; ++c) {
    const int64_t offset = expansion_offset(int32_t{1} << bpp, t, c);
    const int64_t lo = (rdls ? bounds.rdls_low[c] : bounds.low[c]) + offset;
    const int64_t hi = (rdls ? bounds.rdls_high[c] : bounds.high[c]) + offset;
    const Plane& p = components[static_cast<size_t>(c)];
    for (size_t k = 0; k < p.size(); ++k) {
      if (p.data()[k] < lo || p.data()[k] > hi) {
        finding("a described run's component is outside its derived range",
                "component " + std::to_string(c + 1) + " value " + std::to_string(p.data()[k]) + " for " +
                    std::to_string(lo) + " to " + std::to_string(hi) + " with the expansion offset");
      }
    }
  }
}

// A log line as restore reads it: it reads or fails with the tool's
// message; a line that reads is written again (as the tool would write its
// record) and that line reads to the same record.
inline void check_record_line(std::string_view line) {
  LogRecord record;
  try {
    record = parse_log_line(line);
  } catch (const Error&) {
    return;
  }
  std::string again;
  try {
    again = format_log_line(record);
  } catch (const Error& e) {
    finding("a record that reads cannot be written", std::string(e.what()));
  }
  std::string third;
  try {
    third = format_log_line(parse_log_line(again));
  } catch (const Error& e) {
    finding("a written record does not read", std::string(e.what()) + ": " + again);
  }
  if (third != again) finding("a record reads differently once written", again + " | " + third);
}

}  // namespace lumasift::fuzz
