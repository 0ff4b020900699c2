// Writing and reading the filters log's line, checked field by field as
// the restore tool checks it.
#include "record/log_line.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "plan/rdls_mode.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

// Turns a run's record into one line of the filters log and back. Writing joins the path and 13
// numbers with tabs; reading splits the line from its right end, parses each number, then checks
// the settings before the extra bits and filters, because the second check looks up the transform
// that the first has validated. A self-describing record is handed to the record-line functions in
// both directions. Reading a line from a log file is separate from parsing it, so its text comes
// back unparsed.
constexpr int kLogFields = 14;  // path, 4 settings, 9 filters
constexpr std::string_view kLinePrefix = "Log line: ";
constexpr size_t kNumberFields = kLogFields - 1;

std::string field_name(int k) {
  switch (k) {
    case 1:
      return "TRANSF_TYPE";
    case 2:
      return "RDLS_MODE";
    case 3:
      return "ITERATIONS";
    case 4:
      return "extra bits";
    default: {
      // Fields from 5 on run through the components within each step: field 10 gives (10 - 5) / 3
      // + 1 = 2 and (10 - 5) % 3 + 1 = 3, so step 2 component 3.
      const int s = (k - 5) / 3 + 1;
      const int c = (k - 5) % 3 + 1;
      return "filter of step " + std::to_string(s) + " component " + std::to_string(c);
    }
  }
}

// The line read from its right end: the last 13 tab-separated fields are
// the numbers, everything before them the input path, whatever tabs it
// holds. Fails on fewer than 14 fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields(kLogFields);
  size_t end = line.size();
  for (size_t k = kNumberFields; k > 0; --k) {
    // A tab at position 0 leaves end at 0. Without the test, end - 1 would wrap around and rfind
    // would search the whole line again.
    const size_t tab = end == 0 ? std::string_view::npos : line.rfind('\t', end - 1);
    if (tab == std::string_view::npos) {
      // One field for the text left over plus those already cut off: failing at k = 13 means 1
      // field, failing at k = 1 means 13.
      const size_t found = 1 + kNumberFields - k;
      fail(ErrorCode::bad_input,
           "Log line has " + std::to_string(found) + " fields, expected at least " + std::to_string(kLogFields));
    }
    fields[k] = line.substr(tab + 1, end - tab - 1);
    end = tab;
  }
  fields[0] = line.substr(0, end);
  return fields;
}

// The RDLS_MODE values lumasift runs with, as the plan decodes them.
bool known_rdls_mode(int32_t mode) {
  // The decoder also yields an estimate, which is dropped here; only whether it accepts the mode
  // counts.
  std::optional<Estimate> estimate;
  return decode_rdls_mode(mode, estimate);
}

}  // namespace

std::optional<int32_t> parse_field(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes no leading space or '+', and reports a value beyond 32 bits through ec.
  // Comparing ptr with end refuses trailing text such as "12a", which would otherwise parse as 12.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

ColorTransform logged_transform(const LogRecord& record) {
  return run_transform(record.transform, record.rdls_mode != 0);
}

FilterAssignment logged_filters(const LogRecord& record) {
  FilterAssignment fa;
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) fa[s][c] = record.filters[s][c];
  }
  return fa;
}

// Copies the plan's settings and the outcome of the run; the input path, packing and checksums
// keep the defaults of LogRecord.
LogRecord make_log_record(const RunPlan& plan, const std::array<int32_t, 3>& extra_bits, const FilterAssignment& fa) {
  LogRecord r;
  r.transform = plan.transform();
  r.rdls_mode = plan.rdls_mode();
  r.iterations = plan.iterations();
  r.extra_bits = extra_bits;
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) r.filters[s][c] = fa[s][c];
  }
  return r;
}

std::string transform_name(int32_t transform) {
  const std::optional<ColorTransform> t = get_color_transform(transform);
  if (!t) fail(ErrorCode::bad_arguments, "In main() bad TRANSF_TYPE");
  return t->name;
}

std::array<int32_t, 3> written_depths(const LogRecord& record, int32_t bit_depth) {
  // Must come before logged_transform(), which needs a valid transform number.
  if (!get_color_transform(record.transform)) fail(ErrorCode::bad_arguments, "In main() bad TRANSF_TYPE");
  // With packing, the transform ran on packed levels, so their depth replaces the caller's
  // bit_depth before the range check.
  if (record.packing) bit_depth = record.packing->packed_depth();
  if (bit_depth < 1 || bit_depth > kMaxSampleBits) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  const ColorTransform t = logged_transform(record);
  std::array<int32_t, 3> depth{};
  // restored_depth() subtracts the same expansion and extra bits to get back to the input depth,
  // so the two must stay in step.
  for (int c = 0; c < 3; ++c) depth[c] = layout_with(bit_depth + t.expansion[c], record.extra_bits[c]).depth;
  return depth;
}

std::string format_log_line(const LogRecord& record) {
  if (record.self_describing()) return format_record_line(record);
  std::string line = record.input_path;
  const auto field = [&line](int32_t value) {
    line.push_back('\t');
    line.append(std::to_string(value));
  };
  field(record.transform);
  field(record.rdls_mode);
  field(record.iterations);
  field(record.packed_extra_bits());
  // Step by step, three components each: the order in which parse_log_line() indexes the last nine
  // fields.
  for (const auto& step : record.filters) {
    for (const int32_t f : step) field(f);
  }
  return line;
}

