#include "cli/restore.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "core/diagnostics.h"
#include "core/run_guard.h"

namespace lumasift {

namespace {

constexpr int kLogFields = 14;  // path, 4 settings, 9 filters

[[noreturn]] void fail(const std::string& message) { error_exit(message.c_str()); }

// A whole decimal field as the log writes "%d": an optional '-', digits,
// nothing else, within 32 bits.
std::optional<int32_t> parse_field(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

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

}  // namespace

const char* restore_usage_text() noexcept {
  return "\n"
         "lumasift_restore: rebuild the RGB image from the three components written by lumasift and the line it "
         "logged for them.\n"
         "\n"
         "syntax: lumasift_restore filters.txt c1.pgm c2.pgm c3.pgm out.ppm [LINE]\n"
         "  filters.txt: the log that lumasift appends to; its last line is used, or line LINE (counted from 1)\n"
         "  c1.pgm c2.pgm c3.pgm: the three components as lumasift wrote them (binary PGM, P5), or as a lossless "
         "codec decoded them\n"
         "  out.ppm: the restored image, binary PPM (P6) with maxval 2^bpp-1\n"
         "\n"
         "example:\n"
         "      lumasift 2 3 1 photo.ppm Co.pgm Y.pgm Cg.pgm filters.txt\n"
         "      lumasift_restore filters.txt Co.pgm Y.pgm Cg.pgm restored.ppm\n";
}

std::string read_log_line(const char* path, int32_t line_nr) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) error_exit("Cannot open log");
  std::string text;
  char buf[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) error_exit("Cannot read log");

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  if (lines.empty()) error_exit("Log is empty");
  if (line_nr == 0) return std::string(lines.back());
  if (line_nr < 0 || static_cast<size_t>(line_nr) > lines.size()) fail("Log has no line " + std::to_string(line_nr));
  return std::string(lines[static_cast<size_t>(line_nr) - 1]);
}

LogLine parse_log_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (fields.size() != kLogFields) {
    fail("Log line has " + std::to_string(fields.size()) + " fields, expected " + std::to_string(kLogFields));
  }
  int32_t value[kLogFields] = {};
  for (int k = 1; k < kLogFields; ++k) {
    const std::optional<int32_t> v = parse_field(fields[static_cast<size_t>(k)]);
    if (!v) fail("Log line: " + field_name(k) + " is not a number");
    value[k] = *v;
  }

  LogLine log;
  log.input_path = std::string(fields[0]);
  log.TRANSF_TYPE = value[1];
  log.RDLS_MODE = value[2];
  log.ITERATIONS = value[3];
  const std::optional<ColorTransform> t = get_color_transform(log.TRANSF_TYPE);
  if (!t) fail("Log line: bad TRANSF_TYPE " + std::to_string(log.TRANSF_TYPE));
  log.t = *t;
  if (log.RDLS_MODE == 0) {
    for (int c = 1; c <= 3; ++c) log.t.rdls_expansion[c] = 0;
  }

  // Packed as component 1 * 16 | component 2 * 4 | component 3.
  const int32_t packed = value[4];
  if (packed < 0 || packed > 63) fail("Log line: bad packed extra bits " + std::to_string(packed));
  for (int c = 1; c <= 3; ++c) {
    log.extrabits[c] = (packed >> (2 * (3 - c))) & 3;
    if (log.extrabits[c] > log.t.rdls_expansion[c]) {
      fail("Log line: component " + std::to_string(c) + " cannot take " + std::to_string(log.extrabits[c]) +
           " extra bits with " + log.t.name + " and RDLS_MODE " + std::to_string(log.RDLS_MODE));
    }
  }

  for (int s = 1; s <= 3; ++s) {
    const LiftingStep& step = log.t.step[s];
    for (int c = 1; c <= 3; ++c) {
      const int32_t f = value[5 + 3 * (s - 1) + (c - 1)];
      log.fa[s][c] = f;
      const std::string where = "step " + std::to_string(s) + " component " + std::to_string(c);
      if (f < 0 || f > 6) fail("Log line: filter " + std::to_string(f) + " at " + where + " is outside 0 to 6");
      if (f == 0) continue;
      if (log.RDLS_MODE == 0) fail("Log line: filter at " + where + " with RDLS_MODE 0");
      if (c == step.replaced) fail("Log line: filter at " + where + ", which that step replaces");
      if (!step.operand(c)) fail("Log line: filter at " + where + ", which that step does not read");
    }
  }
  return log;
}

