// The run report (run_report.h): a small JSON writer, and the members of a
// completed run, of a choice and of a failure.
#include "cli/run_report.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lumasift/codecs.h"
#include "lumasift/tables.h"
#include "lumasift/version.h"

namespace lumasift {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s) {
  // `s` must not be empty, since the lead byte is read before any size test; quoted() calls only
  // with at least one byte left.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(0);
  size_t n = 0;
  uint32_t code = 0;
  // The lead byte gives the length and the top bits of the code. 0xC0 and 0xC1 are left out
  // because they could only spell codes below 0x80, which fit one byte; leads above 0xF4 would
  // pass 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    // A continuation byte is 10xxxxxx and adds six bits. For E2 82 AC the code goes 0x2, 0x82,
    // 0x20AC, and the result is 3.
    if ((byte(k) & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (byte(k) & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // `least` is indexed by the length and refuses overlong forms: E0 80 80 gives 0, below 0x800. ED
  // A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000; both are refused too.
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// Writes one JSON object, member by member.
class Json {
 public:
  // Sets fresh_ again after the colon, so that the value that follows puts no comma between itself
  // and its key.
  Json& key(std::string_view name) {
    comma();
    quoted(name);
    out_ += ": ";
    fresh_ = true;
    return *this;
  }
  // Takes '{' or '['. Nesting is not tracked, so each caller must close what it opened with the
  // matching bracket.
  Json& open(char bracket) {
    comma();
    out_ += bracket;
    fresh_ = true;
    return *this;
  }
  // Clears fresh_ even for an empty object or array, so that the next sibling gets its comma.
  Json& close(char bracket) {
    out_ += bracket;
    fresh_ = false;
    return *this;
  }
  Json& string(std::string_view text) {
    comma();
    quoted(text);
    return *this;
  }
  Json& number(int64_t v) {
    comma();
    out_ += std::to_string(v);
    return *this;
  }
  // A double that reads back as the same double; NaN as null.
  Json& real(double v, const char* format = "%.17g") {
    comma();
    // JSON has no NaN, so null stands for a value that was not computed.
    if (std::isnan(v)) {
      out_ += "null";
    } else {
      // The longest "%.17g" text of a finite double, such as -1.7976931348623157e+308, has 24
      // characters and fits.
      char text[40];
      std::snprintf(text, sizeof text, format, v);
      out_ += text;
    }
    return *this;
  }
  Json& boolean(bool v) {
    comma();
    out_ += v ? "true" : "false";
    return *this;
  }
  Json& null() {
    comma();
    out_ += "null";
    return *this;
  }
  template <typename T>
  Json& numbers(const T& values) {
    // The values are written through number(), so each one is widened to int64_t.
    open('[');
    for (const auto v : values) number(v);
    return close(']');
  }
  // Returns a copy with the final newline; the writer itself is left unchanged.
  [[nodiscard]] std::string text() const { return out_ + "\n"; }

 private:
  // Text as a JSON string; a byte that starts no valid UTF-8 sequence (a
  // path is bytes) becomes U+FFFD.
  void quoted(std::string_view text) {
    out_ += '"';
    for (size_t k = 0; k < text.size();) {
      const auto c = static_cast<unsigned char>(text[k]);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\t') {
        out_ += "\\t";
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out_ += escaped;
      } else if (c >= 0x80) {
        const size_t n = utf8_sequence(text.substr(k));
        out_ += n == 0 ? std::string_view("\\ufffd") : text.substr(k, n);
        k += n == 0 ? 1 : n;
        continue;
      } else {
        out_ += static_cast<char>(c);
      }
      ++k;
    }
    out_ += '"';
  }
  // Called before each key, value and opening bracket. fresh_ is true at the start, after an
  // opening bracket and after a key, the three places where no separator belongs. In [2, 3] the 2
  // finds it true and clears it, and the 3 then writes ", ".
  void comma() {
    if (!fresh_) out_ += ", ";
    fresh_ = false;
  }
  std::string out_;
  bool fresh_ = true;
};

void settings(Json& j, const RunPlan& plan) {
  j.key("settings").open('{');
  j.key("transform").number(plan.transform());
  j.key("transform_name").string(transform_name(plan.transform()));
  j.key("rdls_mode").number(plan.rdls_mode());
  if (plan.estimate()) {
    j.key("measure").string(measure_name(plan.estimate()->measure));
    j.key("subset").string(subset_name(plan.estimate()->subset));
  } else {
    // Both keys are written even without an estimate, so a reader finds them in each report that
    // has settings.
    j.key("measure").null().key("subset").null();
  }
  j.key("iterations").number(plan.iterations());
  // Indexed by the value of plan.search(), so the order here must follow that enumeration.
  const char* const searches[] = {"none", "heuristic", "exhaustive"};
  j.key("search").string(searches[static_cast<int>(plan.search())]);
  j.key("engine").string(plan.engine() == Engine::fast ? "fast" : "reference");
  if (plan.compressor().codec) {
    j.key("compressor").string(codecs::codec_name(*plan.compressor().codec));
  } else {
    j.key("compressor").null();
  }
  j.key("compressor_jobs").number(plan.compressor().jobs);
  j.key("compressor_timeout").number(plan.compressor().timeout_seconds);
  // lumasift's own runs never pack, and their reports stay as they were.
  if (plan.packing() != Packing::off) j.key("packing").string(packing_name(plan.packing()));
  j.close('}');
}

// The record's opening members: what wrote it and how the run ended.
Json opening(std::string_view tool, std::string_view status) {
  // The object is left open on return: the caller adds its members and writes the closing brace.
  Json j;
  j.open('{');
  j.key("tool").string(tool).key("version").string(kVersion).key("status").string(status);
  return j;
}

// Looked up by number instead of by position, because a transform's number need not be its place
// in the table.
const TransformEntry& entry_of(int32_t transform) {
  for (const TransformEntry& t : transform_table()) {
    if (t.number == transform) return t;
  }
  return transform_table().front();  // the plan's transform is always in the table
}

// The members of a completed run after its opening, up to the closing brace.
void run_members(Json& j, const RunPlan& plan, const RunPaths& paths, const InputShape& input, RunContext& context,
                 const ForwardResult& result, double seconds) {
  settings(j, plan);
  j.key("input").open('{').key("path").string(paths.input);
  j.key("width").number(input.width).key("height").number(input.height).key("bit_depth").number(input.bit_depth);
  j.key("maxval").number(input.maxval);
  j.close('}');
  const TransformEntry& t = entry_of(plan.transform());
  j.key("components").open('[');
  for (int c = 0; c < 3; ++c) {
    j.open('{').key("path").string(paths.components[c]).key("name").string(t.components[c]);
    // The shift is done in 64 bits; a depth of 9 gives a maxval of 511.
    j.key("depth").number(result.depth[c]).key("maxval").number((int64_t{1} << result.depth[c]) - 1);
    j.key("offset").number(result.offset[c]).key("extra_bits").number(result.record.extra_bits[c]);
    j.close('}');
  }
  j.close(']');
  j.key("log").open('{').key("path").string(paths.log).key("line").string(format_log_line(result.record));
  j.close('}');
  j.key("filters").open('[');
  for (const auto& step : result.record.filters) j.numbers(step);
  j.close(']');
  j.key("extra_bits").numbers(result.record.extra_bits);
  j.key("packed_extra_bits").number(result.record.packed_extra_bits());
  // A NaN here comes out as null.
  j.key("estimated_bits").real(result.bits);
  if (result.record.packing) {
    // This `t` hides the transform entry of the same name above; inside this block it means the
    // level tables.
    const LevelTables& t = *result.record.packing;
    j.key("packing").open('{').key("bit_depth").number(t.bit_depth).key("packed_depth").number(t.packed_depth());
    j.key("levels").numbers(std::array<int64_t, 3>{static_cast<int64_t>(t.levels[0].size()),
                                                   static_cast<int64_t>(t.levels[1].size()),
                                                   static_cast<int64_t>(t.levels[2].size())});
    j.key("table_bits").number(static_cast<int64_t>(result.packing_bits)).close('}');
  }
  j.key("seconds").real(seconds, "%.6f");
  j.key("checksums").open('{').key("algorithm").string("sha256").key("input").string(checksum_hex(input.checksum));
  std::array<int32_t, 3> maxvals{};
  // The same maxval as in the components above, but in 32 bits, which holds for depths up to 30.
  for (int c = 0; c < 3; ++c) maxvals[c] = (int32_t{1} << result.depth[c]) - 1;
  // Hashed here, so the components in `result` must still be intact when the report is built. The
  // sums keep the order of the components written above.
  const std::array<Sha256Digest, 3> sums = component_checksums(
      {&result.components[0], &result.components[1], &result.components[2]}, maxvals, result.offset, context);
  j.key("components").open('[');
  for (const Sha256Digest& d : sums) j.string(checksum_hex(d));
  // Closes the array and the checksums object but not the outer one, which lets report_of_choice()
  // add its own members after these.
  j.close(']').close('}');
}

// The paths of a failed run, after its opening members, up to the closing brace.
void failure_paths(Json& j, const RunPaths& paths) {
  // Only paths are given, under the same keys as in a completed run, because a failed run may have
  // no sizes or depths to tell.
  j.key("input").open('{').key("path").string(paths.input).close('}');
  j.key("components").open('[');
  for (const std::string& path : paths.components) j.open('{').key("path").string(path).close('}');
  j.close(']');
  j.key("log").open('{').key("path").string(paths.log).close('}');
}

Json failure_opening(std::string_view tool, const Error& error) {
  Json j = opening(tool, "failed");
  j.key("error").open('{').key("code").string(error_code_name(error.code())).key("message").string(error.what());
  j.close('}');
  return j;
}

}  // namespace

// Without with_checksum the digest stays zero, yet run_members() writes it in any case. A shape
// meant for a report therefore has to be made with the flag set.
InputShape input_shape(const RgbImage& image, int32_t maxval, bool with_checksum) {
  InputShape shape{image.r.cols(), image.r.rows(), image.bit_depth, maxval, {}};
  if (with_checksum) shape.checksum = image_checksum(image, maxval);
  return shape;
}

// Unset and empty both give an empty string, which means no report. Other paths are returned
// untrimmed: " a" stays " a", while blanks alone are refused.
std::string report_path_from_environment() {
  const char* path = std::getenv("LUMASIFT_REPORT");
  const std::string given = path == nullptr ? std::string() : std::string(path);
  // "-" is no standard output here, and blanks name no file anyone meant.
  if (given == "-" || (!given.empty() && given.find_first_not_of(" \t\n\v\f\r") == std::string::npos)) {
    throw Error(ErrorCode::bad_arguments,
                "LUMASIFT_REPORT must be the path of a file (or empty for no report), not \"" + given + "\"");
  }
  return given;
}

std::string report_of_run(const RunPlan& plan, const RunPaths& paths, const InputShape& input, RunContext& context,
                          const ForwardResult& result, double seconds) {
  Json j = opening("lumasift", "ok");
  run_members(j, plan, paths, input, context, result, seconds);
  j.close('}');
  return j.text();
}

std::string report_of_failure(const RunPlan& plan, const RunPaths& paths, const Error& error) {
  Json j = failure_opening("lumasift", error);
  settings(j, plan);
  failure_paths(j, paths);
  j.close('}');
  return j.text();
}

std::string report_of_choice(const RunPlan& plan, const RunPaths& paths, const InputShape& input, RunContext& context,
                             const ChooseResult& choice, std::string_view measure, double seconds) {
  Json j = opening("lumasift_choose", "ok");
  run_members(j, plan, paths, input, context, choice.chosen, seconds);
  j.key("measure").string(measure).key("chosen_index").number(static_cast<int64_t>(choice.chosen_index));
  // Multiplied in 64 bits before the conversion: 50000 x 50000 is 2500000000, more than an int32_t
  // holds.
  const double pixels = static_cast<double>(int64_t{input.width} * input.height);
  j.key("candidates").open('[');
  for (const Candidate& c : choice.candidates) {
    j.open('{').key("transform").number(c.transform).key("rdls_mode").number(c.rdls_mode);
    j.key("iterations").number(c.iterations).key("packed").boolean(c.packed);
    // Both branches write the same three keys, so all candidates have one shape. For a candidate
    // that ran, bpp is bits over pixels: 1200000 bits for 400 x 300 pixels give 10.
    if (c.skipped) {
      j.key("bits").null().key("bpp").null().key("skipped").string(c.reason);
    } else {
      j.key("bits").real(c.bits).key("bpp").real(c.bits / pixels).key("skipped").null();
    }
    j.close('}');
  }
  j.close(']');
  j.close('}');
  return j.text();
}

// Takes no plan and so writes no settings, unlike report_of_failure(): where the choice itself
// failed there may be no chosen plan to describe.
std::string report_of_choice_failure(const RunPaths& paths, std::string_view measure, const Error& error) {
  Json j = failure_opening("lumasift_choose", error);
  j.key("measure").string(measure);
  failure_paths(j, paths);
  j.close('}');
  return j.text();
}

}  // namespace lumasift