void check_settings_fields(const LogRecord& r, std::string_view prefix) {
  const std::string p(prefix);
  if (!get_color_transform(r.transform)) fail(ErrorCode::bad_input, p + "bad TRANSF_TYPE " + std::to_string(r.transform));
  if (!known_rdls_mode(r.rdls_mode))
    fail(ErrorCode::bad_input, p + "bad RDLS_MODE " + std::to_string(r.rdls_mode) +
                                   ": 0, 1 to 3, 101 to 103, 201 to 203 or 1000 expected");
}

void check_filter_fields(const LogRecord& r, std::string_view prefix) {
  const std::string p(prefix);
  // Relies on check_settings_fields() having passed. Under RDLS_MODE 0 the transform comes without
  // RDLS expansion, so the limit below then leaves no room for extra bits.
  const ColorTransform t = logged_transform(r);
  for (int c = 0; c < 3; ++c) {
    const int32_t k = r.extra_bits[c];
    if (k < 0 || k > t.rdls_expansion[c]) {
      fail(ErrorCode::bad_input, p + "component " + std::to_string(c + 1) + " cannot take " + std::to_string(k) +
                                     " extra bits with " + t.name + " and RDLS_MODE " + std::to_string(r.rdls_mode));
    }
  }
  for (int s = 0; s < 3; ++s) {
    const LiftingStep& step = t.step[s];
    for (int c = 0; c < 3; ++c) {
      const int32_t f = r.filters[s][c];
      const std::string where = "step " + std::to_string(s + 1) + " component " + std::to_string(c + 1);
      if (f < 0 || f > 6) fail(ErrorCode::bad_input, p + "filter " + std::to_string(f) + " at " + where + " is outside 0 to 6");
      // Filter 0 is accepted at every position and in every mode, so the three checks below
      // concern only filters 1 to 6.
      if (f == 0) continue;
      if (r.rdls_mode == 0) fail(ErrorCode::bad_input, p + "filter at " + where + " with RDLS_MODE 0");
      if (c == step.replaced) fail(ErrorCode::bad_input, p + "filter at " + where + ", which that step replaces");
      if (!step.operand(c)) fail(ErrorCode::bad_input, p + "filter at " + where + ", which that step does not read");
    }
  }
}

LogRecord parse_log_line(std::string_view line) {
  // Decided before splitting, since the named fields of a self-describing record would not parse
  // as numbers.
  if (is_record_line(line)) return parse_record_line(line);
  const std::vector<std::string_view> fields = split_fields(line);
  // Entry 0 stands for the path and stays unused, so that the indexes agree with fields and
  // field_name().
  int32_t value[kLogFields] = {};
  for (int k = 1; k < kLogFields; ++k) {
    const std::optional<int32_t> v = parse_field(fields[static_cast<size_t>(k)]);
    if (!v) fail(ErrorCode::bad_input, "Log line: " + field_name(k) + " is not a number");
    value[k] = *v;
  }

  LogRecord r;
  r.input_path = std::string(fields[0]);
  r.transform = value[1];
  r.rdls_mode = value[2];
  r.iterations = value[3];
  check_settings_fields(r, kLinePrefix);

  // Packed as component 1 * 16 | component 2 * 4 | component 3.
  const int32_t packed = value[4];
  // 63 is 3 * 16 + 3 * 4 + 3, the largest packed value. The masks below would drop higher bits: 64
  // would read as 0, 0, 0.
  if (packed < 0 || packed > 63)
    fail(ErrorCode::bad_input, "Log line: bad packed extra bits " + std::to_string(packed));
  // For 18 the shifts by 4, 2 and 0 give 1, 0 and 2. A 3 can come out here too;
  // check_filter_fields() then holds it against the transform's limit.
  for (int c = 0; c < 3; ++c) r.extra_bits[c] = (packed >> (2 * (2 - c))) & 3;
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) r.filters[s][c] = value[5 + 3 * s + c];
  }
  check_filter_fields(r, kLinePrefix);
  return r;
}

// A line_nr of 0 asks for the last line that is not empty; from 1 on it counts every line, empty
// ones included.
std::string read_log_line(const std::string& path, int32_t line_nr) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail(ErrorCode::io, "Cannot open log");
  std::string text;
  char buf[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // The error flag has to be read before fclose(), after which the stream may not be used.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) fail(ErrorCode::io, "Cannot read log");

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  std::string_view last;  // the last line that is not empty
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // The file is opened in binary mode, so the carriage return of a CRLF line end is still there
    // and would otherwise stick to the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (!line.empty()) last = line;
    // A line feed at the very end leaves rest empty and ends the loop, so it adds no extra empty
    // line: "a\n\nb\n" gives three lines.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  // A log of blank lines only counts as empty for line_nr 0, but its lines can still be asked for
  // by number.
  if (lines.empty() || (line_nr == 0 && last.empty())) fail(ErrorCode::bad_input, "Log is empty");
  // The views point into text, which ends with this function, so the line is copied out.
  if (line_nr == 0) return std::string(last);
  if (line_nr < 0 || static_cast<size_t>(line_nr) > lines.size())
    fail(ErrorCode::bad_arguments, "Log has no line " + std::to_string(line_nr));
  return std::string(lines[static_cast<size_t>(line_nr) - 1]);
}

}  // namespace lumasift