int32_t restore_planes(const LogLine& log, const PnmHeader headers[4], Plane& p1, Plane& p2, Plane& p3) {
  const ColorTransform& t = log.t;
  const int32_t width = headers[1].width;
  const int32_t height = headers[1].height;
  for (int c = 2; c <= 3; ++c) {
    if (headers[c].width != width || headers[c].height != height) error_exit("Components differ in size");
  }

  // Written depth = input depth + expansion + extra bits, for every component.
  int32_t depth[4] = {0, 0, 0, 0};
  int32_t input_depth[4] = {0, 0, 0, 0};
  for (int c = 1; c <= 3; ++c) {
    depth[c] = bpp_for_val(headers[c].maxval + 1);
    if (headers[c].maxval + 1 != (int32_t{1} << depth[c])) {
      fail("Component " + std::to_string(c) + ": maxval " + std::to_string(headers[c].maxval) +
           " is not 2^depth - 1");
    }
    input_depth[c] = depth[c] - t.expansion[c] - log.extrabits[c];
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
    const int32_t k = log.extrabits[c];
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

  transform_planes(sample_range, inverse_transform(t), height, width, p1, p2, p3, reorder_for_inverse(log.fa));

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

int run_restore(int argc, char** argv) {
  set_program_name("lumasift_restore");
  handle_interrupts();
  std::set_new_handler([] { error_exit("Out of memory"); });
  if (argc != 6 && argc != 7) {
    std::fputs(restore_usage_text(), stdout);
    std::fflush(stdout);
    std::exit(-1);
  }
  int32_t line_nr = 0;
  if (argc == 7) {
    const std::optional<int32_t> v = parse_field(argv[6]);
    if (!v || *v < 1) error_exit("Bad LINE: expected a line number from 1");
    line_nr = *v;
  }

  const LogLine log = parse_log_line(read_log_line(argv[1], line_nr));
  std::printf("\nTRANSF_TYPE:%d (%s), RDLS_MODE:%d, ITERATIONS:%d\n", log.TRANSF_TYPE, log.t.name, log.RDLS_MODE,
              log.ITERATIONS);
  std::printf("extra bits: %d %d %d\n", log.extrabits[1], log.extrabits[2], log.extrabits[3]);
  for (int s = 1; s <= 3; ++s) {
    std::printf("filters of step %d: %d %d %d\n", s, log.fa[s][1], log.fa[s][2], log.fa[s][3]);
  }
  std::printf("\n");

  RunFiles files;
  if (std::FILE* log_file = std::fopen(argv[1], "rb")) {
    files.add_input(log_file);
    std::fclose(log_file);
  }
  std::FILE* in[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int c = 1; c <= 3; ++c) {
    in[c] = std::fopen(argv[1 + c], "rb");
    if (in[c] == nullptr) fail("Cannot open component " + std::to_string(c) + ": " + argv[1 + c]);
    files.add_input(in[c]);
  }
  const std::string out_path = argv[5];
  OutputTarget target(out_path, files);
  std::FILE* out = target.file();

  PnmHeader headers[4];
  Plane p1, p2, p3;
  Plane* planes[4] = {nullptr, &p1, &p2, &p3};
  for (int c = 1; c <= 3; ++c) {
    read_pgm_component(in[c], *planes[c], headers[c]);
    std::fclose(in[c]);
  }
  const int32_t bpp = restore_planes(log, headers, p1, p2, p3);

  PnmHeader ii;
  ii.magic = '6';
  ii.width = headers[1].width;
  ii.height = headers[1].height;
  ii.maxval = (int32_t{1} << bpp) - 1;
  write_pnm_header(out, ii);
  for (int32_t i = 0; i < ii.height; ++i) {
    const int32_t* r = p1.row(i);
    const int32_t* g = p2.row(i);
    const int32_t* b = p3.row(i);
    for (int32_t j = 0; j < ii.width; ++j) {
      write_val_bpp(out, r[j], bpp);
      write_val_bpp(out, g[j], bpp);
      write_val_bpp(out, b[j], bpp);
    }
  }
  target.close();
  begin_commit();
  if (!target.replace()) error_exit("Cannot write output");

  std::printf("restored %dx%d, %d bits per sample: %s\n", ii.width, ii.height, bpp, out_path.c_str());
  std::printf(" --------- DONE ---------\n");
  return 0;
}

}  // namespace lumasift
