// The checksums a run report holds (lumasift/checksums.h), and the checks
// of a restore's components and result against them.
#include <charconv>
#include <string>

#include "core/diagnostics.h"
#include "lumasift/checksums.h"
#include "record/json_reader.h"
#include "record/log_line.h"

namespace lumasift {

namespace {

// Reads the checksums out of a JSON run report and compares a restore's data with them at two
// points. The components are compared as written, before restore_planes() changes their samples in
// place, and the finished image is compared after the inverse. The functions that take a source
// also serve the self-describing record, and the plain ones pass the run report as source. Missing
// or malformed entries and mismatches all end in fail() with bad_input.
constexpr std::string_view kWhat = "Run report";
constexpr std::string_view kReport = "the run report";

[[noreturn]] void bad_report(const std::string& what) { fail(ErrorCode::bad_input, "Run report: " + what); }

// Takes the result of a member lookup directly: null means the entry is absent and gets its own
// message, while a wrong kind and bad digits share the second one.
Sha256Digest digest_at(const JsonValue* v, const std::string& where) {
  if (v == nullptr) bad_report("no " + where);
  if (v->kind == JsonValue::Kind::string) {
    if (const std::optional<Sha256Digest> d = checksum_from_hex(v->text)) return *d;
  }
  bad_report(where + " is not a SHA-256 checksum (64 hexadecimal digits)");
}

// Components count from 1 in messages, unlike the 0-based positions in "checksums.components[0]".
std::string which(int c) { return "Component " + std::to_string(c + 1); }

}  // namespace

RunChecksums report_checksums(std::string_view report) {
  const JsonValue root = parse_json(report, kWhat);
  if (root.kind != JsonValue::Kind::object) fail(ErrorCode::bad_input, "Run report is not a JSON object");
  const JsonValue* sums = root.member("checksums");
  // The status is looked at only once the checksums are found absent, to tell a failed run from a
  // report that just lacks them.
  if (sums == nullptr) {
    const JsonValue* status = root.member("status");
    const bool failed = status != nullptr && status->kind == JsonValue::Kind::string && status->text == "failed";
    fail(ErrorCode::bad_input, failed ? "Run report is of a failed run, which has no checksums"
                                      : "Run report has no checksums");
  }
  if (sums->kind != JsonValue::Kind::object) bad_report("checksums is not an object");
  const JsonValue* algorithm = sums->member("algorithm");
  if (algorithm == nullptr || algorithm->kind != JsonValue::Kind::string || algorithm->text != "sha256")
    bad_report("checksums.algorithm is not \"sha256\"");

  RunChecksums r;
  const JsonValue* components = sums->member("components");
  // The size is checked here because the loop below indexes three items unconditionally.
  if (components == nullptr || components->kind != JsonValue::Kind::array || components->items.size() != 3)
    bad_report("checksums.components is not a list of three checksums");
  for (int c = 0; c < 3; ++c) {
    r.components[c] =
        digest_at(&components->items[static_cast<size_t>(c)], "checksums.components[" + std::to_string(c) + "]");
  }
  r.input = digest_at(sums->member("input"), "checksums.input");

  const JsonValue* input = root.member("input");
  const JsonValue* maxval = input != nullptr && input->kind == JsonValue::Kind::object ? input->member("maxval") : nullptr;
  // Has to start at 0: from_chars leaves it untouched when the number overflows 32 bits but still
  // moves ptr past the digits, so only the range check below refuses such a number.
  int32_t value = 0;
  // The JSON reader keeps a number as its text, so "255.0" and "2e2" stop short of the end and are
  // refused, though both are valid JSON.
  const bool whole = maxval != nullptr && maxval->kind == JsonValue::Kind::number &&
                     std::from_chars(maxval->text.data(), maxval->text.data() + maxval->text.size(), value).ptr ==
                         maxval->text.data() + maxval->text.size();
  if (!whole || value < 1 || value > 65535) bad_report("input.maxval is not a whole number from 1 to 65535");
  r.input_maxval = value;
  return r;
}

void check_components(const std::array<WrittenComponent, 3>& components, const RunChecksums& sums,
                      RunContext& context) {
  check_components_of(components, sums, kReport, context);
}

void check_components_of(const std::array<WrittenComponent, 3>& components, const RunChecksums& sums,
                         std::string_view source, RunContext& context) {
  const std::array<Sha256Digest, 3> digests =
      component_checksums({&components[0].samples, &components[1].samples, &components[2].samples},
                          {components[0].maxval, components[1].maxval, components[2].maxval}, {0, 0, 0}, context);
  // Stops at the first component that differs, so a message names one component even when several
  // are wrong.
  for (int c = 0; c < 3; ++c) {
    const Sha256Digest& d = digests[c];
    if (d == sums.components[c]) continue;
    std::string message = which(c) + " does not match its checksum in " + std::string(source);
    // Looks for the digest among the other components, so that files given in the wrong order are
    // reported as such. Position c itself cannot match, as it has just been found different.
    for (int other = 0; other < 3; ++other) {
      if (d == sums.components[other]) {
        // "the report's", "the record's"
        const std::string_view owner = source == kReport ? std::string_view("report") : source.substr(4);
        // substr(4) above cuts off "the ", turning "the record" into "record"; a source must
        // therefore begin with that word.
        message += ": it is the " + std::string(owner) + "'s component " + std::to_string(other + 1);
        break;
      }
    }
    fail(ErrorCode::bad_input, message);
  }
}

void check_components(const std::array<WrittenComponent, 3>& components, const RunChecksums& sums) {
  RunContext context(3);
  check_components(components, sums, context);
}

void check_restored_image(const RgbImage& image, const RunChecksums& sums) {
  check_restored_image_of(image, sums, kReport);
}

void check_restored_image_of(const RgbImage& image, const RunChecksums& sums, std::string_view source) {
  // The maxval comes from the checksums, not from image.maxval, so the caller need not have set
  // that field for the comparison.
  if (image_checksum(image, sums.input_maxval) != sums.input)
    fail(ErrorCode::bad_input, "Restored image does not match the input's checksum in " + std::string(source));
}

}  // namespace lumasift
