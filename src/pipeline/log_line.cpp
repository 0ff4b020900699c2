/*
 * Turns a run's record into one tab-separated line and back, and moves its filters between the
 * record's 0-based array and the 1-based FilterAssignment. Formatting checks nothing. Parsing
 * splits the line, converts the fields after the path to numbers, then tests extra bits and
 * filters against the transform as that run used it. The field order is shared by format_log_line,
 * parse_log_line, field_name and kLogFields, so a change to one means changing the others.
 */
#include "pipeline/log_line.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics.h"

namespace lumasift {

namespace {

constexpr int kLogFields = 14;  // path, 4 settings, 9 filters

// A whole decimal field as the log writes "%d": an optional '-', digits,
// nothing else, within 32 bits.
std::optional<int32_t> parse_field(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Names field k for error messages, undoing the index formula of parse_log_line: k = 9 gives s = 4
// / 3 + 1 = 2 and c = 4 % 3 + 1 = 2, the filter of step 2 component 2.
std::string field_name(int k) {
  switch (k) {
    case 1: return "TRANSF_TYPE";
    case 2: return "RDLS_MODE";
    case 3: return "ITERATIONS";
    case 4: return "extra bits";
    default: {
      const int s = (k - 5) / 3 + 1;
      const int c = (k - 5) % 3 + 1;
      return "filter of step " + std::to_string(s) + " component " + std::to_string(c);
    }
  }
}

// Empty fields are kept, so an empty line gives one field and a trailing tab adds an empty last
// one. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

ColorTransform logged_transform(const LogRecord& record) {
  ColorTransform t = *get_color_transform(record.transform);
  if (record.rdls_mode == 0) {
    // With the expansion at zero, parse_log_line refuses nonzero extra bits under RDLS_MODE 0.
    for (int c = 1; c <= 3; ++c) t.rdls_expansion[c] = 0;
  }
  return t;
}

FilterAssignment logged_filters(const LogRecord& record) {
  FilterAssignment fa;
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 3; ++c) fa[s][c] = record.filters[s - 1][c - 1];
  }
  return fa;
}

LogRecord make_log_record(std::string input_path, int32_t transform, int32_t rdls_mode, int32_t iterations,
                          const int32_t extrabits[4], const FilterAssignment& fa) {
  LogRecord r;
  r.input_path = std::move(input_path);
  r.transform = transform;
  r.rdls_mode = rdls_mode;
  r.iterations = iterations;
  // Element 0 of `extrabits` is never read; components count from 1 there.
  for (int c = 1; c <= 3; ++c) r.extra_bits[c - 1] = extrabits[c];
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 3; ++c) r.filters[s - 1][c - 1] = fa[s][c];
  }
  return r;
}

std::array<int32_t, 3> written_depths(const LogRecord& record, int32_t bit_depth) {
  if (!get_color_transform(record.transform)) fail("In main() bad TRANSF_TYPE");
  if (bit_depth < 1 || bit_depth > 16) fail("Bit depth must be 1 to 16");
  const ColorTransform t = logged_transform(record);
  std::array<int32_t, 3> depth{};
  // For example, 8-bit input with an expansion of 1 and 2 extra bits is written at 11 bits.
  // restore_planes subtracts the same terms to get the input depth back.
  for (int c = 1; c <= 3; ++c) depth[c - 1] = bit_depth + t.expansion[c] + record.extra_bits[c - 1];
  return depth;
}

std::string format_log_line(const LogRecord& record) {
  std::string line = record.input_path;
  // The tab goes before each value, so the line has no trailing tab that would parse as an extra
  // field.
  const auto field = [&line](int32_t value) {
    line.push_back('\t');
    line.append(std::to_string(value));
  };
  field(record.transform);
  field(record.rdls_mode);
  field(record.iterations);
  field(record.packed_extra_bits());
  for (const auto& step : record.filters) {
    for (const int32_t f : step) field(f);
  }
  return line;
}

LogRecord parse_log_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() != kLogFields) {
    fail("Log line has " + std::to_string(fields.size()) + " fields, expected " + std::to_string(kLogFields));
  }
  int32_t value[kLogFields] = {};
  for (int k = 1; k < kLogFields; ++k) {
    const std::optional<int32_t> v = parse_field(fields[static_cast<size_t>(k)]);
    if (!v) fail("Log line: " + field_name(k) + " is not a number");
    value[k] = *v;
  }

  LogRecord r;
  r.input_path = std::string(fields[0]);
  r.transform = value[1];
  r.rdls_mode = value[2];
  r.iterations = value[3];
  // This test must come before logged_transform, which dereferences the lookup without checking
  // it.
  if (!get_color_transform(r.transform)) fail("Log line: bad TRANSF_TYPE " + std::to_string(r.transform));
  const ColorTransform t = logged_transform(r);

  // Packed as component 1 * 16 | component 2 * 4 | component 3.
  const int32_t packed = value[4];
  // Three 2-bit numbers fill 0 to 63. Without this test the mask below would silently drop higher
  // bits.
  if (packed < 0 || packed > 63) fail("Log line: bad packed extra bits " + std::to_string(packed));
  for (int c = 1; c <= 3; ++c) {
    // The shifts are 4, 2 and 0: packed 27 gives 1, 2 and 3 extra bits.
    const int32_t k = (packed >> (2 * (3 - c))) & 3;
    r.extra_bits[c - 1] = k;
    // restore_planes relies on this limit to keep stored samples within the bound of the filters.
    if (k > t.rdls_expansion[c]) {
      fail("Log line: component " + std::to_string(c) + " cannot take " + std::to_string(k) + " extra bits with " +
           t.name + " and RDLS_MODE " + std::to_string(r.rdls_mode));
    }
  }

  for (int s = 1; s <= 3; ++s) {
    const LiftingStep& step = t.step[s];
    for (int c = 1; c <= 3; ++c) {
      const int32_t f = value[5 + 3 * (s - 1) + (c - 1)];
      r.filters[s - 1][c - 1] = f;
      const std::string where = "step " + std::to_string(s) + " component " + std::to_string(c);
      if (f < 0 || f > 6) fail("Log line: filter " + std::to_string(f) + " at " + where + " is outside 0 to 6");
      // 0 is accepted at any position; the tests below concern nonzero filters only.
      if (f == 0) continue;
      if (r.rdls_mode == 0) fail("Log line: filter at " + where + " with RDLS_MODE 0");
      if (c == step.replaced) fail("Log line: filter at " + where + ", which that step replaces");
      if (!step.operand(c)) fail("Log line: filter at " + where + ", which that step does not read");
    }
  }
  return r;
}

}  // namespace lumasift
